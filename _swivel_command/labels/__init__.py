"""Labels turned with their images (`--labels LABELS [--labels-out PATH] [--labels-format
coco|yolo|voc]`), installed as `_swivel_command.labels`: what LABELS holds, each input's
objects, and each copy's labels under the copy's own geometry (`_swivel_command.geometry`).
The driver's labels feature calls these at its points: the set-up, an entry's read, each
copy's write, the dry run's plan, the files a resumed run finds, and the run's end.

- COCO: LABELS is one JSON file; the copies' document is one JSON file (--labels-out, by
  default OUT_DIR/ + LABELS' file name), written at the end of the run by the command from
  the listing, the sizes the document gives (each checked against its image as the image is
  read) and the run's options: the same bytes in every mode.
- YOLO and Pascal VOC: LABELS is a folder of one file per image, named by the image's stem
  (with -r, by its path under IN_DIR); each copy gets its file beside it in --labels-out (by
  default OUT_DIR), named after the copy, written whole by the process that writes the copy.
  A YOLO image without a file, or with an empty one, has no objects; a VOC image has a file,
  which may hold no <object>.
- With --shards, no label file is written: each copy's labels go into its sample, a field
  "labels" of its metadata (`sample_fields`), in the format's own terms.

The formats themselves, and the shapes' arithmetic, are this package's other modules. Written
for every host the module supports.
"""

from __future__ import absolute_import, division

import os
import sys

from _swivel_command.labels.errors import LabelError
from _swivel_command.urls import is_url as _is_url
from _swivel_command.whole_files import PARTIAL_PREFIX, is_partial_name

FORMATS = ("coco", "yolo", "voc")
EXTENSIONS = {"yolo": ".txt", "voc": ".xml"}

# How a partial name begins (driver/names.h): a killed run's unfinished file is no label.



def _join(directory, name):
    return os.path.join(directory, name)


def _read_bytes(path):
    if _is_url(path):
        from _swivel_command.store import read_bytes
        return read_bytes(path)
    with open(path, "rb") as source:
        return source.read()


def _exists(path):
    if _is_url(path):
        from _swivel_command.store import exists
        return exists(path)
    return os.path.exists(path)


def _text(data, name):
    try:
        return data.decode("utf-8-sig")
    except UnicodeDecodeError as error:
        raise LabelError(name, data[:error.start].count(b"\n") + 1, "not UTF-8 text")


def _write_whole(path, data):
    """`data` at `path`, whole or not at all: written under a partial name beside it, then
    renamed (a store puts an object whole)."""
    folder, base = os.path.split(path)
    partial = _join(folder, PARTIAL_PREFIX + base)
    if _is_url(path):
        from _swivel_command.store import write_bytes
        write_bytes(path, data, partial)
        return
    with open(partial, "wb") as target:
        target.write(data)
    os.rename(partial, path)


def _folder_listing(folder, recursive):
    """The files of the folder LABELS (with -r, of its tree, by their paths under it)."""
    if recursive:
        from _swivel_command.datasets import list_tree
        names = list_tree(folder)[0]
    elif _is_url(folder):
        from _swivel_command.store import list_files
        names = list_files(folder)
    else:
        names = [name for name in os.listdir(folder) if not os.path.isdir(_join(folder, name))]
    return [name for name in names if not is_partial_name(name)]


def _is_folder(path):
    if _is_url(path):
        from _swivel_command.store import list_files
        try:
            list_files(path)
        except OSError:
            return False
        return not path.lower().endswith(".json")
    return os.path.isdir(path)


def label_format(settings, listing=None):
    """The format of LABELS: --labels-format, or what LABELS is (a .json file: COCO) and
    holds (a folder of .txt files: YOLO, of .xml files: Pascal VOC)."""
    labels = settings.labels
    folder = _is_folder(labels)
    if not folder and not _is_url(labels):
        _read_bytes(labels)  # its own error: missing or unreadable
    chosen = settings.labels_format
    if chosen is not None:
        if (chosen == "coco") == folder:
            raise ValueError("--labels-format %s needs LABELS to be %s, and %r is %s"
                             % (chosen, "a JSON file" if chosen == "coco" else "a folder",
                                labels, "a folder" if folder else "a file"))
        return chosen
    if not folder:
        if labels.lower().endswith(".json"):
            return "coco"
        raise ValueError("cannot tell the format of %r: a COCO file ends in .json; name it "
                         "with --labels-format" % labels)
    names = listing if listing is not None else _folder_listing(labels, settings.recursive)
    kinds = set(kind for kind, extension in EXTENSIONS.items()
                if any(name.lower().endswith(extension) for name in names))
    if len(kinds) == 1:
        return kinds.pop()
    raise ValueError("cannot tell the format of the folder %r: it holds %s; name it with "
                     "--labels-format yolo or voc"
                     % (labels, "both .txt and .xml files" if kinds else "no .txt or .xml file"))


