"""The `swivel` command line: its options in one table, the parser (argparse) and help made from
it, and the rules between options; read once into one `settings.Settings`.

An option is one row of OPTIONS: its forms, the field of `Settings` it sets and the reader of
its value (`option_values`). What is not an option (IN_DIR [OUT_DIR] STEP) stays in sys.argv
for the module's own statements, which read it as they do in every mode: their checks, lines
and failures are the batch's, not this parser's.
"""

from __future__ import absolute_import, print_function

import argparse
import re
import sys
from collections import namedtuple

from _swivel_command import option_values as values
from _swivel_command.option_values import UsageError
from _swivel_command.settings import Settings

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
MISSING = object()  # an option given last, without its value

# One option. `value`: the name of its value in the help, None for a flag (which sets its
# field to True); `read(option, text)`: its value, or a UsageError; `negative`: whether the
# value may begin with '-' (a negative number), which argparse would take for an option.
Option = namedtuple("Option", "forms value field read negative help")


def _valued(forms, value, field, read, text, negative=False):
    return Option(forms, value, field, read, negative, text)


def _flag(forms, field, text):
    return Option(forms, None, field, None, False, text)


# The options by group, as the help shows them; the values are read in this order.
GROUPS = (
    ("options", (
        _valued(("-j", "--jobs"), "N", "jobs", values.jobs,
            "process the files in N worker processes on this machine, each\n"
            "with one OpenCV thread; `auto` is one per core this process may\n"
            "use"),
        _valued(("--scheduler",), "ADDRESS", "scheduler", values.address,
            "process the files on the Dask cluster whose scheduler listens at\n"
            "ADDRESS (for instance tcp://10.0.0.5:8786). The workers need\n"
            'swivel installed. Needs Dask: pip install "swivel[dask]"'),
        _valued(("--storage",), "MODE", "storage", values.one_of(values.STORAGES),
            "with --scheduler: `shared` when the workers see IN_DIR and\n"
            "OUT_DIR at the same paths (they read and write the files, this\n"
            "command sends names), `send` when they don't (this command sends\n"
            "the inputs and writes the copies), `auto` (the default) to find\n"
            "out by asking every worker before the run. A store's URL is\n"
            "always read and written by the workers; `send` takes local\n"
            "directories only"),
        _flag(("-r", "--recursive"), "recursive",
            "IN_DIR is a tree (class folders): every file at any depth is an\n"
            "input, named by its path under IN_DIR (cats/tabby.jpg), and every\n"
            "folder is made under OUT_DIR. Order: a folder's files in its\n"
            "listing order, then its subfolders, each in the same way. A link\n"
            "to a folder is left alone: neither read nor entered"),
        _flag(("--skip-unreadable",), "skip_unreadable",
            "leave an entry that is not an image, or that the run would refuse\n"
            "(a FIFO, a name not valid in the file-system encoding), untouched:\n"
            "it is named on standard error and the run goes on; the run ends\n"
            "with the count of inputs done and skipped on standard error"),
        _flag(("--resume",), "resume",
            "finish the interrupted run of the same IN_DIR, OUT_DIR and STEP:\n"
            "an input whose copies all exist is not read again, and in place a\n"
            "file the run made is never taken for an input. Refused when the\n"
            "arguments or the copy options differ from the interrupted run's"),
        _valued(("--progress",), "MODE", "progress",
                values.one_of(values.PROGRESS, ("bar", "lines", "none")),
            "`lines` (the default): one line per copy on standard output;\n"
            "`bar`: one status line on standard error, redrawn in place (a\n"
            "plain line every few seconds when it is no terminal); `none`"),
        _flag(("--dry-run",), "dry_run",
            "print each input with the copies it would write, and every\n"
            "refusal the run would meet; write, move and make nothing"),
    )),
    ("angles in place of STEP (then IN_DIR [OUT_DIR] alone)", (
        _valued(("--angles",), "LIST", "angles", values.angle_list,
            "the angles of every input's copies, in degrees, separated by\n"
            "commas (for instance -15,-7.5,7.5,15); each names its copy as\n"
            "written: NAME_-7.5.jpg. In place, the input is its own copy at 0",
            negative=True),
        _valued(("--random",), "N", "random_count", values.above_zero,
            "N angles for each input, drawn in the --range by a generator keyed\n"
            "by --seed and the input's name: the same files in every mode and\n"
            "at every rerun. Each is a whole number of hundredths of a degree\n"
            "and names its copy with two decimals: NAME_-3.27.jpg"),
        _valued(("--range",), "MIN:MAX", "angle_range", values.angle_range,
            "with --random, the angles' range in degrees, MAX excluded (for\n"
            "instance -15:15)", negative=True),
        _valued(("--seed",), "S", "seed", values.signed,
            "with --random, the generator's seed, a whole number (0 by default)",
            negative=True),
    )),
    ("how each copy is written", (
        _valued(("--format",), "FORMAT", "format", values.one_of(values.FORMATS),
            "`jpg` (the default), `png`, `webp`, `tiff`, or `same` as each\n"
            "input: NAME_ANGLE.png and so on. With any but jpg the inputs are\n"
            "read as they are, so that 16 bits and alpha stay where the format\n"
            "holds them (png, tiff; webp holds alpha in 8 bits); a 16-bit copy\n"
            "is brought to 8 bits for jpg and webp, and jpg drops the alpha"),
        _valued(("--quality",), "N", "quality", values.quality,
            "the quality of jpg or webp copies, 1 to 100 (OpenCV's default: 95\n"
            "for jpg)"),
    )),
    ("how each copy is turned (swivel.rotate)", (
        _valued(("--fit",), "FIT", "fit", values.one_of(values.FITS),
            "`expand` (the default): the canvas that holds the whole turned\n"
            "image, brought back to the input's size with a border around it;\n"
            "`same`: the input's size, turned about its centre; `inside`: the\n"
            "largest rectangle of the input's proportions that holds only image\n"
            "pixels, brought back to the input's size (no border at all)"),
        _valued(("--border",), "BORDER", "border", values.one_of(values.BORDERS),
            "what fills the canvas beyond the turned image: `constant` (the\n"
            "default, the colour of --fill), `replicate` (the edge pixels\n"
            "repeated) or `reflect` (the image mirrored at its edge)"),
        _valued(("--fill",), "VALUE", "fill", values.fill,
            "the constant border's colour: one number for every channel, or one\n"
            "per channel in the image's order, B,G,R for a colour image (for\n"
            "instance 0,0,255 for red); 0 by default", negative=True),
        _valued(("--interpolation",), "METHOD", "interpolation",
                values.one_of(values.INTERPOLATIONS),
            "`lanczos` (the default), `cubic`, `linear` or `nearest`"),
    )),
    ("masks turned with their images", (
        _valued(("--masks",), "MASK_DIR", "masks", values.folder,
            "each input's mask is the file of MASK_DIR (a folder or URL) of the\n"
            "input's stem, any extension (with -r, its path: cats/tabby.*); it\n"
            "is turned as its image's copies (nearest neighbours, a border of\n"
            "0) and written as PNG under each copy's name: NAME_90.png. An\n"
            "input without a mask, or with a mask of another size, is refused"),
        _valued(("--masks-out",), "DIR", "masks_out", values.folder,
            "where the masks' copies go, created if missing (OUT_DIR by\n"
            "default); needed in place and with --format png or same. Never\n"
            "IN_DIR or MASK_DIR"),
    )),
    ("shards in place of a file per copy", (
        _valued(("--shards",), "KIND", "shards", values.one_of(values.SHARD_KINDS),
            "`tar`: the copies packed into WebDataset shards in OUT_DIR (a\n"
            "folder or URL), shard-000000.tar and so on, each copy a sample of\n"
            "its image, its mask with --masks, and KEY.json: its source, angle,\n"
            "fit, class folder and size; `parquet`: one Parquet file a shard,\n"
            "one row a copy (needs pyarrow). shards.json lists the shards with\n"
            "their sample counts and sizes. Not in place"),
        _valued(("--shard-size",), "N", "shard_size", values.above_zero,
            "with --shards, the copies of a shard (1000 by default); a shard\n"
            "holds the copies of its places in the listing, so that every mode\n"
            "writes the same shards"),
    )),
)

