"""The label formats on their own: COCO, YOLO and Pascal VOC read, every object moved by a
copy's matrix in its format's convention, clipped and dropped, written back; and the errors
that name a malformed file's line."""

from __future__ import absolute_import, division, print_function

import json

import numpy as np
import pytest

import swivel
from _swivel_command.geometry import copy_geometry, letterboxed
from _swivel_command.labels import coco, shapes, voc, yolo
from _swivel_command.labels.errors import LabelError
from support.hosts import PY2

IDENTITY = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]


def turn(shape, angle, fit="expand"):
    matrix, size = swivel.rotation_matrix(shape, angle, fit=fit)
    return matrix.tolist(), size


# A half turn of a 10 x 6 image: the pixel of centre (x, y) goes to (9 - x, 5 - y), so a
# continuous box [x0, x1] goes to [10 - x1, 10 - x0].
def test_a_half_turn_mirrors_a_box_in_continuous_coordinates():
    matrix, (height, width) = turn((6, 10), 180)
    moved = shapes.turned(matrix, width, height, box=(1, 2, 4, 3))
    assert np.allclose(moved.box, (6, 3, 9, 4)) and moved.visible == pytest.approx(1)


@pytest.mark.parametrize("box, expected", [
    ((2, 2, 5, 5), (2, 2, 5, 5)),        # wholly within
    ((-3, 1, 2, 4), (0, 1, 2, 4)),       # clipped at the left edge
    ((8, 5, 14, 9), (8, 5, 10, 6)),      # clipped at the far corner
    ((11, 1, 13, 4), None),              # wholly outside: dropped
])
def test_boxes_are_clipped_to_the_copy_and_dropped_outside(box, expected):
    moved = shapes.turned(IDENTITY, 10, 6, box=box)
    assert (moved is None) == (expected is None)
    if expected is not None:
        assert np.allclose(moved.box, expected)


def test_a_polygon_gives_a_box_tighter_than_its_box_s_corners():
    # A diamond inscribed in the box (0, 0)-(4, 4), turned by 45 degrees: a square of side
    # 2 sqrt 2, where the box's own corners would span 4 sqrt 2.
    diamond = [(2, 0), (4, 2), (2, 4), (0, 2)]
    matrix, (height, width) = turn((40, 40), 45, fit="same")
    shift = [[1, 0, 18], [0, 1, 18]]  # the diamond at the centre of the image
    placed = shapes.moved(shift, diamond)
    tight = shapes.turned(matrix, width, height, polygons=[placed])
    loose = shapes.turned(matrix, width, height, box=shapes.bounds(placed))
    assert tight.box[2] - tight.box[0] == pytest.approx(2 * 2 ** 0.5)
    assert loose.box[2] - loose.box[0] == pytest.approx(4 * 2 ** 0.5)


def test_keypoints_outside_the_copy_lose_their_visibility():
    moved = shapes.turned_keypoints(IDENTITY, 10, 6, [(1, 1, 2), (12, 1, 2), (3, 3, 0),
                                                      (11, 2, None), (0, 0, None)])
    assert moved == [(1, 1, 2), (0, 0, 0), (0, 0, 0), (0, 0, None), (0, 0, None)]


def test_the_letterbox_follows_boxfit_s_placement():
    # 90 degrees of a 20 x 10 image: a 10 x 20 canvas letterboxed into 20 x 10 at half size,
    # 5 x 10 at left 7 (boxfit.placement, whose whole offset leaves the content half a pixel
    # left of the centre).
    matrix, size = swivel.rotation_matrix((10, 20), 90)
    composed, size = letterboxed(matrix, size, 20, 10)
    assert size == (10, 20)
    assert np.allclose(np.dot(composed, [9.5, 4.5, 1]), [9, 4.5])
    corner = shapes.moved(composed, [(0, 0)])[0]  # the input's top-left corner
    assert np.allclose(corner, (7, 10))


YOLO_LINES = ("0 0.25 0.5 0.2 0.4\n"                    # a box
              "3 0.1 0.1 0.3 0.1 0.3 0.3 0.1 0.3\n")    # a polygon, a square


def test_yolo_boxes_and_polygons_turn_normalised_to_the_copy():
    objects = yolo.read(YOLO_LINES, "cat.txt", 20, 10)
    matrix, (height, width) = turn((10, 20), 180)
    lines = yolo.copy_lines(objects, matrix, width, height).splitlines()
    assert lines[0] == "0 0.750000 0.500000 0.200000 0.400000"
    square = [float(v) for v in lines[1].split()[1:]]
    assert lines[1].split()[0] == "3"
    assert np.allclose(sorted(square[0::2]), [0.7, 0.7, 0.9, 0.9])
    assert np.allclose(sorted(square[1::2]), [0.7, 0.7, 0.9, 0.9])