def output_location(settings, out_dir):
    """Where the copies' labels go: --labels-out, or by default OUT_DIR (YOLO, VOC) and
    OUT_DIR/ + LABELS' file name (COCO)."""
    if settings.labels_out is not None:
        return settings.labels_out
    if _is_coco_path(settings):
        return _join(out_dir, os.path.basename(settings.labels.rstrip("/")))
    return out_dir


# A process's data set of a COCO LABELS, parsed once: (path, data set).
_loaded = [None]


def data_set(settings):
    """The COCO data set of LABELS, read once per process."""
    from _swivel_command.labels import coco
    if _loaded[0] is None or _loaded[0][0] != settings.labels:
        text = _text(_read_bytes(settings.labels), settings.labels)
        _loaded[0] = (settings.labels, coco.read(text, settings.labels))
    return _loaded[0][1]


def _document_name(name):
    """A path of the listing (bytes on 2.7) as a COCO file_name: text, with forward slashes."""
    if not isinstance(name, type(u"")):
        name = name.decode(sys.getfilesystemencoding() or "utf-8", "replace")
    return name.replace(os.sep, "/")


def _coco_image(settings, entry):
    """The COCO image entry of the listing's `entry` (its path under IN_DIR), or None: by its
    file_name, else by its base name where one image alone has it."""
    images = data_set(settings).images
    key = _document_name(entry)
    if key in images:
        return images[key]
    base = os.path.basename(key)
    found = [image for name, image in images.items() if name.rsplit("/", 1)[-1] == base]
    return found[0] if len(found) == 1 else None


def label_file(settings, stem):
    """The path of the YOLO or VOC file of the input `stem`."""
    return _join(settings.labels, stem + EXTENSIONS[settings.label_format])


def refusal(settings, in_file, stem, ext):
    """The error that refuses the input of `stem` + `ext` (its path under IN_DIR) for its
    labels (none at all), or None."""
    entry = stem + ext
    if settings.label_format == "coco":
        if _coco_image(settings, entry) is None:
            return LabelError(settings.labels, None, "no image entry for %r (its file_name "
                              "is its path under IN_DIR, %r)" % (in_file, entry))
    elif settings.label_format == "voc" and not _exists(label_file(settings, stem)):
        return OSError(2, "no labels for %r: there is no %r" % (in_file,
                                                               label_file(settings, stem)))
    return None


def prepare(settings, in_dir, entries):
    """The set-up's part, in the command: the format found, every input's labels found (the
    first input without refused, unless the run is a dry run, whose plan names each) and the
    COCO images with no input named on standard error."""
    settings.label_format = label_format(settings)
    if settings.label_format == "yolo":
        settings.keypoint_shape = _keypoint_shape(settings.labels)
    if settings.label_format == "coco":
        listed = set(_document_name(entry) for entry in entries)
        bases = set(name.rsplit("/", 1)[-1] for name in listed)
        for name in data_set(settings).images:
            if name not in listed and name.rsplit("/", 1)[-1] not in bases:
                sys.stderr.write("swivel: %s: %r is not in IN_DIR; its labels are left out\n"
                                 % (settings.labels, name))
    if not settings.dry_run and not settings.skip_unreadable:
        for entry in entries:
            refused = refusal(settings, _join(in_dir, entry), *os.path.splitext(entry))
            if refused is not None:
                raise refused
    return True


def check_folders(settings, in_dir, out_dir):
    """Before anything is made: the copies' labels refused where they would be taken for
    inputs (IN_DIR) or replace the labels (LABELS); with --shards they go into the samples."""
    if settings.shards is not None:
        return True
    location = output_location(settings, out_dir)
    folder = os.path.dirname(location) if _is_coco_path(settings) else location
    shown = "%r (%s)" % (location, "--labels-out" if settings.labels_out is not None else
                         "the default, as no --labels-out is given")
    if _same_path(location, settings.labels):
        raise ValueError("refusing to write the copies' labels to %s: it is LABELS, which they "
                         "would replace" % shown)
    if not _is_coco_path(settings) and _same_path(folder, in_dir):
        raise ValueError("refusing to write the copies' labels into %s: it is IN_DIR, where "
                         "they would be taken for inputs" % shown)
    # With -r both trees are mirrored: where one lies in the other, a copy's label file (an
    # input's stem, "_", an angle) can have the path of a later input's labels, read or not.
    if settings.recursive and not _is_coco_path(settings):
        from _swivel_command.datasets import path_below
        if path_below(folder, settings.labels) is not None or \
                path_below(settings.labels, folder) is not None:
            raise ValueError("refusing to write the copies' labels into %s: it and LABELS %r "
                             "lie one in the other's tree, where a copy's labels could "
                             "replace an input's" % (shown, settings.labels))
    return True