DEFAULT_SHARD_SIZE = 1000

OPTIONS = tuple(option for _, group in GROUPS for option in group)


def _name(option):
    """The form that messages name an option by: its long one."""
    return option.forms[-1]


# The rules between options, each `rule(settings, given)` with the names of the options given;
# checked in this order, once every value given has been read.

def _storage_with_scheduler(settings, given):
    if "--storage" in given and settings.scheduler is None:
        raise UsageError("--storage goes with --scheduler")


def _random_with_range(settings, given):
    if "--random" not in given:
        if "--range" in given or "--seed" in given:
            raise UsageError("--range and --seed go with --random")
        return
    if "--range" not in given:
        raise UsageError("--random needs --range MIN:MAX")
    low, high = settings.angle_range
    if settings.random_count > high - low:
        raise UsageError("--random %d asks for more angles than the %d hundredths of a "
                         "degree of --range" % (settings.random_count, high - low))
    if "--angles" in given:
        raise UsageError("--angles and --random cannot be used together")


def _angles_without_step(settings, given):
    if not settings.sweeps_by_step and len(settings.arguments) not in (1, 2):
        raise UsageError("with --angles or --random, the arguments are IN_DIR [OUT_DIR], "
                         "without STEP")


def _quality_of_lossy_formats(settings, given):
    if "--quality" in given and settings.format not in (None, "jpg", "webp", "same"):
        raise UsageError("--quality goes with --format jpg, webp or same (%s is "
                         "lossless)" % settings.format)


