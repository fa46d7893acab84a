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
import hashlib
import math
import os
import random
import re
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

FITS = ("expand", "same", "inside")
BORDERS = ("constant", "replicate", "reflect")
INTERPOLATIONS = ("lanczos", "cubic", "linear", "nearest")
FORMATS = ("jpg", "png", "webp", "tiff", "same")
SHARD_KINDS = ("tar", "parquet")
DEFAULT_SHARD_SIZE = 1000
# A number as the options take it: digits, a sign in front, a decimal point.
_NUMBER = re.compile(r"^[+-]?[0-9]+(\.[0-9]+)?$")
# The bounds of --range: the grid of hundredths that random angles are drawn on.
_HUNDREDTHS = re.compile(r"^[+-]?[0-9]+(\.[0-9]{1,2})?$")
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
        # How each copy is turned (`swivel.rotate`'s arguments): None where the option is not
        # given. With none of them the copies are rotate_image's, as without these options.
        self.fit = None
        self.border = None
        self.fill = None  # a number, or a tuple of one number per channel
        self.interpolation = None
        # `--angles`: the angles of every input's copies as written (texts), in place of the
        # sweep by STEP; None for the sweep.
        self.angles = None
        # `--random N --range MIN:MAX --seed S`: N angles for each input in [MIN, MAX), drawn
        # on the grid of hundredths of a degree by a generator keyed by the seed and the
        # input's name; the range in hundredths.
        self.random_count = None
        self.angle_range = None
        self.seed = 0
        # `--format`: "jpg", "png", "webp", "tiff" or "same" (each input's own), or None for
        # today's JPEG; `--quality`, JPEG's or WebP's, or None for OpenCV's default.
        self.format = None
        self.quality = None
        # `--masks`: the folder (or URL) of the inputs' masks, each turned with its image into
        # a PNG copy under the copy's name; `--masks-out`: where those copies go (OUT_DIR
        # without it). None without the options. Once the set-up has listed MASK_DIR:
        # `mask_index`, each input stem's mask (`_swivel_command.masks.MaskIndex`).
        self.masks = None
        self.masks_out = None
        self.mask_index = None
        # `--shards`: "tar" or "parquet", the copies packed into shards of `shard_size` copies
        # in OUT_DIR (`_swivel_command.shards`) in place of a file each; None without it.
        # Once the command's set-up has looked at OUT_DIR: `shards_kept`, the shards that a
        # resumed run keeps whole (a frozenset of their numbers).
        self.shards = None
        self.shard_size = None
        self.shards_kept = frozenset()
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
    def sweeps_by_step(self):
        """Whether the copies are those of STEP, which is then an argument; else --angles or
        --random name them, and STEP is not given."""
        return self.angles is None and self.random_count is None

    def angles_for(self, name, ext):
        """The angles of the copies of the input `name` + `ext` (an entry of the listing), as
        the texts that name them; None for the sweep by STEP."""
        if self.random_count is None:
            return self.angles
        return _random_angles(self.seed, name + ext, self.random_count, *self.angle_range)

    @property
    def rotate_keywords(self):
        """The keywords of `swivel.rotate` for each copy, or None for rotate_image's copies.
        An image read unchanged is turned by `rotate`, which keeps a channel axis of one."""
        chosen = dict((name, getattr(self, name)) for name in
                      ("fit", "border", "fill", "interpolation") if getattr(self, name) is not None)
        return chosen if chosen or self.reads_unchanged else None

    @property
    def reads_unchanged(self):
        """Whether the inputs are read as they are (cv2.IMREAD_UNCHANGED: their depth and
        alpha), for a format that can hold them; else as colour, as without --format."""
        return self.format not in (None, "jpg")

    def as_read(self, img):
        """An image read unchanged, with a channel axis where it has none (grayscale), as the
        sweep takes an image's height, width and channels."""
        if img is not None and getattr(img, "ndim", 3) == 2:
            return img.reshape(img.shape + (1,))
        return img

    def output_extension(self, ext):
        """The extension of the copies of an input whose own is `ext`."""
        if self.format in (None, "jpg"):
            return ".jpg"
        return ext if self.format == "same" else "." + self.format

    def hand_over_extension(self, ext):
        """In place, the input keeps its own bytes and, with --format, its own extension under
        its 0-degree name (NAME_0.png for a PNG), so that the name tells what the file holds;
        without --format it is NAME_0.jpg, as the run has always named it."""
        return ".jpg" if self.format is None else ext

    @property
    def writes_plainly(self):
        """Whether each copy is written as without --format and --quality: cv2.imwrite of the
        image alone, a JPEG."""
        return self.format is None and self.quality is None

    def encoded(self, image, out_name):
        """(image, extension, parameters) for cv2.imwrite or cv2.imencode of the copy named
        `out_name`: a 16-bit copy is brought to 8 bits for a format of 8 bits (JPEG, WebP)
        by dividing by 257, rounded, where OpenCV would clip every value above 255; and the
        quality, where one is given."""
        extension = os.path.splitext(out_name)[1]
        lowered = extension.lower()
        eight_bits = lowered in (".jpg", ".jpeg", ".jpe", ".webp")
        if eight_bits and str(getattr(image, "dtype", "")) == "uint16":
            image = ((image.astype("uint32") * 2 + 257) // 514).astype("uint8")
        parameters = []
        if self.quality is not None:
            import cv2
            key = (cv2.IMWRITE_WEBP_QUALITY if lowered == ".webp" else
                   cv2.IMWRITE_JPEG_QUALITY if eight_bits else None)
            if key is not None:
                parameters = [key, self.quality]
        return image, extension, parameters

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


def _valued(group, flags, metavar, text):
    """An option that takes a value. Given last without it, it is MISSING rather than
    argparse's own error, so that the command can say which option needs one, in its form."""
    if isinstance(flags, str):
        flags = (flags,)
    group.add_argument(*flags, metavar=metavar, nargs="?", const=MISSING, help=text)


def _parser():
    # Laid out for 80 columns whatever the terminal: the texts are broken by hand for that.
    parser = _Parser(prog="swivel", usage=USAGE, description=DESCRIPTION, epilog=EPILOG,
                     add_help=False, formatter_class=lambda prog: _Layout(prog, width=80))
    # A group of its own: argparse's default title differs between releases.
    options = parser.add_argument_group("options")
    options.add_argument("-h", "--help", action="help", help="print this help and exit")
    _valued(options, ("-j", "--jobs"), "N",
        "process the files in N worker processes on this machine, each\n"
        "with one OpenCV thread; `auto` is one per core this process may\n"
        "use")
    _valued(options, "--scheduler", "ADDRESS",
        "process the files on the Dask cluster whose scheduler listens at\n"
        "ADDRESS (for instance tcp://10.0.0.5:8786). The workers need\n"
        'swivel installed. Needs Dask: pip install "swivel[dask]"')
    _valued(options, "--storage", "MODE",
        "with --scheduler: `shared` when the workers see IN_DIR and\n"
        "OUT_DIR at the same paths (they read and write the files, this\n"
        "command sends names), `send` when they don't (this command sends\n"
        "the inputs and writes the copies), `auto` (the default) to find\n"
        "out by asking every worker before the run. A store's URL is\n"
        "always read and written by the workers; `send` takes local\n"
        "directories only")
    angles = parser.add_argument_group("angles in place of STEP (then IN_DIR [OUT_DIR] alone)")
    _valued(angles, "--angles", "LIST",
        "the angles of every input's copies, in degrees, separated by\n"
        "commas (for instance -15,-7.5,7.5,15); each names its copy as\n"
        "written: NAME_-7.5.jpg. In place, the input is its own copy at 0")
    _valued(angles, "--random", "N",
        "N angles for each input, drawn in the --range by a generator keyed\n"
        "by --seed and the input's name: the same files in every mode and\n"
        "at every rerun. Each is a whole number of hundredths of a degree\n"
        "and names its copy with two decimals: NAME_-3.27.jpg")
    _valued(angles, "--range", "MIN:MAX",
        "with --random, the angles' range in degrees, MAX excluded (for\n"
        "instance -15:15)")
    _valued(angles, "--seed", "S",
        "with --random, the generator's seed, a whole number (0 by default)")
    formats = parser.add_argument_group("how each copy is written")
    _valued(formats, "--format", "FORMAT",
        "`jpg` (the default), `png`, `webp`, `tiff`, or `same` as each\n"
        "input: NAME_ANGLE.png and so on. With any but jpg the inputs are\n"
        "read as they are, so that 16 bits and alpha stay where the format\n"
        "holds them (png, tiff; webp holds alpha in 8 bits); a 16-bit copy\n"
        "is brought to 8 bits for jpg and webp, and jpg drops the alpha")
    _valued(formats, "--quality", "N",
        "the quality of jpg or webp copies, 1 to 100 (OpenCV's default: 95\n"
        "for jpg)")
    shards = parser.add_argument_group("shards in place of a file per copy")
    _valued(shards, "--shards", "KIND",
        "`tar`: the copies packed into WebDataset shards in OUT_DIR (a\n"
        "folder or URL), shard-000000.tar and so on, each copy a sample of\n"
        "its image, its mask with --masks, and KEY.json: its source, angle,\n"
        "fit, class folder and size; `parquet`: one Parquet file a shard,\n"
        "one row a copy (needs pyarrow). shards.json lists the shards with\n"
        "their sample counts and sizes. Not in place")
    _valued(shards, "--shard-size", "N",
        "with --shards, the copies of a shard (1000 by default); a shard\n"
        "holds the copies of its places in the listing, so that every mode\n"
        "writes the same shards")
    copies = parser.add_argument_group("how each copy is turned (swivel.rotate)")
    _valued(copies, "--fit", "FIT",
        "`expand` (the default): the canvas that holds the whole turned\n"
        "image, brought back to the input's size with a border around it;\n"
        "`same`: the input's size, turned about its centre; `inside`: the\n"
        "largest rectangle of the input's proportions that holds only image\n"
        "pixels, brought back to the input's size (no border at all)")
    _valued(copies, "--border", "BORDER",
        "what fills the canvas beyond the turned image: `constant` (the\n"
        "default, the colour of --fill), `replicate` (the edge pixels\n"
        "repeated) or `reflect` (the image mirrored at its edge)")
    _valued(copies, "--fill", "VALUE",
        "the constant border's colour: one number for every channel, or one\n"
        "per channel in the image's order, B,G,R for a colour image (for\n"
        "instance 0,0,255 for red); 0 by default")
    _valued(copies, "--interpolation", "METHOD",
        "`lanczos` (the default), `cubic`, `linear` or `nearest`")
    masks = parser.add_argument_group("masks turned with their images")
    _valued(masks, "--masks", "MASK_DIR",
        "each input's mask is the file of MASK_DIR (a folder or URL) of the\n"
        "input's stem, any extension (with -r, its path: cats/tabby.*); it\n"
        "is turned as its image's copies (nearest neighbours, a border of\n"
        "0) and written as PNG under each copy's name: NAME_90.png. An\n"
        "input without a mask, or with a mask of another size, is refused")
    _valued(masks, "--masks-out", "DIR",
        "where the masks' copies go, created if missing (OUT_DIR by\n"
        "default); needed in place and with --format png or same. Never\n"
        "IN_DIR or MASK_DIR")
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
             "arguments or the copy options differ from the interrupted run's")
    _valued(options, "--progress", "MODE",
        "`lines` (the default): one line per copy on standard output;\n"
        "`bar`: one status line on standard error, redrawn in place (a\n"
        "plain line every few seconds when it is no terminal); `none`")
    options.add_argument(
        "--dry-run", action="store_true",
        help="print each input with the copies it would write, and every\n"
             "refusal the run would meet; write, move and make nothing")
    return parser


