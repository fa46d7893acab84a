"""COCO annotation files, installed as `_swivel_command.labels.coco`: one JSON document with
`images` (file_name, width, height, id), `annotations` (image_id, category_id, bbox [x, y, w,
h], segmentation as polygons [[x1, y1, ...], ...] or RLE {size, counts}, keypoints [x, y, v,
...], area) and `categories`, in continuous coordinates (the pixel's corner at 0).

A copy's annotation keeps every field of its object but its id and image, with:
- `bbox` tight round what is left of the object within the copy: its turned polygons, its
  turned mask for RLE, else its turned box's corners, clipped to the copy;
- `segmentation` turned and clipped (polygons), or the mask turned by nearest neighbours and
  encoded again (RLE, by pycocotools);
- `keypoints` turned, a keypoint outside the copy becoming 0, 0, 0, and `num_keypoints` the
  count of those labelled;
- `area` the area of the turned, clipped polygons, the pixel count of the turned mask, or for
  an object of a box alone its area scaled by the turn (the matrix's determinant) and by the
  share of its turned box left within the copy.
An object left wholly outside the copy is dropped.
"""

from __future__ import absolute_import, division

import json
import re
from collections import OrderedDict

from _swivel_command.labels import shapes
from _swivel_command.labels.errors import LabelError

class DataSet(object):
    """A parsed document: its top-level fields in order, its images by file name and each
    image's annotations by the image's id, in the document's order."""

    def __init__(self, document, images, annotations):
        self.document = document
        self.images = images
        self.annotations = annotations


def _parsed(text, name):
    try:
        return json.loads(text, object_pairs_hook=OrderedDict)
    except ValueError as error:
        line = getattr(error, "lineno", None)
        message = getattr(error, "msg", None) or str(error)
        if line is None:  # 2.7's decoder keeps the line in its message only
            found = re.search(r"line (\d+) column", message)
            line = int(found.group(1)) if found else None
        raise LabelError(name, line, "not a JSON document (%s)" % message)


def _numbers(value, count=None):
    return (isinstance(value, list) and (count is None or len(value) == count) and
            all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in value))


def _check_annotation(annotation, index, name):
    where = "annotation %d (id %s)" % (index, annotation.get("id"))
    if not _numbers(annotation.get("bbox"), 4) and "segmentation" not in annotation:
        raise LabelError(name, None, "%s has no bbox of 4 numbers and no segmentation" % where)
    segmentation = annotation.get("segmentation")
    if isinstance(segmentation, list):
        for polygon in segmentation:
            if not _numbers(polygon) or len(polygon) % 2:
                raise LabelError(name, None, "%s: a polygon is a list of x, y numbers" % where)
    elif isinstance(segmentation, dict):
        if not _numbers(segmentation.get("size"), 2) or "counts" not in segmentation:
            raise LabelError(name, None, "%s: an RLE segmentation has a size [h, w] and counts"
                             % where)
    elif segmentation is not None:
        raise LabelError(name, None, "%s: a segmentation is a list of polygons or an RLE"
                         % where)
    keypoints = annotation.get("keypoints")
    if keypoints is not None and (not _numbers(keypoints) or len(keypoints) % 3):
        raise LabelError(name, None, "%s: keypoints are x, y, v numbers" % where)


def read(text, name):
    """The data set of the document `name` holding `text`."""
    document = _parsed(text, name)
    if not isinstance(document, dict) or not isinstance(document.get("images"), list) or \
            not isinstance(document.get("annotations"), list):
        raise LabelError(name, None, "a COCO document has lists of images and annotations")
    images = OrderedDict()
    for index, image in enumerate(document["images"]):
        if not isinstance(image, dict) or "id" not in image or \
                not isinstance(image.get("file_name"), type(u"")) or \
                not _numbers([image.get("width"), image.get("height")]):
            raise LabelError(name, None, "image %d has an id, a file_name, a width and a height"
                             % index)
        images[image["file_name"]] = image
    annotations = {}
    for index, annotation in enumerate(document["annotations"]):
        if not isinstance(annotation, dict) or "image_id" not in annotation:
            raise LabelError(name, None, "annotation %d has an image_id" % index)
        _check_annotation(annotation, index, name)
        annotations.setdefault(annotation["image_id"], []).append(annotation)
    return DataSet(document, images, annotations)