def _resume_or_dry_run(settings, given):
    if settings.resume and settings.dry_run:
        raise UsageError("--resume and --dry-run cannot be used together")


def _jobs_or_scheduler(settings, given):
    if settings.jobs and settings.scheduler is not None:
        raise UsageError("--jobs and --scheduler cannot be used together")


def _masks_with_their_folder(settings, given):
    if settings.masks is None:
        if settings.masks_out is not None:
            raise UsageError("--masks-out goes with --masks")
        return
    if settings.storage == "send":
        raise UsageError("--masks cannot be used with --storage send: the cluster's workers "
                         "read the masks and write their copies themselves")
    # With --shards the masks' copies go into the shards, beside nothing.
    if settings.masks_out is not None or settings.shards is not None:
        return
    if _in_place(settings):
        raise UsageError("in place (no OUT_DIR), --masks needs --masks-out: the masks' "
                         "copies do not go beside the inputs")
    if settings.format in ("png", "same"):
        raise UsageError("--masks with --format %s needs --masks-out: in OUT_DIR the masks' "
                         "PNG copies could take the names of the image copies" % settings.format)


def _shards_out_of_place(settings, given):
    if settings.shards is None:
        if "--shard-size" in given:
            raise UsageError("--shard-size goes with --shards")
        return
    if settings.shard_size is None:
        settings.shard_size = DEFAULT_SHARD_SIZE
    if settings.shards == "parquet" and sys.version_info[0] < 3:
        raise UsageError("--shards parquet needs pyarrow, which has no release for Python "
                         "2.7; use --shards tar, or Python 3.9 or later")
    if _in_place(settings):
        raise UsageError("--shards needs OUT_DIR: in place, the inputs would be replaced by "
                         "shards")
    if settings.masks_out is not None:
        raise UsageError("--masks-out does not go with --shards: each copy's mask goes into "
                         "its shard")
    if settings.storage == "send":
        raise UsageError("--shards cannot be used with --storage send: the cluster's workers "
                         "write the shards themselves")


