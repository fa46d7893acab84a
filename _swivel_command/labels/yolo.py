"""YOLO label files, installed as `_swivel_command.labels.yolo`: one text file per image,
one object per line, its coordinates normalised by the image's width and height (continuous,
the pixel's corner at 0):

    class cx cy w h                      a box (5 numbers)
    class x1 y1 x2 y2 x3 y3 ...          a polygon (7 numbers or more, an odd count)
    class cx cy w h px py [v] ...        a box with keypoints, of the data set's `kpt_shape`

A box and a polygon are told apart by their count; keypoints, whose lines may count as many
numbers as a polygon's, need the data set's keypoint shape (`kpt_shape: [K, D]` in its YAML),
which the caller passes. An empty file (or none) is an image without objects.
"""

from __future__ import absolute_import, division

import re

from _swivel_command.labels import shapes
from _swivel_command.labels.errors import LabelError, number

# kpt_shape: [17, 3] in an Ultralytics data set's YAML.
_KEYPOINT_SHAPE = re.compile(r"^\s*kpt_shape\s*:\s*\[\s*(\d+)\s*,\s*([23])\s*\]", re.M)


def keypoint_shape(yaml_text):
    """(count, dimensions) of `kpt_shape` in a data set's YAML text, or None."""
    found = _KEYPOINT_SHAPE.search(yaml_text)
    return (int(found.group(1)), int(found.group(2))) if found else None


class Object(object):
    """One line: its class (as written), and in pixels its box, polygon and keypoints."""

    def __init__(self, label, box=None, polygon=None, keypoints=None):
        self.label = label
        self.box = box
        self.polygon = polygon
        self.keypoints = keypoints


def _class(text, name, line):
    if not re.match(r"^\d+$", text):
        raise LabelError(name, line, "a YOLO line starts with its class, a whole number of 0 or "
                                     "more, not %r" % text)
    return text


def _box(values, width, height):
    cx, cy, w, h = values
    return ((cx - w / 2) * width, (cy - h / 2) * height, (cx + w / 2) * width,
            (cy + h / 2) * height)


def read(text, name, width, height, keypoints=None):
    """The objects of the file `name` holding `text`, for an image of `width` x `height`;
    `keypoints` is the data set's (count, dimensions), or None."""
    objects = []
    for line, content in enumerate(text.splitlines(), 1):
        fields = content.split()
        if not fields:
            continue
        if len(fields) < 5:
            raise LabelError(name, line, "a YOLO line has 5 numbers or more, not %d"
                             % len(fields))
        label = _class(fields[0], name, line)
        values = [number(field, name, line, "a YOLO coordinate") for field in fields[1:]]
        if keypoints is not None:
            expected = 5 + keypoints[0] * keypoints[1]
            if len(fields) != expected:
                raise LabelError(name, line, "a YOLO line of this data set (kpt_shape [%d, %d]) "
                                 "has %d numbers, not %d" % (keypoints + (expected, len(fields))))
            step = keypoints[1]
            points = []
            for k in range(4, len(values), step):
                v = int(values[k + 2]) if step == 3 else None
                points.append((values[k] * width, values[k + 1] * height, v))
            objects.append(Object(label, box=_box(values[:4], width, height), keypoints=points))
        elif len(fields) == 5:
            objects.append(Object(label, box=_box(values, width, height)))
        elif len(fields) % 2 == 1:
            polygon = [(values[k] * width, values[k + 1] * height)
                       for k in range(0, len(values), 2)]
            objects.append(Object(label, polygon=polygon))
        else:
            raise LabelError(name, line, "a YOLO line has 5 numbers (a box) or an odd count of 7 "
                             "or more (a polygon), not %d; for keypoints, give the data set's "
                             "kpt_shape in its YAML" % len(fields))
    return objects


def _text(value):
    text = "%.6f" % value
    return "0.000000" if text == "-0.000000" else text


def copy_lines(objects, matrix, width, height):
    """The file of the objects on a copy of `width` x `height` under `matrix`, normalised to
    the copy's size; an object left wholly outside the copy is dropped."""
    lines = []
    for item in objects:
        polygons = [item.polygon] if item.polygon is not None else ()
        turned = shapes.turned(matrix, width, height, box=item.box, polygons=polygons)
        if turned is None:
            continue
        if item.polygon is not None:
            numbers = []
            for polygon in turned.polygons:
                for x, y in polygon:
                    numbers += [x / width, y / height]
        else:
            x0, y0, x1, y1 = turned.box
            numbers = [(x0 + x1) / 2 / width, (y0 + y1) / 2 / height, (x1 - x0) / width,
                       (y1 - y0) / height]
        words = [item.label] + [_text(value) for value in numbers]
        if item.keypoints is not None:
            for x, y, v in shapes.turned_keypoints(matrix, width, height, item.keypoints):
                words += [_text(x / width), _text(y / height)]
                if v is not None:
                    words.append("%d" % v)
        lines.append(" ".join(words) + "\n")
    return "".join(lines)
