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
from _swivel_command.urls import is_url

USAGE = ("swivel [--jobs N|auto] [--scheduler ADDRESS [--storage auto|shared|send]]\n"
         "              [-r] [--skip-unreadable] [--resume] [--progress bar|lines|none]\n"
         "              [--dry-run] [--format FORMAT] [--quality N] [--fit FIT]\n"
         "              [--border BORDER] [--fill VALUE] [--interpolation METHOD]\n"
         "              [--masks MASK_DIR [--masks-out DIR]]\n"
         "              [--labels LABELS [--labels-out PATH] [--labels-format F]]\n"
         "              [--shards tar|parquet [--shard-size N]] [--] IN_DIR [OUT_DIR] STEP\n"
         "       swivel [options] (--angles LIST | --random N --range MIN:MAX [--seed S])\n"
         "              [--] IN_DIR [OUT_DIR]")

DESCRIPTION = """\
Writes, for every file of IN_DIR, one JPEG per STEP degrees below 360, each
turned about its centre and brought back to the input's size: NAME_ANGLE.jpg.

  IN_DIR   folder of input images, or a store's URL such as s3://bucket/prefix
  OUT_DIR  folder or URL, made if missing; without it the copies go beside the
           inputs, and each input is moved to NAME_0.jpg
  STEP     angle step in whole degrees, above 0"""

EPILOG = """\
  --                      ends the options: a directory named `-h` can follow

Without --jobs or --scheduler the files are processed one after the other here.
With either, the files and progress lines are those of the run without it, but
for a run that fails at a file: copies of later files that workers had already
begun may remain, never named by a progress line. s3:// needs the s3 extra.
Exit status: 0 done, 1 failed, 2 wrong command line, 130 interrupted, 143 and
129 stopped by SIGTERM and SIGHUP. Every option at length: docs/command.md."""

