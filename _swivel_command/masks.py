"""Masks turned with their images (`--masks MASK_DIR [--masks-out DIR]`), installed as
`_swivel_command.masks`: where an input's mask is found, where its copies go, how it is read,
turned and brought back to its image's size. The driver's statements call these at their
steps (the set-up, an entry's read, each copy's turn, restore and write); the writing itself is
the copies' own whole-file writer.

An input's mask is the one file of MASK_DIR whose stem is the input's stem (with -r, its path
under IN_DIR: cats/tabby.jpg -> MASK_DIR/cats/tabby.*), of any extension. A mask's values are
labels: they are moved, never blended (nearest neighbours, a border of 0).
"""

from __future__ import absolute_import

import errno
import os
from collections import Counter

from _swivel_command.urls import is_url
from _swivel_command.whole_files import is_partial_name

# Why --skip-unreadable leaves an input without a mask untouched.
NO_MASK = "no mask in MASK_DIR"

# The element types a mask may hold: what PNG keeps losslessly.
ELEMENT_TYPES = ("uint8", "uint16")

# How a partial name begins (driver/names.h): a killed run's unfinished file is no mask.

# The extensions of the images OpenCV reads: only these are masks, so that a sidecar beside a
# mask (a.json, a.txt, a.xml) is neither a second mask nor a mask of its own.
IMAGE_EXTENSIONS = frozenset((".png", ".jpg", ".jpeg", ".jpe", ".jp2", ".bmp", ".dib", ".tif",
                              ".tiff", ".webp", ".pbm", ".pgm", ".ppm", ".pxm", ".pnm", ".pfm",
                              ".sr", ".ras", ".exr", ".hdr", ".pic", ".avif", ".gif"))


def _join(directory, name):
    # The batch's one join, which a URL takes as a local path does.
    return os.path.join(directory, name)


class MaskIndex(object):
    """Each input stem's mask as the set-up found it, small enough to travel with every batch:
    the extension that most masks have, and the stems whose mask has another (its name), none
    (None) or more than one (a tuple of their names)."""

    def __init__(self, extension, others):
        self.extension = extension
        self.others = others

    def found(self, stem):
        """The name under MASK_DIR of the mask of `stem`, None, or a tuple of candidates."""
        if stem in self.others:
            return self.others[stem]
        return stem + self.extension


def output_folder(settings, out_dir):
    """Where the masks' copies go: --masks-out, or OUT_DIR without it."""
    return settings.masks_out if settings.masks_out is not None else out_dir


def _same_folder(first, second):
    # Local folders by their real paths; a URL by its text, as a store has no other name.
    if is_url(first) or is_url(second):
        return first.rstrip("/") == second.rstrip("/")
    return os.path.realpath(first) == os.path.realpath(second)


def check_folders(settings, in_dir, out_dir):
    """Before anything is made: the masks' copies refused where they would be taken for inputs
    (IN_DIR) or replace masks (MASK_DIR), and MASK_DIR refused when it is no directory."""
    folder = output_folder(settings, out_dir)
    shown = "%r (%s)" % (folder, "--masks-out" if settings.masks_out is not None else
                         "OUT_DIR, as no --masks-out is given")
    for other, what, harm in ((in_dir, "IN_DIR", "would be taken for inputs"),
                              (settings.masks, "MASK_DIR", "would replace masks")):
        if _same_folder(folder, other):
            raise ValueError("refusing to write the masks' copies into %s: it is %s, where "
                             "they %s" % (shown, what, harm))
    if settings.recursive:
        # A tree's mask copies keep its folders' paths: where either tree holds the other, a
        # copy could land on an input, and the next run would list the copies as inputs.
        from _swivel_command.datasets import path_below
        if path_below(folder, in_dir) is not None or path_below(in_dir, folder) is not None:
            raise ValueError("refusing to write the masks' copies into %s: with -r it and "
                             "IN_DIR's tree overlap, where they would be taken for inputs"
                             % shown)
    if _same_folder(out_dir, settings.masks):
        raise ValueError("refusing to write the copies into %r (OUT_DIR): it is MASK_DIR, "
                         "where they would replace masks" % out_dir)
    if is_url(settings.masks):
        from _swivel_command.store import require_directory
        require_directory(settings.masks)
    elif not os.path.isdir(settings.masks):
        os.listdir(settings.masks)  # its own error: missing, or no directory
    return True


def make_folders(settings, out_dir, folders):
    """The masks' output folder made with its parents where it is missing (a store's prefix
    needs no making, but its bucket must exist), and a tree's folders under it."""
    folder = output_folder(settings, out_dir)
    if is_url(folder):
        from _swivel_command.store import make_directory
        return make_directory(folder)
    if not os.path.isdir(folder):
        os.makedirs(folder)
    if folders:
        from _swivel_command.datasets import make_folders as make_tree
        make_tree(folder, folders)
    return True


def _mask_names(settings):
    """The images of MASK_DIR (with -r, of its tree, by their paths under it), in its order."""
    mask_dir = settings.masks
    if settings.recursive:
        from _swivel_command.datasets import list_tree
        names = list_tree(mask_dir)[0]
    elif is_url(mask_dir):
        from _swivel_command.store import list_files
        names = list_files(mask_dir)
    else:
        names = [name for name in os.listdir(mask_dir)
                 if not os.path.isdir(_join(mask_dir, name))]
    return [name for name in names if not is_partial_name(name)
            and os.path.splitext(name)[1].lower() in IMAGE_EXTENSIONS]