def _pairs(flat):
    return [(flat[k], flat[k + 1]) for k in range(0, len(flat), 2)]


def _box_of(box):
    x, y, w, h = box
    return (x, y, x + w, y + h)


def _rle_copy(segmentation, matrix, width, height):
    """(rle, bbox, area) of the mask turned by nearest neighbours onto the copy."""
    try:
        import cv2
        import numpy as np
        from pycocotools import mask as coco_mask
    except ImportError as error:
        raise ImportError("COCO RLE segmentations are turned with pycocotools, which is not "
                          "installed (%s): pip install pycocotools, on Python 3" % error)
    rows, columns = segmentation["size"]
    rle = segmentation
    if isinstance(segmentation["counts"], list):
        rle = coco_mask.frPyObjects(segmentation, rows, columns)
    else:
        rle = dict(segmentation)
        if not isinstance(rle["counts"], bytes):
            rle["counts"] = rle["counts"].encode("ascii")
    mask = coco_mask.decode(rle)
    turned = cv2.warpAffine(mask, np.asarray(matrix, dtype=np.float64), (width, height),
                            flags=cv2.INTER_NEAREST, borderMode=cv2.BORDER_CONSTANT,
                            borderValue=0)
    encoded = coco_mask.encode(np.asfortranarray(turned.astype(np.uint8)))
    area = float(coco_mask.area(encoded))
    box = [float(v) for v in coco_mask.toBbox(encoded)]
    counts = encoded["counts"]
    result = OrderedDict([("size", [height, width]),
                          ("counts", counts.decode("ascii") if isinstance(counts, bytes)
                           else counts)])
    return result, box, area


def _number(value):
    """A coordinate's JSON text, to a thousandth of a pixel: the geometry's own error is far
    below, and the file stays the size of its input."""
    return "%.3f" % value


def _numbers_text(values):
    return "[" + ",".join(["%.3f" % value for value in values]) + "]"


# The fields of a copy's annotation that its copy sets; every other field is the input's.
_SET = ("id", "image_id", "bbox", "segmentation", "area", "keypoints", "num_keypoints")


class _Annotation(object):
    """An input annotation read once, whatever the number of its copies: its shapes, and its
    JSON text in pieces, the fields it keeps encoded already and a name for each that a copy
    sets, in the input's order (those it lacks after)."""

    def __init__(self, annotation):
        self.annotation = annotation
        segmentation = annotation.get("segmentation")
        self.rle = segmentation if isinstance(segmentation, dict) else None
        self.polygons = [] if self.rle is not None else [
            _pairs(polygon) for polygon in segmentation or ()]
        bbox = annotation.get("bbox")
        self.box = _box_of(bbox) if _numbers(bbox, 4) else None
        keypoints = annotation.get("keypoints")
        self.keypoints = None if keypoints is None else [
            (keypoints[k], keypoints[k + 1], keypoints[k + 2])
            for k in range(0, len(keypoints), 3)]
        shaped = self.rle is not None or bool(self.polygons)
        wanted = ["id", "image_id", "bbox"]
        if shaped:
            wanted += ["segmentation", "area"]
        elif "area" in annotation:
            wanted.append("area")
        if self.keypoints is not None:
            wanted += ["keypoints", "num_keypoints"]
        keys = list(annotation) + [key for key in wanted if key not in annotation]
        self.pieces = [key if key in wanted else _json(key) + ":" + _json(annotation[key])
                       for key in keys if key in wanted or key not in _SET]
        self.set_keys = set(wanted)

    def copy_text(self, number, image_id, matrix, width, height):
        """The JSON text of the annotation on a copy of `width` x `height` under `matrix`
        (2 x 3, pixel centres), as annotation `number` of image `image_id`; None when
        nothing of it is left within."""
        values = {"id": "%d" % number, "image_id": "%d" % image_id}
        if self.rle is not None:
            rle, box, area = _rle_copy(self.rle, matrix, width, height)
            if area == 0:
                return None
            values["segmentation"] = _json(rle)
            values["bbox"] = _numbers_text(box)
            values["area"] = _number(area)
        else:
            turned = shapes.turned(matrix, width, height, box=self.box, polygons=self.polygons)
            if turned is None:
                return None
            x0, y0, x1, y1 = turned.box
            values["bbox"] = _numbers_text((x0, y0, x1 - x0, y1 - y0))
            if self.polygons:
                values["segmentation"] = "[" + ",".join(
                    [_numbers_text([v for point in polygon for v in point])
                     for polygon in turned.polygons]) + "]"
                values["area"] = _number(sum(shapes.area(p) for p in turned.polygons))
            elif "area" in self.set_keys:
                values["area"] = _number(self.annotation["area"] *
                                         shapes.determinant(matrix) * turned.visible)
        if self.keypoints is not None:
            moved = shapes.turned_keypoints(matrix, width, height, self.keypoints)
            values["keypoints"] = "[" + ",".join(
                ["%s,%s,%d" % (_number(x), _number(y), v) for x, y, v in moved]) + "]"
            values["num_keypoints"] = "%d" % sum(1 for _, _, v in moved if v)
        return "{" + ",".join([piece if piece not in values else
                               '"%s":%s' % (piece, values[piece]) for piece in self.pieces]) + "}"


