"""The settings of one run of the `swivel` command: every choice its command line makes, read
once, here, by argparse, into one `Settings` that the launcher, the engine, the workers and the
transports read.

An option is one argument of `_parser()` and one field of `Settings`. What is not an option
(IN_DIR [OUT_DIR] STEP) stays in sys.argv for the module's own statements, which read it as
they do in every mode: their checks, lines and failures are the batch's, not this parser's.
"""

from __future__ import absolute_import, print_function

import argparse
import copy
import sys

USAGE = ("swivel [--jobs N|auto] [--scheduler ADDRESS [--storage auto|shared|send]]\n"
         "              [-r] [--skip-unreadable] [--resume] [--progress bar|lines|none]\n"
         "              [--dry-run] [--] IN_DIR [OUT_DIR] STEP")

DESCRIPTION = """\
Writes, for every file of IN_DIR, one JPEG per STEP degrees below 360, each turned about
its centre onto a canvas that holds the whole image and brought back to the input's
size, named NAME_ANGLE.jpg, with one progress line per file.

  IN_DIR   directory of input images (every entry is read), or an object-store URL
           such as s3://bucket/prefix (needs pip install "swivel[s3]"; credentials and
           endpoint come from the environment or ~/.aws, as for the AWS tools)
  OUT_DIR  output directory or URL, created with its parents if missing; without it the
           outputs go beside the inputs and each input is moved to NAME_0.jpg (in a
           store: copied, checked, then removed)
  STEP     angle step in whole degrees, above 0"""

EPILOG = """\
  --                   ends the options: a directory named `-h` can follow

Without --jobs or --scheduler the files are processed one after the other in this process.
With either, the files and progress lines are those of the run without it, but for a run
that fails at a file: copies of later files that workers had already begun may remain,
never named by a progress line.
With --skip-unreadable, a skipped entry does not change the status: 0 when every other
input is done. With --dry-run: 0 when the run would meet no refusal, 1 when it would.
Exit status: 0 done, 1 failed (the error is printed), 2 wrong command line, 130 interrupted,
143 and 129 stopped by SIGTERM and SIGHUP."""

USAGE_ERROR_STATUS = 2  # as getopt-style tools report a wrong command line
LARGEST_JOBS = 2 ** 31 - 1
STORAGES = ("auto", "shared", "send")
PROGRESS = ("lines", "bar", "none")
MISSING = object()  # an option given last, without its value


class Settings(object):
    """Every choice of one run. Made once, from the command line; the run's values are added
    by the command after its set-up (see `run_values`) and travel to the workers with every
    batch."""

    # The names that the set-up's statements leave in the module namespace, where every
    # statement reads them: the command copies them here after its set-up, and a worker's
    # namespace takes them from here, so that a worker runs its entries as the command's run.
    run_values = ("in_dir", "out_dir", "interval_angle", "num")

    def __init__(self, jobs=0, scheduler=None, storage="auto", arguments=(), recursive=False,
                 skip_unreadable=False, resume=False, progress="lines", dry_run=False):
        # 0: no parallel option; -1: `--jobs auto`; above 0: that many worker processes.
        self.jobs = jobs
        # `--scheduler`: the Dask scheduler's address, or None.
        self.scheduler = scheduler
        # With `--scheduler`: "auto" (find out whether the workers see the directories),
        # "shared" or "send" (they don't: the command sends the inputs' bytes).
        self.storage = storage
        # What is not an option: the module's sys.argv after the program name.
        self.arguments = list(arguments)
        # `-r`: IN_DIR is a tree; every file at any depth is an input, named by its path
        # under IN_DIR, and every folder is mirrored under OUT_DIR.
        self.recursive = recursive
        # `--skip-unreadable`: an entry that does not decode, or that the entry checks would
        # refuse, is named on standard error and left untouched; the run goes on.
        self.skip_unreadable = skip_unreadable
        # `--resume`: finishes the interrupted run of the same arguments.
        self.resume = resume
        # `--progress`: "lines" (one line per copy on standard output), "bar" (one status
        # line on standard error) or "none".
        self.progress = progress
        # `--dry-run`: the plan and its refusals printed; nothing written, moved or made.
        self.dry_run = dry_run
        # With --resume, once the command's set-up has read the record: the positions whose
        # entry runs whole whatever files exist (a frozenset).
        self.resume_forced = None
        self.in_dir = self.out_dir = self.interval_angle = self.num = None

    @property
    def mode(self):
        if self.scheduler is not None:
            return "scheduler"
        return "jobs" if self.jobs else "one-process"

    @property
    def parallel(self):
        return self.mode != "one-process"

    def with_directories(self, in_dir, out_dir):
        """These settings with other directories: a cluster task's private copy of a batch."""
        other = copy.copy(self)
        other.in_dir, other.out_dir = in_dir, out_dir
        return other


