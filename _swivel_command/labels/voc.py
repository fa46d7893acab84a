"""Pascal VOC annotation files, installed as `_swivel_command.labels.voc`: one XML file per
image, its `size` and one `object` per object, each with a `bndbox` of 1-based pixel indices,
both ends included (xmin 1 is the first column; a box of one pixel has xmin == xmax). In
continuous coordinates (the pixel's corner at 0) that box is [xmin - 1, xmax].

A copy's file is the input's, every element kept, with the copy's `filename` and `size`, each
box turned, and the objects left wholly outside the copy removed.
"""

from __future__ import absolute_import, division

import xml.etree.ElementTree as ElementTree
from xml.parsers import expat

from _swivel_command.labels import shapes
from _swivel_command.labels.errors import LabelError, number

_BOX_FIELDS = ("xmin", "ymin", "xmax", "ymax")


class Annotation(object):
    """A parsed file: its tree, and each object element with its continuous box."""

    def __init__(self, root, objects):
        self.root = root
        self.objects = objects  # [(element, (x0, y0, x1, y1))]


def _tree(data, name):
    """The document's elements, with the line each starts on (ElementTree keeps none)."""
    parser = expat.ParserCreate()
    stack, lines, top = [], {}, []

    def start(tag, attributes):
        element = ElementTree.Element(tag, attributes)
        if stack:
            stack[-1].append(element)
        else:
            top.append(element)
        lines[element] = parser.CurrentLineNumber
        stack.append(element)

    def end(tag):
        stack.pop()

    def characters(text):
        element = stack[-1]
        if len(element):
            element[-1].tail = (element[-1].tail or "") + text
        else:
            element.text = (element.text or "") + text

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = characters
    try:
        parser.Parse(data, True)
    except expat.ExpatError as error:
        raise LabelError(name, error.lineno, "not well-formed XML (%s)"
                         % expat.ErrorString(error.code))
    return top[0], lines


def _child_number(element, tag, name, lines):
    child = element.find(tag)
    if child is None:
        raise LabelError(name, lines[element], "a VOC <%s> has no <%s>" % (element.tag, tag))
    return number((child.text or "").strip(), name, lines[child], "<%s>" % tag)


def read(data, name):
    """The annotation of the file `name` holding the bytes `data`."""
    root, lines = _tree(data, name)
    if root.tag != "annotation":
        raise LabelError(name, lines[root], "a VOC file's root is <annotation>, not <%s>"
                         % root.tag)
    objects = []
    for element in root.findall("object"):
        box = element.find("bndbox")
        if box is None:
            raise LabelError(name, lines[element], "a VOC <object> has no <bndbox>")
        xmin, ymin, xmax, ymax = [_child_number(box, tag, name, lines) for tag in _BOX_FIELDS]
        if xmax < xmin or ymax < ymin:
            raise LabelError(name, lines[box], "a VOC <bndbox> has xmin <= xmax and ymin <= "
                             "ymax, not %g..%g, %g..%g" % (xmin, xmax, ymin, ymax))
        objects.append((element, (xmin - 1, ymin - 1, xmax, ymax)))
    return Annotation(root, objects)


def size_of(annotation):
    """(width, height) of the file's `size`, or None where it has none."""
    size = annotation.root.find("size")
    if size is None:
        return None
    try:
        return int(size.findtext("width")), int(size.findtext("height"))
    except (TypeError, ValueError):
        return None


def _set(parent, tag, text):
    child = parent.find(tag)
    if child is None:
        child = ElementTree.SubElement(parent, tag)
    child.text = text


def _index(value, low, high):
    # Continuous edges come out of a turn a few units in the last place off a whole number:
    # the nearest whole number, within the copy.
    return "%d" % min(high, max(low, int(round(value))))


def copy_document(annotation, matrix, width, height, file_name):
    """The bytes of the copy's file: a copy of the input's tree with the copy's file name and
    size and each box turned, an object left wholly outside removed."""
    root = ElementTree.fromstring(ElementTree.tostring(annotation.root))
    _set(root, "filename", file_name)
    size = root.find("size")
    if size is None:
        size = ElementTree.SubElement(root, "size")
    _set(size, "width", "%d" % width)
    _set(size, "height", "%d" % height)
    for element, (_, box) in zip(root.findall("object"), annotation.objects):
        turned = shapes.turned(matrix, width, height, box=box)
        if turned is None:
            root.remove(element)
            continue
        x0, y0, x1, y1 = turned.box
        bndbox = element.find("bndbox")
        _set(bndbox, "xmin", _index(x0 + 1, 1, width))
        _set(bndbox, "ymin", _index(y0 + 1, 1, height))
        _set(bndbox, "xmax", _index(x1, 1, width))
        _set(bndbox, "ymax", _index(y1, 1, height))
    return ElementTree.tostring(root, encoding="utf-8")
