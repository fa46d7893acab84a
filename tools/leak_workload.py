"""A short workload for the leak checker: every path of rotate_image and rotate, one batch run
and a parallel run's worker side.

    python tools/leak_workload.py WORK_DIR [--control]

Run by `make sanitize` under LeakSanitizer; every object that a path of the module forgets
to release is unreachable at exit and is reported with the module's frames in its stack.
"""

import builtins
import ctypes
import os
import sys

import cv2
import numpy as np


class Shaped:
    def __init__(self, shape):
        self.shape = shape


def calls(img):
    bytes_call = ctypes.pythonapi.PyObject_Call
    bytes_call.restype = ctypes.py_object
    bytes_call.argtypes = [ctypes.py_object] * 3
    import swivel
    yield lambda: swivel.rotate_image(img, 30.0)
    yield lambda: swivel.rotate_image(img, 30.0, True, 0.5)
    yield lambda: swivel.rotate_image(img=img, angle=10, scale=2.0)
    yield lambda: bytes_call(swivel.rotate_image, (), {b"img": img, b"angle": 5})
    yield lambda: bytes_call(swivel.rotate_image, (img, 1), {7: 1})
    yield lambda: swivel.rotate_image(img)
    yield lambda: swivel.rotate_image(img, 1, 2, 3, 4)
    yield lambda: swivel.rotate_image(img, 1, img=img)
    yield lambda: swivel.rotate_image(img, 1, bogus=1)
    yield lambda: swivel.rotate_image(Shaped((1,)), 1)
    yield lambda: swivel.rotate_image(Shaped(3), 1)
    yield lambda: swivel.rotate_image(None, 1)
    yield lambda: swivel.rotate_image(img, "x")
    yield lambda: swivel.rotate_image(img, float("nan"))
    yield lambda: swivel.rotate_image(Shaped((3, 3)), 1)
    yield lambda: swivel.rotate(img, 30.0)
    yield lambda: swivel.rotate(img[:, :, :1], 20, fit="same", border="reflect", fill=(3,))
    yield lambda: swivel.rotate(img, -15, fit="inside", interpolation="nearest", scale=2)
    yield lambda: bytes_call(swivel.rotate, (img,), {b"angle": 5, "fill": [1, 2, 3]})
    yield lambda: bytes_call(swivel.rotate, (img, 1), {7: 1})
    yield lambda: swivel.rotate(img, 1, 2)
    yield lambda: swivel.rotate(img, 1, img=img)
    yield lambda: swivel.rotate(Shaped((3, 3)), 1)
    yield lambda: swivel.rotate(img, "x")
    yield lambda: swivel.rotate(img, 1, fit="x")
    yield lambda: swivel.rotate(img, 1, fill=(1, "2", 3))
    yield lambda: swivel.rotate(img, 1, fill=(1, 2))


def batch(work):
    """Main-program mode in this interpreter, over two images, both directory forms."""
    images = os.path.join(work, "imgs")
    os.makedirs(images)
    for index in range(2):
        cv2.imwrite(os.path.join(images, f"p{index}.png"), np.full((24, 32, 3), 9 * index,
                                                                    np.uint8))
    real_import = builtins.__import__

    def entering_main(name, globals=None, locals=None, fromlist=(), level=0):
        module = real_import(name, globals, locals, fromlist, level)
        if name == "trimmer" and globals is not None and globals.get("__name__") == "swivel":
            globals["__name__"] = "__main__"
        return module

    sys.argv = ["swivel", images, os.path.join(work, "out"), "90"]
    builtins.__import__ = entering_main
    try:
        import swivel  # noqa: F401  (runs the batch)
    finally:
        builtins.__import__ = real_import
    del sys.modules["swivel"]


def worker_entries(work):
    """What a `--jobs` or `--scheduler` worker runs: entries of both directory forms, one that
    ends in a failure rendered as the host displays it."""
    import _swivel_engine
    from _swivel_command.protocol import Batch
    from _swivel_command.settings import Settings
    images = os.path.join(work, "worker-imgs")
    os.makedirs(images)
    for index in range(3):
        cv2.imwrite(os.path.join(images, f"w{index}.png"), np.full((20, 28, 3), 7 * index,
                                                                    np.uint8))
    with open(os.path.join(images, "zz-notes.txt"), "w") as notes:
        notes.write("not an image")
    entries = sorted(os.listdir(images))
    batch = list(enumerate(entries))
    out = os.path.join(work, "worker-out")
    os.makedirs(out)

    def settings(out_dir, step):
        chosen = Settings(jobs=1)
        chosen.in_dir, chosen.out_dir, chosen.interval_angle, chosen.num = \
            images, out_dir, step, len(entries)
        return chosen

    for _ in range(5):
        results = _swivel_engine.run_entries(Batch(settings(out, 90), batch))
        assert results[-1].ending is not None, results  # zz-notes.txt is no image
    _swivel_engine.run_entries(Batch(settings(images, 360), batch))


def leak_through_rotate_image():
    """The checker's control: objects leaked while rotate_image runs must be reported."""
    import swivel

    def leaking_crop(img, w, h):
        # A bytes object: the collector does not track it, so nothing but a leak keeps it.
        ctypes.pythonapi.Py_IncRef(ctypes.py_object(b"leaked on purpose " * (w + h)))
        return img

    swivel.__dict__["crop_rect_center"] = leaking_crop
    # Many times over: the checker scans memory conservatively, and a stale copy of the last
    # pointer on a stack may still make one of them look reachable.
    for _ in range(50):
        swivel.rotate_image(np.zeros((4, 4), np.uint8), 10, True)


def main():
    work = sys.argv[1]
    if sys.argv[2:] == ["--control"]:
        leak_through_rotate_image()
        return
    batch(work)
    worker_entries(work)
    img = np.zeros((16, 24, 3), np.uint8)
    import warnings
    warnings.simplefilter("ignore")
    for _ in range(50):
        for call in calls(img):
            try:
                call()
            except Exception:
                pass
    print("workload done")


if __name__ == "__main__":
    main()