def test_yolo_keypoints_follow_the_data_set_s_shape():
    assert yolo.keypoint_shape("path: x\nkpt_shape: [2, 3]\nnames:\n  0: person\n") == (2, 3)
    objects = yolo.read("0 0.5 0.5 0.5 0.5 0.25 0.25 2 0.9 0.5 1\n", "p.txt", 20, 10, (2, 3))
    matrix, (height, width) = turn((10, 20), 90)
    (line,) = yolo.copy_lines(objects, matrix, width, height).splitlines()
    values = line.split()
    # A quarter turn counter-clockwise: (x, y) of a 20 x 10 image goes to (y, 20 - x).
    assert values[5:8] == ["0.250000", "0.750000", "2"]
    assert values[8:11] == ["0.500000", "0.100000", "1"]


@pytest.mark.parametrize("text, keypoints, message", [
    ("0 0.5 0.5 0.2 0.2\n1 0.5 0.5\n", None, "cat.txt:2: a YOLO line has 5 numbers or more, "
                                             "not 3"),
    ("x 0.5 0.5 0.2 0.2\n", None, "cat.txt:1: a YOLO line starts with its class, a whole "
                                  "number of 0 or more, not 'x'"),
    ("\n0 0.5 0.5 0.2 nan\n", None, "cat.txt:2: a YOLO coordinate must be a number, not 'nan'"),
    ("0 0.5 0.5 0.2 0.2 0.1\n", None, "cat.txt:1: a YOLO line has 5 numbers (a box) or an odd "
                                      "count of 7 or more (a polygon), not 6; for keypoints, "
                                      "give the data set's kpt_shape in its YAML"),
    ("0 0.5 0.5 0.2 0.2\n", (1, 3), "cat.txt:1: a YOLO line of this data set (kpt_shape "
                                    "[1, 3]) has 8 numbers, not 5"),
])
def test_a_malformed_yolo_line_is_named_by_file_and_line(text, keypoints, message):
    with pytest.raises(LabelError) as caught:
        yolo.read(text, "cat.txt", 20, 10, keypoints)
    assert str(caught.value) == message


VOC_FILE = b"""<annotation>
  <filename>cat.jpg</filename>
  <size><width>20</width><height>10</height><depth>3</depth></size>
  <object><name>cat</name><difficult>0</difficult>
    <bndbox><xmin>1</xmin><ymin>1</ymin><xmax>5</xmax><ymax>4</ymax></bndbox></object>
  <object><name>dog</name>
    <bndbox><xmin>18</xmin><ymin>8</ymin><xmax>20</xmax><ymax>10</ymax></bndbox></object>
</annotation>
"""


def test_voc_boxes_are_one_based_and_inclusive():
    annotation = voc.read(VOC_FILE, "cat.xml")
    assert voc.size_of(annotation) == (20, 10)
    # A half turn: the pixels 1..5 of 20 become 16..20.
    matrix, (height, width) = turn((10, 20), 180)
    document = voc.copy_document(annotation, matrix, width, height, "cat_180.jpg")
    from xml.etree import ElementTree
    root = ElementTree.fromstring(document)
    assert root.findtext("filename") == "cat_180.jpg"
    boxes = [[int(o.findtext("bndbox/" + t)) for t in ("xmin", "ymin", "xmax", "ymax")]
             for o in root.findall("object")]
    assert boxes == [[16, 7, 20, 10], [1, 1, 3, 3]]
    assert root.find("object").findtext("difficult") == "0"  # every other element kept


def test_a_voc_object_turned_out_of_the_copy_is_removed():
    # fit=same on 20 x 10, a quarter turn: the corners' boxes go above and below the copy.
    annotation = voc.read(VOC_FILE, "cat.xml")
    matrix, (height, width) = turn((10, 20), 90, fit="same")
    from xml.etree import ElementTree
    root = ElementTree.fromstring(voc.copy_document(annotation, matrix, width, height, "c.jpg"))
    assert root.findall("object") == [] and root.findtext("size/width") == "20"


@pytest.mark.parametrize("data, message", [
    (b"<annotation>\n<object>\n</annotation>", "cat.xml:3: not well-formed XML (mismatched tag)"),
    (b"<annotation>\n  <object><name>x</name></object>\n</annotation>",
     "cat.xml:2: a VOC <object> has no <bndbox>"),
    (b"<annotation>\n<object><bndbox>\n<xmin>a</xmin><ymin>1</ymin><xmax>2</xmax><ymax>2</ymax>"
     b"</bndbox></object></annotation>", "cat.xml:3: <xmin> must be a number, not 'a'"),
    (b"<voc/>", "cat.xml:1: a VOC file's root is <annotation>, not <voc>"),
])
def test_a_malformed_voc_file_is_named_by_file_and_line(data, message):
    with pytest.raises(LabelError) as caught:
        voc.read(data, "cat.xml")
    assert str(caught.value) == message