class _UsageError(Exception):
    pass


class _Finished(Exception):
    def __init__(self, status):
        Exception.__init__(self, status)
        self.status = status


class _Parser(argparse.ArgumentParser):
    """argparse with the command's own ending: its errors come back here, to be said in the
    command's form, and no exit is taken inside the interpreter that runs the module."""

    def error(self, message):
        raise _UsageError(message)

    def exit(self, status=0, message=None):
        if message:
            sys.stderr.write(message)
        raise _Finished(status)


class _Layout(argparse.RawTextHelpFormatter):
    """The help as written here, line for line, the same on every host (3.13 names the value
    of an option once, after its last form). An option that may come last without its value
    (so that the command can say it needs one) is shown with the value it takes."""

    def _format_action_invocation(self, action):
        if not action.option_strings or action.nargs == 0:
            return argparse.RawTextHelpFormatter._format_action_invocation(self, action)
        value = self._format_args(action, action.dest.upper())
        return ", ".join("%s %s" % (option, value) for option in action.option_strings)

    def _format_args(self, action, default_metavar):
        if action.const is MISSING:
            return self._metavar_formatter(action, default_metavar)(1)[0]
        return argparse.RawTextHelpFormatter._format_args(self, action, default_metavar)


def _parser():
    # Laid out for 80 columns whatever the terminal: the texts are broken by hand for that.
    parser = _Parser(prog="swivel", usage=USAGE, description=DESCRIPTION, epilog=EPILOG,
                     add_help=False, formatter_class=lambda prog: _Layout(prog, width=80))
    # A group of its own: argparse's default title differs between releases.
    options = parser.add_argument_group("options")
    options.add_argument("-h", "--help", action="help", help="print this help and exit")
    options.add_argument(
        "-j", "--jobs", metavar="N", nargs="?", const=MISSING,
        help="process the files in N worker processes on this machine, each\n"
             "with one OpenCV thread; `auto` is one per core this process may\n"
             "use")
    options.add_argument(
        "--scheduler", metavar="ADDRESS", nargs="?", const=MISSING,
        help="process the files on the Dask cluster whose scheduler listens at\n"
             "ADDRESS (for instance tcp://10.0.0.5:8786). The workers need\n"
             'swivel installed. Needs Dask: pip install "swivel[dask]"')
    options.add_argument(
        "--storage", metavar="MODE", nargs="?", const=MISSING,
        help="with --scheduler: `shared` when the workers see IN_DIR and\n"
             "OUT_DIR at the same paths (they read and write the files, this\n"
             "command sends names), `send` when they don't (this command sends\n"
             "the inputs and writes the copies), `auto` (the default) to find\n"
             "out by asking every worker before the run. A store's URL is\n"
             "always read and written by the workers; `send` takes local\n"
             "directories only")
    options.add_argument(
        "-r", "--recursive", action="store_true",
        help="IN_DIR is a tree (class folders): every file at any depth is an\n"
             "input, named by its path under IN_DIR (cats/tabby.jpg), and every\n"
             "folder is made under OUT_DIR. Order: a folder's files in its\n"
             "listing order, then its subfolders, each in the same way. A link\n"
             "to a folder is left alone: neither read nor entered")
    options.add_argument(
        "--skip-unreadable", action="store_true",
        help="leave an entry that is not an image, or that the run would refuse\n"
             "(a FIFO, a name not valid in the file-system encoding), untouched:\n"
             "it is named on standard error and the run goes on; the run ends\n"
             "with the count of inputs done and skipped on standard error")
    options.add_argument(
        "--resume", action="store_true",
        help="finish the interrupted run of the same IN_DIR, OUT_DIR and STEP:\n"
             "an input whose copies all exist is not read again, and in place a\n"
             "file the run made is never taken for an input. Refused when the\n"
             "arguments differ from the interrupted run's")
    options.add_argument(
        "--progress", metavar="MODE", nargs="?", const=MISSING,
        help="`lines` (the default): one line per copy on standard output;\n"
             "`bar`: one status line on standard error, redrawn in place (a\n"
             "plain line every few seconds when it is no terminal); `none`")
    options.add_argument(
        "--dry-run", action="store_true",
        help="print each input with the copies it would write, and every\n"
             "refusal the run would meet; write, move and make nothing")
    return parser