def _is_coco_path(settings):
    """Whether LABELS is COCO's one file, as the set-up found it or, before, as it reads."""
    if settings.label_format is not None:
        return settings.label_format == "coco"
    chosen = settings.labels_format
    return chosen == "coco" or (chosen is None and settings.labels.lower().endswith(".json"))


def _same_path(first, second):
    if _is_url(first) or _is_url(second):
        return first.rstrip("/") == second.rstrip("/")
    return os.path.realpath(first) == os.path.realpath(second)


def _keypoint_shape(folder):
    """The `kpt_shape` of the Ultralytics data set LABELS belongs to: from a YAML file in
    LABELS, its parent or the parent's parent (a data set's labels/train), or None."""
    from _swivel_command.labels import yolo
    if _is_url(folder):
        return None
    here = os.path.abspath(folder)
    for _ in range(3):
        for name in sorted(os.listdir(here)) if os.path.isdir(here) else ():
            if name.lower().endswith((".yaml", ".yml")):
                with open(_join(here, name), "rb") as source:
                    found = yolo.keypoint_shape(source.read().decode("utf-8", "replace"))
                if found is not None:
                    return found
        here = os.path.dirname(here)
    return None


def skip_reason(settings, in_file, stem, ext):
    """Why --skip-unreadable leaves the input untouched for its labels, or None."""
    refused = refusal(settings, in_file, stem, ext)
    return None if refused is None else "its labels: %s" % refused


class EntryLabels(object):
    """One input's objects as its format reads them, with the input's size."""

    def __init__(self, width, height, objects):
        self.width = width
        self.height = height
        self.objects = objects


def read(settings, stem, ext, in_file, image):
    """The labels of the input `stem` + `ext` read into `image`: its YOLO or VOC file parsed
    (a LabelError naming file and line when it is malformed), or its COCO entry checked
    against the image's size. With --skip-unreadable, a LabelError's message in its place:
    why the input is left untouched."""
    try:
        return _read(settings, stem + ext, in_file, image)
    except LabelError as error:
        if not settings.skip_unreadable:
            raise
        return "its labels: %s" % error


def _read(settings, entry, in_file, image):
    height, width = image.shape[:2]
    stem = os.path.splitext(entry)[0]
    if settings.label_format == "coco":
        image_entry = _coco_image(settings, entry)
        if (image_entry["width"], image_entry["height"]) != (width, height):
            raise LabelError(settings.labels, None, "%r is %s x %s pixels in the labels and "
                             "%d x %d as read from %r (width x height)"
                             % (image_entry["file_name"], image_entry["width"],
                                image_entry["height"], width, height, in_file))
        return EntryLabels(width, height, None)
    path = label_file(settings, stem)
    if settings.label_format == "yolo":
        from _swivel_command.labels import yolo
        data = _read_bytes(path) if _exists(path) else b""
        objects = yolo.read(_text(data, path), path, width, height, settings.keypoint_shape)
        return EntryLabels(width, height, objects)
    from _swivel_command.labels import voc
    annotation = voc.read(_read_bytes(path), path)
    size = voc.size_of(annotation)
    if size is not None and size != (width, height):
        raise LabelError(path, None, "its <size> is %d x %d and the image %r %d x %d (width x "
                         "height)" % (size + (in_file, width, height)))
    return EntryLabels(width, height, annotation)


def copy_label_name(settings, out_name):
    """The name of a YOLO or VOC copy's label file, under the labels' folder."""
    return os.path.splitext(out_name)[0] + EXTENSIONS[settings.label_format]


def _copy_matrix(settings, rotation_matrix, width, height, angle):
    """The matrix of the copy at `angle` of a `width` x `height` input (None: the hand-over,
    the input itself)."""
    if angle is None:
        return [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]
    from _swivel_command.geometry import copy_geometry
    return copy_geometry(settings, rotation_matrix, width, height, angle)[0]


