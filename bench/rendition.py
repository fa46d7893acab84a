"""Plain-Python renditions of rotate_image and of the batch loop, the baselines of the benchmarks.

They do what the extension does, statement for statement, so that a benchmark compares the
same work done by the interpreter and by the compiled module. Written to run on Python 2.7 as
well as 3.x, so that each supported host has its own baseline.
"""

from __future__ import print_function

import math
import os
import sys

import cv2
import numpy as np

from boxfit import resize
from trimmer import crop_rect_center


def rotate_image(img, angle, crop=False, scale=1.0):
    h, w = img.shape[:2]
    rangle = np.deg2rad(angle)
    nw = (abs(np.sin(rangle) * h) + abs(np.cos(rangle) * w)) * scale
    nh = (abs(np.cos(rangle) * h) + abs(np.sin(rangle) * w)) * scale
    rot_mat = cv2.getRotationMatrix2D((nw * 0.5, nh * 0.5), angle, scale)
    rot_move = np.dot(rot_mat, np.array([(nw - w) * 0.5, (nh - h) * 0.5, 0]))
    rot_mat[0, 2] += rot_move[0]
    rot_mat[1, 2] += rot_move[1]
    im_result = cv2.warpAffine(img, rot_mat, (int(math.ceil(nw)), int(math.ceil(nh))),
                               flags=cv2.INTER_LANCZOS4)
    if crop:
        im_result = crop_rect_center(im_result, w, h)
    return im_result


def batch(in_dir, out_dir, interval_angle):
    """The two-directory batch run: every entry, every angle step, one line per file."""
    if not os.path.exists(out_dir):
        os.makedirs(out_dir)
    names = os.listdir(in_dir)
    num = len(names)
    for i in range(num):
        name, ext = os.path.splitext(names[i])
        img = cv2.imread(os.path.join(in_dir, names[i]))
        angle = 0
        while angle < 360:
            h_inp, w_inp, _ = np.shape(img)
            rotated_img = rotate_image(img, float(angle))
            h_rotated, w_rotated, _ = np.shape(rotated_img)
            if h_inp != h_rotated or w_inp != w_rotated:
                rotated_img, _, _ = resize(rotated_img, w_inp, h_inp, 1)
            out_name = "{}_{}.jpg".format(name, angle)
            cv2.imwrite(os.path.join(out_dir, out_name), rotated_img)
            print("{}/{} {}".format(i + 1, num, out_name))
            angle = angle + interval_angle


if __name__ == "__main__":
    batch(sys.argv[1], sys.argv[2], int(sys.argv[3]))