HELP_COLUMN = 26  # where each option's line of help begins: the longest forms fit before it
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
                "N worker processes here; `auto`: one per core"),
        _valued(("--scheduler",), "ADDRESS", "scheduler", values.address,
                'a Dask cluster: pip install "swivel[dask]"'),
        _valued(("--storage",), "MODE", "storage", values.one_of(values.STORAGES),
                "with --scheduler: `auto`, `shared` or `send` the files"),
        _flag(("-r", "--recursive"), "recursive",
              "IN_DIR is a tree (class folders), made under OUT_DIR"),
        _flag(("--skip-unreadable",), "skip_unreadable",
              "name an entry that is no image, leave it, go on"),
        _flag(("--resume",), "resume",
              "finish the interrupted run of the same arguments"),
        _valued(("--progress",), "MODE", "progress",
                values.one_of(values.PROGRESS, ("bar", "lines", "none")),
                "`lines` (the default), `bar` or `none`"),
        _flag(("--dry-run",), "dry_run",
              "print the plan and its refusals; write nothing"),
    )),
    ("angles in place of STEP (then IN_DIR [OUT_DIR] alone)", (
        _valued(("--angles",), "LIST", "angles", values.angle_list,
                "these angles in degrees: -15,-7.5,7.5,15", negative=True),
        _valued(("--random",), "N", "random_count", values.above_zero,
                "N angles per input in --range, the same every run"),
        _valued(("--range",), "MIN:MAX", "angle_range", values.angle_range,
                "with --random: degrees, MAX excluded (-15:15)", negative=True),
        _valued(("--seed",), "S", "seed", values.signed,
                "with --random: the generator's seed (0 by default)", negative=True),
    )),
    ("how each copy is written", (
        _valued(("--format",), "FORMAT", "format", values.one_of(values.FORMATS),
                "`jpg` (the default), `png`, `webp`, `tiff` or `same`"),
        _valued(("--quality",), "N", "quality", values.quality,
                "jpg's or webp's quality, 1 to 100"),
        _valued(("--shards",), "KIND", "shards", values.one_of(values.SHARD_KINDS),
                "`tar` (WebDataset) or `parquet` shards in OUT_DIR"),
        _valued(("--shard-size",), "N", "shard_size", values.above_zero,
                "with --shards: the copies of a shard (1000 by default)"),
    )),
    ("how each copy is turned (swivel.rotate)", (
        _valued(("--fit",), "FIT", "fit", values.one_of(values.FITS),
                "`expand` (the default), `same`, `inside` (zooms in)"),
        _valued(("--border",), "BORDER", "border", values.one_of(values.BORDERS),
                "`constant` (the default), `replicate`, `reflect`"),
        _valued(("--fill",), "VALUE", "fill", values.fill,
                "the constant border: 0, or B,G,R (0,0,255: red)", negative=True),
        _valued(("--interpolation",), "METHOD", "interpolation",
                values.one_of(values.INTERPOLATIONS),
                "`lanczos` (the default), `cubic`, `linear`, `nearest`"),
    )),
    ("masks and labels turned with their images", (
        _valued(("--masks",), "MASK_DIR", "masks", values.folder,
                "each input's mask, turned with it: NAME_90.png"),
        _valued(("--masks-out",), "DIR", "masks_out", values.folder,
                "where the masks' copies go (OUT_DIR; -r needs it)"),
        _valued(("--labels",), "LABELS", "labels", values.path,
                "a COCO file, or a YOLO or VOC folder: docs/labels.md"),
        _valued(("--labels-out",), "PATH", "labels_out", values.path,
                "where the copies' labels go (OUT_DIR by default)"),
        _valued(("--labels-format",), "FORMAT", "labels_format",
                values.one_of(values.LABEL_FORMATS),
                "`coco`, `yolo` or `voc`, where LABELS does not tell"),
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
    if settings.recursive:
        raise UsageError("with -r, --masks needs --masks-out: in OUT_DIR's class folders the "
                         "masks' copies would be counted as images")
    if settings.format in ("png", "same"):
        raise UsageError("--masks with --format %s needs --masks-out: in OUT_DIR the masks' "
                         "PNG copies could take the names of the image copies" % settings.format)


def _labels_with_their_output(settings, given):
    if settings.labels is None:
        for option in ("--labels-out", "--labels-format"):
            if option in given:
                raise UsageError("%s goes with --labels" % option)
        return
    if settings.storage == "send":
        raise UsageError("--labels cannot be used with --storage send: the cluster's workers "
                         "read the labels and write the copies' labels themselves")
    if settings.labels_out is None and _in_place(settings):
        raise UsageError("in place (no OUT_DIR), --labels needs --labels-out: the copies' "
                         "labels do not go beside the inputs")


def _shards_out_of_place(settings, given):
    if settings.shards is None:
        if "--shard-size" in given:
            raise UsageError("--shard-size goes with --shards")
        return
    if settings.shard_size is None:
        settings.shard_size = DEFAULT_SHARD_SIZE
    if _in_place(settings):
        raise UsageError("--shards needs OUT_DIR: in place, the inputs would be replaced by "
                         "shards")
    if settings.masks_out is not None:
        raise UsageError("--masks-out does not go with --shards: each copy's mask goes into "
                         "its shard")
    if settings.storage == "send":
        raise UsageError("--shards cannot be used with --storage send: the cluster's workers "
                         "write the shards themselves")
    if settings.labels_out is not None:
        raise UsageError("--labels-out does not go with --shards: each copy's labels go into "
                         "its sample")


RULES = (_storage_with_scheduler, _random_with_range, _angles_without_step,
         _quality_of_lossy_formats, _resume_or_dry_run, _jobs_or_scheduler,
         _masks_with_their_folder, _labels_with_their_output, _shards_out_of_place)


def _in_place(settings):
    """Whether the arguments name no OUT_DIR (or IN_DIR twice); False for a count that the
    run itself refuses."""
    arguments = settings.arguments
    alone = 2 if settings.sweeps_by_step else 1
    if len(arguments) == alone:
        return True
    return len(arguments) == alone + 1 and arguments[0] == arguments[1]


class MissingExtra(Exception):
    """What the command line asks for needs an extra of the package that is not installed:
    said in one line that names the extra, as a wrong command line is."""

    def __init__(self, what, extra):
        # The extras hold libraries of 3.9 and later only: on 2.7 installing one adds nothing.
        Exception.__init__(self, '%s needs the %s extra: pip install "swivel[%s]"%s'
                           % (what, extra, extra, ON_OLD_HOSTS if sys.version_info[0] < 3 else ""))


ON_OLD_HOSTS = " (Python 3.9 or later)"

# The protocols of a store whose clients an extra brings (pyproject.toml's extras).
_STORE_EXTRAS = {"s3": "s3", "s3a": "s3"}


def _check_extras(settings):
    """Raises MissingExtra where --scheduler, or a URL among the folders, needs a library that
    cannot be imported; before the run, so that nothing is made. A dry run's plan is the
    command's alone and reaches no scheduler: it needs no Dask."""
    if settings.scheduler is not None and not settings.dry_run:
        try:
            import distributed  # noqa: F401
        except ImportError:
            raise MissingExtra("--scheduler", "dask")
    if settings.shards == "parquet":
        try:
            import pyarrow.parquet  # noqa: F401
        except ImportError:
            raise MissingExtra("--shards parquet", "shards")
    if sys.version_info[0] < 3:
        return  # no extra brings a store's client to 2.7: the store says so at the URL
    for folder in settings.arguments[:2] + [settings.masks, settings.masks_out,
                                            settings.labels, settings.labels_out]:
        protocol = folder.split("://", 1)[0] if folder and is_url(folder) else None
        if protocol not in _STORE_EXTRAS:
            continue
        try:
            import fsspec
            fsspec.get_filesystem_class(protocol)
        except ImportError:
            raise MissingExtra("%s://" % protocol, _STORE_EXTRAS[protocol])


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
    # Laid out for 80 columns whatever the terminal: each option's line fits beside its forms.
    parser = _Parser(prog="swivel", usage=USAGE, description=DESCRIPTION, epilog=EPILOG,
                     add_help=False, formatter_class=lambda prog: _Layout(
                         prog, width=80, max_help_position=HELP_COLUMN))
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


def parse(arguments):
    """The settings of the command line `arguments` (without the program name); raises
    UsageError or MissingExtra."""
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
    _check_extras(settings)
    return settings


def read_command_line():
    """The settings of sys.argv, which keeps the program name and the arguments that are not
    options; or the exit status, once the help or a usage error has been written."""
    try:
        settings = parse(sys.argv[1:])
    except _Finished as finished:  # the help, written by argparse
        return finished.status
    except UsageError as error:
        sys.stderr.write("swivel: error: %s\nusage: %s\nTry 'swivel --help' for more "
                         "information.\n" % (error, USAGE))
        return USAGE_ERROR_STATUS
    except MissingExtra as missing:
        sys.stderr.write("swivel: %s\n" % missing)
        return USAGE_ERROR_STATUS
    sys.argv[1:] = settings.arguments
    return settings
