"""The record of one run of the `swivel` command: every choice that its command line makes
(`command_line` reads it once, into one `Settings`), and the run's values that the command's
set-up adds, which the launcher, the engine, the workers and the transports read.

What is not an option (IN_DIR [OUT_DIR] STEP) stays in `arguments`, which the module's own
statements read from sys.argv as they do in every mode.
"""

from __future__ import absolute_import

import copy
import math
import os
import random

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
        # `--labels`: the COCO file, or the YOLO or VOC folder (or URL), of the inputs' labels,
        # turned with every copy (`_swivel_command.labels`); `--labels-out`: where the copies'
        # labels go; `--labels-format`: the format, where LABELS does not tell it. None
        # without the options. Once the set-up has read LABELS: `label_format`, and for YOLO
        # the data set's `keypoint_shape` ((count, dimensions) or None).
        self.labels = None
        self.labels_out = None
        self.labels_format = None
        self.label_format = None
        self.keypoint_shape = None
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
        """The keywords of `swivel.rotate` for each copy, or None for rotate_image's copies: a
        run with no copy option, whose files are the ones it has always written. Any copy
        option turns every copy by `rotate`, about the pixel grid's centre (a quarter turn is
        np.rot90), which also keeps the channel axis of one of an image read unchanged."""
        chosen = dict((name, getattr(self, name)) for name in
                      ("fit", "border", "fill", "interpolation") if getattr(self, name) is not None)
        copies = (chosen or self.format is not None or self.quality is not None or
                  not self.sweeps_by_step)
        return chosen if copies else None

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


def _hundredths_text(hundredths):
    sign = "-" if hundredths < 0 else ""
    return "%s%d.%02d" % (sign, abs(hundredths) // 100, abs(hundredths) % 100)


def _random_angles(seed, entry, count, low, high):
    # The same on every host, in every mode and at every rerun: the generator is seeded by a
    # digest of the seed and the name's bytes, and only its random(), the same 53-bit stream
    # on 2.7 and 3.x, is drawn (randrange differs between them). A value drawn twice for one
    # input is drawn again, so that no two copies share a name.
    import hashlib  # here: OpenSSL's load is paid only by runs that draw angles
    key = entry if isinstance(entry, bytes) else entry.encode("utf-8", "surrogateescape")
    digest = hashlib.sha256(str(seed).encode("ascii") + b"\0" + key).hexdigest()
    generator = random.Random(int(digest[:32], 16))
    drawn = []
    while len(drawn) < count:
        value = low + int(math.floor(generator.random() * (high - low)))
        if value not in drawn:
            drawn.append(value)
    return tuple(_hundredths_text(value) for value in drawn)