def coco_document(**annotation):
    base = {"id": 7, "image_id": 3, "category_id": 1, "iscrowd": 0}
    base.update(annotation)
    return json.dumps({"info": {"year": 2027}, "licenses": [],
                       "images": [{"id": 3, "file_name": "cat.jpg", "width": 20, "height": 10,
                                   "license": 1}],
                       "annotations": [base], "categories": [{"id": 1, "name": "cat"}]})


def coco_copy(text, angle, fit="expand"):
    data_set = coco.read(text, "a.json")
    copies = coco.Copies(data_set)
    matrix, (height, width) = turn((10, 20), angle, fit)
    copies.add(data_set.images["cat.jpg"], "cat_%d.jpg" % angle, matrix, width, height)
    return json.loads(copies.document().decode("ascii"))


def test_a_coco_polygon_turns_and_gives_its_area_and_tight_box():
    copy = coco_copy(coco_document(bbox=[2, 2, 4, 2], area=8.0,
                                   segmentation=[[2, 2, 6, 2, 6, 4, 2, 4]]), 180)
    (annotation,) = copy["annotations"]
    assert (annotation["id"], annotation["image_id"]) == (1, 1)
    assert annotation["bbox"] == [14, 6, 4, 2] and annotation["area"] == 8
    assert copy["images"] == [{"id": 1, "file_name": "cat_180.jpg", "width": 20, "height": 10,
                               "license": 1}]
    assert copy["info"] == {"year": 2027} and copy["categories"][0]["name"] == "cat"


def test_a_coco_box_s_area_follows_the_turn_and_what_is_left_within():
    # fit=same on 20 x 10: the 4 x 10 box 6 to 2 pixels left of the centre turns into a
    # 10 x 4 one from 2 to 6 below it, of which the copy's 10 rows keep three quarters.
    copy = coco_copy(coco_document(bbox=[4, 0, 4, 10], area=40.0), 90, fit="same")
    (annotation,) = copy["annotations"]
    assert annotation["area"] == pytest.approx(30.0)
    assert annotation["bbox"] == [5, 7, 10, 3]


def test_coco_keypoints_outside_become_zeros_and_are_not_counted():
    copy = coco_copy(coco_document(bbox=[1, 1, 18, 8], keypoints=[1.5, 5, 2, 10, 5, 1, 4, 4, 0],
                                   num_keypoints=2), 90, fit="same")
    (annotation,) = copy["annotations"]
    assert annotation["keypoints"][:3] == [0, 0, 0]  # turned past the copy's top
    assert annotation["keypoints"][6:] == [0, 0, 0] and annotation["num_keypoints"] == 1


@pytest.mark.skipif(PY2 or __import__("importlib").util.find_spec("pycocotools") is None,
                    reason="pycocotools (the `labels` extra; no 2.7 wheel)")
def test_a_coco_rle_turns_as_a_mask_by_nearest_neighbours():
    from pycocotools import mask as coco_mask
    mask = np.zeros((10, 20), np.uint8)
    mask[1:4, 2:9] = 1
    rle = coco_mask.encode(np.asfortranarray(mask))
    rle["counts"] = rle["counts"].decode("ascii")
    copy = coco_copy(coco_document(segmentation=rle, bbox=[2, 1, 7, 3], area=21, iscrowd=1),
                     180)
    (annotation,) = copy["annotations"]
    decoded = coco_mask.decode(dict(annotation["segmentation"],
                                    counts=annotation["segmentation"]["counts"].encode()))
    assert np.array_equal(decoded, mask[::-1, ::-1])
    assert annotation["area"] == 21 and annotation["bbox"] == [11, 6, 7, 3]


@pytest.mark.parametrize("text, message", [
    ('{"images": [],\n "annotations": [\n}', "a.json:3: not a JSON document"),
    ('{"images": []}', "a.json: a COCO document has lists of images and annotations"),
    ('{"images": [{"id": 1}], "annotations": []}',
     "a.json: image 0 has an id, a file_name, a width and a height"),
    ('{"images": [], "annotations": [{"image_id": 1, "bbox": [1, 2]}]}',
     "a.json: annotation 0 (id None) has no bbox of 4 numbers and no segmentation"),
])
def test_a_malformed_coco_document_is_named(text, message):
    with pytest.raises(LabelError) as caught:
        coco.read(text, "a.json")
    assert str(caught.value).startswith(message)


def test_the_copies_document_is_the_same_bytes_for_the_same_copies():
    text = coco_document(bbox=[2, 2, 4, 2], area=8.0)
    made = []
    for _ in range(2):
        data_set = coco.read(text, "a.json")
        copies = coco.Copies(data_set)
        for angle in (10, 20):
            matrix, size = copy_geometry(None, None, 20, 10, angle)
            copies.add(data_set.images["cat.jpg"], "c%d.jpg" % angle, matrix, 20, 10)
        made.append(copies.document())
    assert made[0] == made[1]
    assert [a["id"] for a in json.loads(made[0].decode("ascii"))["annotations"]] == [1, 2]
