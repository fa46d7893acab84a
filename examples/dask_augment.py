"""rotate_image in your own Dask code: turned copies of images held in memory, computed on a
cluster. (To rotate a whole directory of files, run `swivel --scheduler ADDRESS`.)

    python examples/dask_augment.py [--scheduler ADDRESS] [--workers N]

Without --scheduler it starts a LocalCluster of single-threaded worker processes on loopback;
with it, it uses the cluster you run, whose workers need swivel installed. The function pickles
by reference, so only the image and the angle travel to a worker.

    pip install ".[dask]"
"""

import argparse
import sys

import numpy as np

try:
    from dask.distributed import Client, LocalCluster
except ImportError:
    # A plain `pip install .` has no Dask: say what to install, not a traceback.
    sys.exit('examples/dask_augment.py needs Dask: pip install ".[dask]"')

import swivel


def one_thread():
    import cv2
    cv2.setNumThreads(1)


def turned_copies(client, images, angles):
    """For every image, one copy per angle, scaled to half its size; in order."""
    client.run(one_thread)
    scattered = client.scatter(images)  # each image sent once, however many angles it gets
    futures = [client.submit(swivel.rotate_image, img, angle, scale=0.5, pure=False)
               for img in scattered for angle in angles]
    return client.gather(futures)  # a failed call raises its exception here


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--workers", type=int, default=2)
    options = parser.parse_args()
    rng = np.random.default_rng(7)
    images = [rng.integers(0, 256, (120, 160, 3), dtype=np.uint8) for _ in range(8)]
    angles = [0, 90, 135]
    if options.scheduler:
        with Client(options.scheduler) as client:
            copies = turned_copies(client, images, angles)
    else:
        with LocalCluster(n_workers=options.workers, threads_per_worker=1, processes=True,
                          host="127.0.0.1", dashboard_address=None) as cluster, \
                Client(cluster) as client:
            copies = turned_copies(client, images, angles)
    assert all(np.array_equal(copy, swivel.rotate_image(images[k // len(angles)],
                                                        angles[k % len(angles)], scale=0.5))
               for k, copy in enumerate(copies))
    print(f"{len(copies)} copies of {len(images)} images, equal to in-process calls")


if __name__ == "__main__":
    main()