def _looks_like_option(argument):
    # A lone `-` and negative numbers are not options, so that `swivel imgs -90` still
    # reaches the step check of the run itself.
    return argument.startswith("-") and len(argument) > 1 and not argument[1].isdigit()


def _jobs(text):
    if text == "auto":
        return -1
    # No sign, no blank: int() would accept them.
    if not text.isdigit() or not 1 <= int(text) <= LARGEST_JOBS:
        raise _UsageError("--jobs needs a whole number above 0 or 'auto', not '%s'" % text)
    return int(text)


def _value(given, option):
    if given is MISSING:
        raise _UsageError("%s needs a value" % option)
    return given


def _settings(arguments):
    # `--` is taken here, before argparse, whose handling of it differs between releases:
    # everything after it is an argument of the run.
    after = []
    if "--" in arguments:
        split = arguments.index("--")
        arguments, after = arguments[:split], arguments[split + 1:]
    chosen, rest = _parser().parse_known_args(arguments)
    for argument in rest:
        if _looks_like_option(argument):
            raise _UsageError("unknown option '%s' (put `--` before a directory whose name "
                              "starts with '-')" % argument)
    settings = Settings(arguments=rest + after)
    if chosen.jobs is not None:
        settings.jobs = _jobs(_value(chosen.jobs, "--jobs"))
    if chosen.scheduler is not None:
        settings.scheduler = _value(chosen.scheduler, "--scheduler")
        if not settings.scheduler:
            raise _UsageError("--scheduler needs an address")
    if chosen.storage is not None:
        settings.storage = _value(chosen.storage, "--storage")
        if settings.storage not in STORAGES:
            raise _UsageError("--storage needs auto, shared or send, not '%s'"
                              % settings.storage)
        if settings.scheduler is None:
            raise _UsageError("--storage goes with --scheduler")
    if chosen.progress is not None:
        settings.progress = _value(chosen.progress, "--progress")
        if settings.progress not in PROGRESS:
            raise _UsageError("--progress needs bar, lines or none, not '%s'"
                              % settings.progress)
    settings.recursive = chosen.recursive
    settings.skip_unreadable = chosen.skip_unreadable
    settings.resume = chosen.resume
    settings.dry_run = chosen.dry_run
    if settings.resume and settings.dry_run:
        raise _UsageError("--resume and --dry-run cannot be used together")
    if settings.jobs and settings.scheduler is not None:
        raise _UsageError("--jobs and --scheduler cannot be used together")
    return settings


def read_command_line():
    """The settings of sys.argv, which keeps the program name and the arguments that are not
    options; or the exit status, once the help or a usage error has been written."""
    try:
        settings = _settings(sys.argv[1:])
    except _Finished as finished:  # the help, written by argparse
        return finished.status
    except _UsageError as error:
        sys.stderr.write("swivel: error: %s\nusage: %s\nTry 'swivel --help' for more "
                         "information.\n" % (error, USAGE))
        return USAGE_ERROR_STATUS
    sys.argv[1:] = settings.arguments
    return settings