# One encoder for every item: json.dumps with arguments of its own makes a new one per call.
_json = json.JSONEncoder(ensure_ascii=True, separators=(",", ":")).encode


class Copies(object):
    """The copies' document, built in the listing's order: every copy an image with new ids
    from 1, every annotation with new ids from 1. Each is kept as its JSON text as it comes,
    so that the document at the end is a join, not one long encoding."""

    def __init__(self, data_set):
        self.data_set = data_set
        self.images = []       # each image's JSON text
        self.annotations = []  # each annotation's JSON text
        self._read = {}        # an input annotation's id() -> its _Annotation

    def add(self, image, file_name, matrix, width, height):
        """The copy named `file_name` (its path under OUT_DIR) of the input `image` (its
        entry in the input document)."""
        image_id = len(self.images) + 1
        entry = OrderedDict([("id", image_id), ("file_name", file_name), ("width", width),
                             ("height", height)])
        if "license" in image:
            entry["license"] = image["license"]
        self.images.append(_json(entry))
        for read in self._annotations_of(image):
            text = read.copy_text(len(self.annotations) + 1, image_id, matrix, width, height)
            if text is not None:
                self.annotations.append(text)

    def _annotations_of(self, image):
        """The input annotations of `image`, each read once however many its copies."""
        found = []
        for annotation in self.data_set.annotations.get(image["id"], ()):
            read = self._read.get(id(annotation))
            if read is None:
                read = self._read[id(annotation)] = _Annotation(annotation)
            found.append(read)
        return found

    def annotations_of_copy(self, image, matrix, width, height):
        """The annotations of a copy of the input `image` under `matrix`, as `add` would list
        them but without their ids: dicts in the document's order of fields."""
        found = []
        for read in self._annotations_of(image):
            text = read.copy_text(0, 0, matrix, width, height)
            if text is not None:
                turned = json.loads(text, object_pairs_hook=OrderedDict)
                del turned["id"], turned["image_id"]
                found.append(turned)
        return found

    def document(self):
        """The document's bytes: the input's top-level fields in its order (info, licenses,
        categories, ...), with the copies' images and annotations; the bytes json.dumps gives
        the whole with the same separators."""
        fields = []
        for key, value in self.data_set.document.items():
            if key not in ("images", "annotations"):
                fields.append(_json(key) + ":" + _json(value))
            else:
                items = self.images if key == "images" else self.annotations
                fields.append(_json(key) + ":[" + ",".join(items) + "]")
        return ("{" + ",".join(fields) + "}").encode("ascii")


# A process's copies of a COCO LABELS for the shards' samples, with each input annotation read
# once: (data set, Copies).
_sampled = [None]


def copy_annotations(data_set, image, matrix, width, height):
    """The annotations of a copy of the input `image` (an entry of `data_set`) under `matrix`,
    without ids: what a shard's sample holds of it."""
    if _sampled[0] is None or _sampled[0][0] is not data_set:
        _sampled[0] = (data_set, Copies(data_set))
    return _sampled[0][1].annotations_of_copy(image, matrix, width, height)