def _copy_file(settings, rotation_matrix, labels, out_name, angle):
    """The bytes of the YOLO or VOC file of the copy `out_name` at `angle`."""
    width, height = labels.width, labels.height
    matrix = _copy_matrix(settings, rotation_matrix, width, height, angle)
    if settings.label_format == "yolo":
        from _swivel_command.labels import yolo
        return yolo.copy_lines(labels.objects, matrix, width, height).encode("utf-8")
    from _swivel_command.labels import voc
    return voc.copy_document(labels.objects, matrix, width, height, os.path.basename(out_name))


def write_copy(settings, rotation_matrix, labels, out_dir, out_name, angle):
    """The YOLO or VOC file of the copy `out_name` (its path under OUT_DIR) at `angle` (None
    for the hand-over, the input itself), written whole."""
    if settings.label_format == "coco":
        return True
    path = _join(output_location(settings, out_dir), copy_label_name(settings, out_name))
    _write_whole(path, _copy_file(settings, rotation_matrix, labels, out_name, angle))
    return True


def sample_fields(settings, rotation_matrix, labels, stem, ext, out_name, angle):
    """With --shards, what the copy `out_name` at `angle` of the input `stem` + `ext` adds to
    its sample's metadata: {"labels": ...}, in the format's own terms. YOLO and VOC, the text
    of the file the copy gets without --shards (its lines; its XML document); COCO, the list
    of the copy's annotations as the copies' document lists them, without their ids (the
    sample is the image; the category ids are LABELS' own)."""
    if settings.label_format != "coco":
        data = _copy_file(settings, rotation_matrix, labels, out_name, angle)
        return {"labels": data.decode("utf-8")}
    from _swivel_command.labels import coco
    image = _coco_image(settings, stem + ext)
    width, height = image["width"], image["height"]
    matrix = _copy_matrix(settings, rotation_matrix, width, height, angle)
    return {"labels": coco.copy_annotations(data_set(settings), image, matrix, width, height)}


def document(settings):
    """COCO: the copies' document (`coco.Copies`) that the command fills as each entry ends;
    None for YOLO and VOC, whose files the copies' writers write."""
    if settings.label_format != "coco" or settings.shards is not None:
        return None
    from _swivel_command.labels import coco
    return coco.Copies(data_set(settings))


def add_entry(settings, rotation_matrix, copies, entry, made):
    """The copies of the input `entry` (its path under IN_DIR) added to the document `copies`,
    in the command as the entry ends: `made` lists [(out_name, angle or None for the
    hand-over), ...]. The input's size is its document's, which its read checked."""
    image = _coco_image(settings, entry)
    width, height = image["width"], image["height"]
    for out_name, angle in made:
        matrix = _copy_matrix(settings, rotation_matrix, width, height, angle)
        copies.add(image, _document_name(out_name), matrix, width, height)
    return True


def finish(settings, out_dir, copies):
    """COCO, at the end of the run in the command: the copies' document written whole."""
    if copies is not None and not settings.dry_run:
        _write_whole(output_location(settings, out_dir), copies.document())
    return True


def plan(settings, out_dir, stem, ext, names):
    """The end of a dry run's line for the input `stem` + `ext`: its labels and where its
    copies' labels go (`names`, the copies' names, the hand-over's first in place)."""
    entry = stem + ext
    folder = output_location(settings, out_dir)
    # With --shards the labels go into the samples, which the shards' lines name.
    if settings.label_format == "coco":
        image = _coco_image(settings, entry)
        return ", labels %s image %s%s" % (
            settings.labels, "(none)" if image is None else image.get("id"),
            "" if settings.shards is not None else " -> " + folder)
    if settings.shards is not None:
        return ", labels %s" % label_file(settings, stem)
    return ", labels %s -> %s" % (label_file(settings, stem), " ".join(
        _join(folder, copy_label_name(settings, name)) for name in names))


def copy_files(settings, out_dir, names):
    """The label files of the copies `names` that a resumed run must find (YOLO, VOC)."""
    if settings.label_format == "coco" or settings.shards is not None:
        return []
    folder = output_location(settings, out_dir)
    return [_join(folder, copy_label_name(settings, name)) for name in names]


def make_folders(settings, out_dir, folders):
    """The labels' output folder (for COCO, the document's folder) made with its parents,
    and a tree's folders under it (YOLO, VOC); none with --shards."""
    if settings.shards is not None:
        return True
    location = output_location(settings, out_dir)
    folder = os.path.dirname(location) if settings.label_format == "coco" else location
    if _is_url(folder):
        from _swivel_command.store import make_directory
        return make_directory(folder)
    if folder and not os.path.isdir(folder):
        os.makedirs(folder)
    if folders and settings.label_format != "coco":
        from _swivel_command.datasets import make_folders as make_tree
        make_tree(folder, folders)
    return True