def index(settings, entries):
    """MASK_DIR listed once, each entry's stem matched: the MaskIndex of the run's inputs."""
    by_stem = {}
    for name in _mask_names(settings):
        by_stem.setdefault(os.path.splitext(name)[0], []).append(name)
    found = {}
    for entry in entries:
        stem = os.path.splitext(entry)[0]
        candidates = by_stem.get(stem, ())
        found[stem] = (None if not candidates else candidates[0] if len(candidates) == 1 else
                       tuple(candidates))
    counted = Counter(os.path.splitext(name)[1] for name in found.values()
                      if name is not None and not isinstance(name, tuple))
    extension = counted.most_common(1)[0][0] if counted else ""
    others = dict((stem, name) for stem, name in found.items() if name != stem + extension)
    return MaskIndex(extension, others)


def refusal(settings, in_file, stem):
    """The error that refuses the input at `in_file` for its mask (none, or more than one),
    or None. Without a mask, an input that --skip-unreadable skips is not refused."""
    found = settings.mask_index.found(stem)
    looked_for = _join(settings.masks, stem) + ".*"
    if found is None:
        if settings.skip_unreadable:
            return None
        return OSError(errno.ENOENT, "no mask for %r: nothing in MASK_DIR matches %r"
                       % (in_file, looked_for))
    if isinstance(found, tuple):
        return ValueError("refusing %r: more than one mask matches %r (%s); keep one"
                          % (in_file, looked_for,
                             ", ".join(repr(_join(settings.masks, name)) for name in found)))
    return None


def prepare(settings, in_dir, entries):
    """The set-up's part: the index kept in the settings (every worker gets it with its
    batches), then the first input refused for its mask, unless the run is a dry run, whose
    plan names each refusal at its entry."""
    settings.mask_index = index(settings, entries)
    if not settings.dry_run:
        for entry in entries:
            refused = refusal(settings, _join(in_dir, entry), os.path.splitext(entry)[0])
            if refused is not None:
                raise refused
    return True


def skip_reason(settings, stem):
    """Why --skip-unreadable leaves the input of `stem` untouched for its mask, or None."""
    return NO_MASK if settings.mask_index.found(stem) is None else None


def mask_file(settings, stem):
    """The path (or URL) of the mask of `stem`."""
    return _join(settings.masks, settings.mask_index.found(stem))


def plan(settings, out_dir, stem, names):
    """The end of a dry run's line for the input of `stem`: its mask and its mask copies."""
    folder = output_folder(settings, out_dir)
    return ", mask %s -> %s" % (mask_file(settings, stem),
                                " ".join(_join(folder, name) for name in names))


def read(mask_path, in_file, image):
    """The mask as it is (IMREAD_UNCHANGED), from a file or a store's object as the image
    reader reads them; refused, naming it, when it is no image, holds no 8- or 16-bit values,
    or (naming both files) when its size is not its image's."""
    import cv2
    import numpy as np
    if is_url(mask_path):
        from _swivel_command.store import read_bytes
        data = read_bytes(mask_path)
        mask = (cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_UNCHANGED)
                if data else None)
    else:
        mask = cv2.imread(mask_path, cv2.IMREAD_UNCHANGED)
    if mask is None:
        raise ValueError("the mask %r of %r is not an image that OpenCV reads"
                         % (mask_path, in_file))
    if str(mask.dtype) not in ELEMENT_TYPES:
        raise ValueError("the mask %r holds %s values; a mask holds 8- or 16-bit values "
                         "(uint8 or uint16)" % (mask_path, mask.dtype))
    height, width = image.shape[:2]
    if mask.shape[:2] != (height, width):
        raise ValueError("the mask %r is %d x %d pixels and its image %r %d x %d (width x "
                         "height): a mask has its image's size"
                         % (mask_path, mask.shape[1], mask.shape[0], in_file, width, height))
    return mask


def turned(settings, rotate, mask, angle):
    """The mask under its copy's geometry (`_swivel_command.geometry`), its labels moved by
    nearest neighbours onto a border of 0: by `rotate` (the run's swivel.rotate) at the copy's
    angle and fit, or, for a run whose copies are rotate_image's, on rotate_image's canvas."""
    if settings.rotate_keywords is not None:
        return rotate(mask, float(angle), fit=settings.fit or "expand", border="constant",
                      fill=0, interpolation="nearest")
    import cv2
    from _swivel_command.geometry import plain_turn
    matrix, (height, width) = plain_turn(mask.shape[1], mask.shape[0], float(angle))
    result = cv2.warpAffine(mask, matrix, (width, height), flags=cv2.INTER_NEAREST,
                            borderMode=cv2.BORDER_CONSTANT, borderValue=0)
    return result.reshape(result.shape[:2] + mask.shape[2:])


def restored(mask, width, height):
    """The turned mask brought back to `width` x `height` by the letterbox's own placement
    (boxfit.placement, as its image), resized by nearest neighbours onto a canvas of 0."""
    import cv2
    import numpy as np
    from boxfit import placement
    content_width, content_height, left, top = placement(mask.shape[1], mask.shape[0], width,
                                                         height)
    content = cv2.resize(mask, (content_width, content_height), interpolation=cv2.INTER_NEAREST)
    if content.ndim < mask.ndim:
        # cv2.resize drops a trailing channel axis of length 1.
        content = content.reshape(content.shape + (1,))
    canvas = np.zeros((height, width) + mask.shape[2:], dtype=mask.dtype)
    canvas[top:top + content_height, left:left + content_width] = content
    return canvas