def _choice(given, option, allowed):
    value = _value(given, option)
    if value not in allowed:
        raise _UsageError("%s needs %s or %s, not '%s'"
                          % (option, ", ".join(allowed[:-1]), allowed[-1], value))
    return value


def _fill(given):
    text = _value(given, "--fill")
    items = text.split(",")
    if not all(_NUMBER.match(item) for item in items):
        raise _UsageError("--fill needs a number or numbers separated by commas, one per "
                          "channel, not '%s'" % text)
    if len(items) > 4:
        raise _UsageError("--fill takes at most 4 numbers, one per channel, not %d"
                          % len(items))
    values = tuple(float(item) for item in items)
    return values[0] if len(values) == 1 else values


def _hundredths_text(hundredths):
    sign = "-" if hundredths < 0 else ""
    return "%s%d.%02d" % (sign, abs(hundredths) // 100, abs(hundredths) % 100)


def _random_angles(seed, entry, count, low, high):
    # The same on every host, in every mode and at every rerun: the generator is seeded by a
    # digest of the seed and the name's bytes, and only its random(), the same 53-bit stream
    # on 2.7 and 3.x, is drawn (randrange differs between them). A value drawn twice for one
    # input is drawn again, so that no two copies share a name.
    key = entry if isinstance(entry, bytes) else entry.encode("utf-8", "surrogateescape")
    digest = hashlib.sha256(str(seed).encode("ascii") + b"\0" + key).hexdigest()
    generator = random.Random(int(digest[:32], 16))
    drawn = []
    while len(drawn) < count:
        value = low + int(math.floor(generator.random() * (high - low)))
        if value not in drawn:
            drawn.append(value)
    return tuple(_hundredths_text(value) for value in drawn)


def _hundredths(text):
    whole, _, fraction = text.lstrip("+-").partition(".")
    value = int(whole) * 100 + int((fraction + "00")[:2])
    return -value if text.startswith("-") else value


def _angle_range(given):
    text = _value(given, "--range")
    parts = text.split(":")
    if len(parts) != 2 or not all(_HUNDREDTHS.match(part) for part in parts):
        raise _UsageError("--range needs MIN:MAX in degrees with at most two decimals, such "
                          "as -15:15, not '%s'" % text)
    low, high = _hundredths(parts[0]), _hundredths(parts[1])
    if not low < high:
        raise _UsageError("--range needs MIN below MAX, not '%s'" % text)
    return low, high


def _whole_number(given, option, signed):
    # No blank and no '+': int() would accept them. Without `signed`, above 0.
    text = _value(given, option)
    digits = text[1:] if signed and text.startswith("-") else text
    if not digits.isdigit() or (not signed and int(digits) < 1):
        raise _UsageError("%s needs a whole number%s, not '%s'"
                          % (option, "" if signed else " above 0", text))
    return int(text)


def _angle_list(given):
    text = _value(given, "--angles")
    items = text.split(",")
    for index, item in enumerate(items):
        if not _NUMBER.match(item):
            raise _UsageError("--angles needs angles in degrees separated by commas, such as "
                              "-15,-7.5,7.5,15, not '%s'" % text)
        if item in items[:index]:
            raise _UsageError("--angles names %s twice" % item)
    return tuple(items)


# Options whose value may begin with '-' (a negative number), which argparse would take for an
# option of its own: such a value is joined to its option before argparse reads them.
_SIGNED_VALUES = ("--angles", "--fill", "--range", "--seed")


def _joined_signed_values(arguments):
    joined = []
    index = 0
    while index < len(arguments):
        argument = arguments[index]
        if (argument in _SIGNED_VALUES and index + 1 < len(arguments) and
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
    chosen, rest = _parser().parse_known_args(_joined_signed_values(arguments))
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
    if chosen.angles is not None:
        settings.angles = _angle_list(chosen.angles)
    if chosen.random is not None:
        settings.random_count = _whole_number(chosen.random, "--random", False)
        if chosen.range is None:
            raise _UsageError("--random needs --range MIN:MAX")
        settings.angle_range = _angle_range(chosen.range)
        low, high = settings.angle_range
        if settings.random_count > high - low:
            raise _UsageError("--random %d asks for more angles than the %d hundredths of a "
                              "degree of --range" % (settings.random_count, high - low))
        if chosen.seed is not None:
            settings.seed = _whole_number(chosen.seed, "--seed", True)
        if settings.angles is not None:
            raise _UsageError("--angles and --random cannot be used together")
    elif chosen.range is not None or chosen.seed is not None:
        raise _UsageError("--range and --seed go with --random")
    if (settings.angles is not None or settings.random_count is not None) and \
            len(settings.arguments) not in (1, 2):
        raise _UsageError("with --angles or --random, the arguments are IN_DIR [OUT_DIR], "
                          "without STEP")
    if chosen.format is not None:
        settings.format = _choice(chosen.format, "--format", FORMATS)
    if chosen.quality is not None:
        settings.quality = _whole_number(chosen.quality, "--quality", False)
        if settings.quality > 100:
            raise _UsageError("--quality needs a whole number from 1 to 100, not '%s'"
                              % chosen.quality)
        if settings.format not in (None, "jpg", "webp", "same"):
            raise _UsageError("--quality goes with --format jpg, webp or same (%s is "
                              "lossless)" % settings.format)
    if chosen.fit is not None:
        settings.fit = _choice(chosen.fit, "--fit", FITS)
    if chosen.border is not None:
        settings.border = _choice(chosen.border, "--border", BORDERS)
    if chosen.fill is not None:
        settings.fill = _fill(chosen.fill)
    if chosen.interpolation is not None:
        settings.interpolation = _choice(chosen.interpolation, "--interpolation",
                                         INTERPOLATIONS)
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
    _mask_options(chosen, settings)
    _shard_options(chosen, settings)
    return settings


def _in_place(settings):
    """Whether the arguments name no OUT_DIR (or IN_DIR twice); False for a count that the
    run itself refuses."""
    arguments = settings.arguments
    alone = 2 if settings.sweeps_by_step else 1
    if len(arguments) == alone:
        return True
    return len(arguments) == alone + 1 and arguments[0] == arguments[1]


def _mask_options(chosen, settings):
    if chosen.masks_out is not None:
        settings.masks_out = _value(chosen.masks_out, "--masks-out")
        if chosen.masks is None:
            raise _UsageError("--masks-out goes with --masks")
    if chosen.masks is None:
        return
    settings.masks = _value(chosen.masks, "--masks")
    for option, value in (("--masks", settings.masks), ("--masks-out", settings.masks_out)):
        if value == "":
            raise _UsageError("%s needs a folder" % option)
    if settings.storage == "send":
        raise _UsageError("--masks cannot be used with --storage send: the cluster's workers "
                          "read the masks and write their copies themselves")
    # With --shards the masks' copies go into the shards, beside nothing.
    if settings.masks_out is not None or chosen.shards is not None:
        return
    if _in_place(settings):
        raise _UsageError("in place (no OUT_DIR), --masks needs --masks-out: the masks' "
                          "copies do not go beside the inputs")
    if settings.format in ("png", "same"):
        raise _UsageError("--masks with --format %s needs --masks-out: in OUT_DIR the masks' "
                          "PNG copies could take the names of the image copies" % settings.format)


def _shard_options(chosen, settings):
    if chosen.shard_size is not None:
        if chosen.shards is None:
            raise _UsageError("--shard-size goes with --shards")
        settings.shard_size = _whole_number(chosen.shard_size, "--shard-size", False)
    if chosen.shards is None:
        return
    settings.shards = _choice(chosen.shards, "--shards", SHARD_KINDS)
    if settings.shards == "parquet" and sys.version_info[0] < 3:
        raise _UsageError("--shards parquet needs pyarrow, which has no release for Python 2.7; "
                          "use --shards tar, or Python 3.9 or later")
    if settings.shard_size is None:
        settings.shard_size = DEFAULT_SHARD_SIZE
    if _in_place(settings):
        raise _UsageError("--shards needs OUT_DIR: in place, the inputs would be replaced by "
                          "shards")
    if settings.masks_out is not None:
        raise _UsageError("--masks-out does not go with --shards: each copy's mask goes into "
                          "its shard")
    if settings.storage == "send":
        raise _UsageError("--shards cannot be used with --storage send: the cluster's workers "
                          "write the shards themselves")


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