RULES = (_storage_with_scheduler, _random_with_range, _angles_without_step,
         _quality_of_lossy_formats, _resume_or_dry_run, _jobs_or_scheduler,
         _masks_with_their_folder, _shards_out_of_place)


def _in_place(settings):
    """Whether the arguments name no OUT_DIR (or IN_DIR twice); False for a count that the
    run itself refuses."""
    arguments = settings.arguments
    alone = 2 if settings.sweeps_by_step else 1
    if len(arguments) == alone:
        return True
    return len(arguments) == alone + 1 and arguments[0] == arguments[1]


class _Finished(Exception):
    def __init__(self, status):
        Exception.__init__(self, status)
        self.status = status


class _Parser(argparse.ArgumentParser):
    """argparse with the command's own ending: its errors come back here, to be said in the
    command's form, and no exit is taken inside the interpreter that runs the module."""

    def error(self, message):
        raise UsageError(message)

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
    for title, options in GROUPS:
        # Groups of their own: argparse's default title differs between releases.
        group = parser.add_argument_group(title)
        if title == "options":
            group.add_argument("-h", "--help", action="help", help="print this help and exit")
        for option in options:
            if option.value is None:
                group.add_argument(*option.forms, dest=option.field, action="store_true",
                                   help=option.help)
            else:
                # Given last without its value, it is MISSING rather than argparse's own
                # error, so that the command can say which option needs one, in its form.
                group.add_argument(*option.forms, dest=option.field, metavar=option.value,
                                   nargs="?", const=MISSING, help=option.help)
    return parser


def _joined_negative_values(arguments):
    """The arguments with each value that begins with '-' joined to its option (--fill=-1)."""
    negative = set(form for option in OPTIONS if option.negative for form in option.forms)
    joined = []
    index = 0
    while index < len(arguments):
        argument = arguments[index]
        if (argument in negative and index + 1 < len(arguments) and
                re.match(r"[+-]?[0-9]", arguments[index + 1])):
            joined.append(argument + "=" + arguments[index + 1])
            index += 2
        else:
            joined.append(argument)
            index += 1
    return joined


def _looks_like_option(argument):
    # A lone `-` and negative numbers are not options, so that `swivel imgs -90` still
    # reaches the step check of the run itself.
    return argument.startswith("-") and len(argument) > 1 and not argument[1].isdigit()


def _settings(arguments):
    # `--` is taken here, before argparse, whose handling of it differs between releases:
    # everything after it is an argument of the run.
    after = []
    if "--" in arguments:
        split = arguments.index("--")
        arguments, after = arguments[:split], arguments[split + 1:]
    chosen, rest = _parser().parse_known_args(_joined_negative_values(arguments))
    for argument in rest:
        if _looks_like_option(argument):
            raise UsageError("unknown option '%s' (put `--` before a directory whose name "
                             "starts with '-')" % argument)
    settings = Settings(arguments=rest + after)
    given = set()
    for option in OPTIONS:
        text = getattr(chosen, option.field)
        if option.value is None:
            if text:
                setattr(settings, option.field, True)
                given.add(_name(option))
        elif text is not None:
            if text is MISSING:
                raise UsageError("%s needs a value" % _name(option))
            setattr(settings, option.field, option.read(_name(option), text))
            given.add(_name(option))
    for rule in RULES:
        rule(settings, given)
    return settings


def read_command_line():
    """The settings of sys.argv, which keeps the program name and the arguments that are not
    options; or the exit status, once the help or a usage error has been written."""
    try:
        settings = _settings(sys.argv[1:])
    except _Finished as finished:  # the help, written by argparse
        return finished.status
    except UsageError as error:
        sys.stderr.write("swivel: error: %s\nusage: %s\nTry 'swivel --help' for more "
                         "information.\n" % (error, USAGE))
        return USAGE_ERROR_STATUS
    sys.argv[1:] = settings.arguments
    return settings
