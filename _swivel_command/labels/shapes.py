"""An object's shapes under a copy's matrix, installed as `_swivel_command.labels.shapes`:
points, boxes, polygons and keypoints in continuous pixel coordinates (the corner of the
top-left pixel at (0, 0), COCO's and YOLO's convention), moved by the copy's matrix of pixel
centres and clipped to the copy.

Every format reads its coordinates into this convention and writes them back from it; the
half pixel between a pixel's corner and its centre is accounted for here, once.
"""

from __future__ import absolute_import, division


def moved(matrix, points):
    """`points` [(x, y), ...] in continuous coordinates, moved by `matrix` (2 x 3, pixel
    centre to pixel centre): a continuous point is its pixel-centre point plus a half."""
    (a, b, c), (d, e, f) = matrix[0], matrix[1]
    result = []
    for x, y in points:
        x, y = x - 0.5, y - 0.5
        result.append((a * x + b * y + c + 0.5, d * x + e * y + f + 0.5))
    return result


def _clip_edge(points, inside, cross):
    result = []
    count = len(points)
    for k in range(count):
        current, previous = points[k], points[k - 1]
        if inside(current):
            if not inside(previous):
                result.append(cross(previous, current))
            result.append(current)
        elif inside(previous):
            result.append(cross(previous, current))
    return result


def _at_x(edge):
    def cross(p, q):
        t = (edge - p[0]) / (q[0] - p[0])
        return (edge, p[1] + t * (q[1] - p[1]))
    return cross


def _at_y(edge):
    def cross(p, q):
        t = (edge - p[1]) / (q[1] - p[1])
        return (p[0] + t * (q[0] - p[0]), edge)
    return cross


def clipped(polygon, width, height):
    """The part of `polygon` within the copy [0, width] x [0, height] (Sutherland and
    Hodgman's clipping against each edge in turn; a convex clip region keeps it exact)."""
    points = list(polygon)
    for inside, cross in ((lambda p: p[0] >= 0, _at_x(0.0)),
                          (lambda p: p[0] <= width, _at_x(float(width))),
                          (lambda p: p[1] >= 0, _at_y(0.0)),
                          (lambda p: p[1] <= height, _at_y(float(height)))):
        if not points:
            break
        points = _clip_edge(points, inside, cross)
    return points


def area(polygon):
    """The polygon's area, by the shoelace formula."""
    total = 0.0
    for k in range(len(polygon)):
        (x0, y0), (x1, y1) = polygon[k - 1], polygon[k]
        total += x0 * y1 - x1 * y0
    return abs(total) / 2


def bounds(points):
    """(x0, y0, x1, y1) of the points."""
    xs = [x for x, _ in points]
    ys = [y for _, y in points]
    return min(xs), min(ys), max(xs), max(ys)


def corners(box):
    """The four corners of the box (x0, y0, x1, y1), in order round it."""
    x0, y0, x1, y1 = box
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def determinant(matrix):
    """How the matrix scales areas."""
    return abs(matrix[0][0] * matrix[1][1] - matrix[0][1] * matrix[1][0])


class Turned(object):
    """One object's shapes on a copy: `box` (x0, y0, x1, y1), tight round what is left of
    the object within the copy; `polygons`, each turned and clipped to the copy (those left
    with no area dropped); `visible`, the fraction of the turned box (or polygons) that lies
    within the copy."""

    def __init__(self, box, polygons, visible):
        self.box = box
        self.polygons = polygons
        self.visible = visible


def turned(matrix, width, height, box=None, polygons=()):
    """The object of `box` or `polygons` (lists of (x, y)) on a copy of `width` x `height`
    under `matrix`: its box tight round its turned polygons where it has some, else round its
    turned box's corners, clipped to the copy; None when nothing of it is left within."""
    shapes = [moved(matrix, polygon) for polygon in polygons if len(polygon) >= 3]
    kept = None
    if not shapes:
        if box is None:
            return None
        shapes, kept = [moved(matrix, corners(box))], []
    points = [point for shape in shapes for point in shape]
    x0, y0, x1, y1 = bounds(points)
    if x0 >= 0 and y0 >= 0 and x1 <= width and y1 <= height:
        # Wholly within the copy, as most objects are: nothing to clip.
        if x1 <= x0 or y1 <= y0:
            return None
        return Turned((x0, y0, x1, y1), shapes if kept is None else kept, 1.0)
    whole = sum(area(shape) for shape in shapes)
    left = []
    for shape in shapes:
        part = clipped(shape, width, height)
        if len(part) >= 3 and area(part) > 0:
            left.append(part)
    if not left:
        return None
    x0, y0, x1, y1 = bounds([point for part in left for point in part])
    if x1 <= x0 or y1 <= y0:
        return None
    visible = sum(area(part) for part in left) / whole if whole > 0 else 1.0
    return Turned((x0, y0, x1, y1), left if kept is None else kept, visible)


def turned_keypoints(matrix, width, height, keypoints):
    """[(x, y, v), ...] moved by `matrix`; a keypoint not labelled (v 0) or outside the copy
    becomes (0, 0, 0). `v` None (a format without visibility) stays None, with (0, 0) for a
    point outside."""
    result = []
    for x, y, v in keypoints:
        if v == 0 or (v is None and x == 0 and y == 0):  # not labelled
            result.append((0.0, 0.0, v))
            continue
        (nx, ny), = moved(matrix, [(x, y)])
        if 0 <= nx <= width and 0 <= ny <= height:
            result.append((nx, ny, v))
        else:
            result.append((0.0, 0.0, None if v is None else 0))
    return result
