"""What the `swivel` command does for one directory, as work for many processes.

`plan(in_dir, out_dir, step)` lists the directory once and checks, before anything is
written, what the command refuses: a step of 0 or below, an in-place hand-over onto a file
that exists (or that another input hands over to), and an output that would replace an input
of the run. `rotate_file(task)` then does one input's whole share, in any process: read it
once, hand it over to NAME_0.jpg in the in-place case, rotate it by every angle step below
360, bring each copy back to the input's size with `boxfit.resize(..., 1)` and write
"{name}_{angle}.jpg". It returns the names written, in angle order.
"""

import os
import shutil
from dataclasses import dataclass

import cv2
import numpy as np

import swivel
from boxfit import resize


@dataclass(frozen=True)
class Task:
    in_file: str
    out_dir: str
    name: str
    step: int
    in_place: bool


def plan(in_dir, out_dir, step):
    """The tasks of a run, one per entry of `in_dir` in listing order; raises before any
    file is touched when the run would lose or overwrite an input."""
    if step <= 0:
        raise ValueError(f"the angle step must be a whole number of degrees above 0, not {step}")
    in_place = out_dir is None or out_dir == in_dir
    out_dir = in_dir if out_dir is None else out_dir
    names = os.listdir(in_dir)
    same_directory = os.path.realpath(in_dir) == os.path.realpath(out_dir)
    start = step if in_place else 0
    taken = set()
    for entry in names:
        stem = os.path.splitext(entry)[0]
        if in_place:
            destination = f"{stem}_0.jpg"
            if destination in taken or os.path.lexists(os.path.join(out_dir, destination)):
                raise FileExistsError(f"refusing to move {os.path.join(in_dir, entry)!r} onto "
                                      f"{os.path.join(out_dir, destination)!r}: it exists")
            taken.add(destination)
        for angle in range(start, 360, step):
            output = f"{stem}_{angle}.jpg"
            if same_directory and output in names:
                raise FileExistsError(f"refusing to write {os.path.join(out_dir, output)!r}: "
                                      "it is an input of this run")
    os.makedirs(out_dir, exist_ok=True)
    return [Task(os.path.join(in_dir, entry), out_dir, os.path.splitext(entry)[0], step, in_place)
            for entry in names]


def rotate_file(task):
    """One input's copies, written; returns their names."""
    img = cv2.imread(task.in_file)
    if img is None or img.ndim != 3:
        raise ValueError(f"{task.in_file!r} is not a colour image")
    written = []
    angle = 0
    if task.in_place:
        written.append(f"{task.name}_0.jpg")
        shutil.move(task.in_file, os.path.join(task.out_dir, written[-1]))
        angle = task.step
    h_inp, w_inp, _ = np.shape(img)
    while angle < 360:
        rotated_img = swivel.rotate_image(img, float(angle))
        if rotated_img.shape[:2] != (h_inp, w_inp):
            rotated_img, _, _ = resize(rotated_img, w_inp, h_inp, 1)
        out_name = f"{task.name}_{angle}.jpg"
        out_file = os.path.join(task.out_dir, out_name)
        if not cv2.imwrite(out_file, rotated_img):
            raise OSError(f"could not write {out_file!r}: the image writer reported a failure")
        written.append(out_name)
        angle += task.step
    return written


def limit_threads(threads):
    """Per worker: OpenCV's pool sized to its share of the cores, so that workers and their
    threads together do not oversubscribe the machine."""
    cv2.setNumThreads(threads)
    return cv2.getNumThreads()
