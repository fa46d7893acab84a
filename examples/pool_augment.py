"""rotate_image in your own process pool: turned copies of images held in memory, for
augmenting a training set. (To rotate a whole directory of files, run `swivel --jobs auto`.)

    python examples/pool_augment.py [--workers N]

The function pickles by reference, so each worker imports swivel and receives only the
image and the angle. Each worker runs OpenCV with one thread: as many workers as cores, each
with OpenCV's default threads, would oversubscribe the machine.
"""

import argparse
import concurrent.futures
import functools
import multiprocessing
import random

import cv2
import numpy as np

import swivel


def one_thread():
    cv2.setNumThreads(1)


def turned_copies(images, angles, workers=None):
    """For every image, one copy per angle, cropped to the image's own size; in order."""
    jobs = [(img, angle) for img in images for angle in angles]
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(workers, mp_context=context,
                                                initializer=one_thread) as pool:
        return list(pool.map(functools.partial(swivel.rotate_image, crop=True), *zip(*jobs)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", type=int, default=None)
    options = parser.parse_args()
    rng = np.random.default_rng(7)
    images = [rng.integers(0, 256, (120, 160, 3), dtype=np.uint8) for _ in range(8)]
    angles = sorted(random.Random(7).uniform(-15, 15) for _ in range(4))
    copies = turned_copies(images, angles, options.workers)
    assert all(np.array_equal(copy, swivel.rotate_image(images[k // len(angles)],
                                                        angles[k % len(angles)], True))
               for k, copy in enumerate(copies))
    print(f"{len(copies)} copies of {len(images)} images, equal to in-process calls")


if __name__ == "__main__":
    main()
