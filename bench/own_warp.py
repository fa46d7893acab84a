"""swivel's own Lanczos warp against OpenCV's, side by side in one run: the call, the copy, the batch.

    python bench/own_warp.py [--rounds N] [--files N] [--skip-batch] [--json PATH]

1. The call on one OpenCV thread (cv2.setNumThreads(1), as every worker of the command runs
   it), then on OpenCV's default threads: `swivel.rotate_image` at 45 degrees against the
   bare `cv2.warpAffine` it replaces, with the same matrix and canvas, on 3-channel images of
   64x48, 224x224, 640x480 and 1920x1080; interleaved rounds, the median of the per-round
   ratios.
2. Where a copy's time goes at 640x480 and 45 degrees: the warp, `boxfit.resize` back to the
   input's size, `cv2.imencode` of the JPEG, and `cv2.imdecode` of the input, which the 8
   angles of step 45 share.
3. The guard: a fresh interpreter's import of swivel, its first call (which runs the probe) and
   its second, with the kernel and with SWIVEL_WARP=opencv.
4. The batch at 640x480, step 45, on the cores this process may use (`taskset -c 0,1 python
   bench/own_warp.py` for 2): `swivel --jobs auto` against a plain OpenCV script's per-file
   work (read, `cv2.warpAffine` at every angle, `boxfit.resize`, write; bench/rendition.py)
   in as many processes of one OpenCV thread each, started together; and the one-process
   command against itself with SWIVEL_WARP=opencv, today's warp. Every output file of the
   command's runs is compared with those of SWIVEL_WARP=opencv, byte for byte.
"""

from __future__ import division, print_function

import argparse
import filecmp
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from rotate import interleaved, matrix_and_size, median, paired_ratio  # noqa: E402
import swivel  # noqa: E402
from boxfit import resize  # noqa: E402

ANGLE = 45.0
SIZES = [(64, 48), (224, 224), (640, 480), (1920, 1080)]
STEP = "45"

# A plain OpenCV script's work for its share of the files, in a process of its own.
PLAIN_WORKER = r"""
import os, sys, time
import cv2
import numpy as np
sys.path.insert(0, %r)
from rendition import rotate_image
from boxfit import resize

cv2.setNumThreads(1)
out_dir, step = sys.argv[1], int(sys.argv[2])
for in_file in sys.argv[3:]:
    stem = os.path.splitext(os.path.basename(in_file))[0]
    img = cv2.imread(in_file)
    h_inp, w_inp, _ = np.shape(img)
    for angle in range(0, 360, step):
        rotated = rotate_image(img, float(angle))
        if rotated.shape[:2] != (h_inp, w_inp):
            rotated, _, _ = resize(rotated, w_inp, h_inp, 1)
        cv2.imwrite(os.path.join(out_dir, "%%s_%%d.jpg" %% (stem, angle)), rotated)
""" % HERE

FIRST_CALLS = r"""
import time
start = time.perf_counter()
import swivel
imported = time.perf_counter()
import cv2, numpy as np, sys
cv2.setNumThreads(1)
img = np.random.RandomState(0).randint(0, 256, (480, 640, 3)).astype(np.uint8)
t0 = time.perf_counter(); swivel.rotate_image(img, 45.0); t1 = time.perf_counter()
swivel.rotate_image(img, 45.0); t2 = time.perf_counter()
print(imported - start, t1 - t0, t2 - t1, sys.modules["_swivel_warp"].path)
"""


def call_table(rounds, threads):
    cv2.setNumThreads(threads)
    rows = []
    for width, height in SIZES:
        img = np.random.RandomState(0).randint(0, 256, (height, width, 3)).astype(np.uint8)
        matrix, size = matrix_and_size(img, ANGLE)
        flags = cv2.INTER_LANCZOS4
        assert np.array_equal(swivel.rotate_image(img, ANGLE),
                              cv2.warpAffine(img, matrix, size, flags=flags))
        calls = max(3, int(3000000 / (width * height)))
        samples = interleaved([
            ("swivel", lambda: swivel.rotate_image(img, ANGLE)),
            ("warp", lambda: cv2.warpAffine(img, matrix, size, flags=flags)),
        ], calls, rounds)
        rows.append(("%dx%d" % (width, height), median(samples["swivel"]), median(samples["warp"]),
                     paired_ratio(samples, "swivel", "warp")))
    return rows


def copy_table(rounds):
    cv2.setNumThreads(1)
    img = cv2.resize(cv2.imread(os.path.join(HERE, os.pardir, "samples", "chelsea.jpg")), (640, 480),
                     interpolation=cv2.INTER_CUBIC)
    encoded = cv2.imencode(".jpg", img)[1]
    matrix, size = matrix_and_size(img, ANGLE)
    turned = swivel.rotate_image(img, ANGLE)
    samples = interleaved([
        ("warp (swivel)", lambda: swivel.rotate_image(img, ANGLE)),
        ("warp (cv2.warpAffine)", lambda: cv2.warpAffine(img, matrix, size, flags=cv2.INTER_LANCZOS4)),
        ("boxfit.resize", lambda: resize(turned, 640, 480, 1)),
        ("cv2.imencode", lambda: cv2.imencode(".jpg", img)),
        ("cv2.imdecode, per input", lambda: cv2.imdecode(encoded, cv2.IMREAD_COLOR)),
    ], 20, rounds)
    return [(name, median(values)) for name, values in sorted(samples.items())]


def first_calls(repeats=5):
    rows = {}
    for label, extra in (("kernel", {}), ("SWIVEL_WARP=opencv", {"SWIVEL_WARP": "opencv"})):
        env = dict(os.environ, OPENBLAS_NUM_THREADS="1", **extra)
        runs = [subprocess.check_output([sys.executable, "-c", FIRST_CALLS], env=env).split()
                for _ in range(repeats)]
        rows[label] = {"import": median([float(r[0]) for r in runs]),
                       "first call": median([float(r[1]) for r in runs]),
                       "second call": median([float(r[2]) for r in runs]),
                       "path": runs[0][3].decode()}
    return rows


def make_inputs(directory, count):
    os.makedirs(directory)
    samples = os.path.join(HERE, os.pardir, "samples")
    sources = [cv2.resize(cv2.imread(os.path.join(samples, name)), (640, 480), interpolation=cv2.INTER_CUBIC)
               for name in sorted(os.listdir(samples))]
    for index in range(count):
        image = sources[index % len(sources)]
        if index >= len(sources):
            image = cv2.flip(image, index % 2)
        cv2.imwrite(os.path.join(directory, "photo%03d.jpg" % index), image)


def command():
    found = shutil.which("swivel", path=os.path.dirname(sys.executable))
    if not found:
        raise SystemExit("no swivel command beside " + sys.executable)
    return found


def timed(arguments, env):
    start = time.perf_counter()
    subprocess.check_call(arguments, stdout=subprocess.DEVNULL, env=env)
    return time.perf_counter() - start


def plain_script_run(inputs, out, processes, env):
    names = sorted(os.listdir(inputs))
    start = time.perf_counter()
    running = [subprocess.Popen([sys.executable, "-c", PLAIN_WORKER, out, STEP] +
                                [os.path.join(inputs, name) for name in names[k::processes]], env=env)
               for k in range(processes)]
    for process in running:
        if process.wait() != 0:
            raise SystemExit("a plain-script process failed")
    return time.perf_counter() - start


def same_files(left, right):
    names = sorted(os.listdir(left))
    if names != sorted(os.listdir(right)):
        return False
    _, mismatch, errors = filecmp.cmpfiles(left, right, names, shallow=False)
    return not mismatch and not errors


def batch_table(files, rounds):
    cores = len(os.sched_getaffinity(0))
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    today = dict(env, SWIVEL_WARP="opencv")
    work = tempfile.mkdtemp(prefix="swivel-own-warp-")
    try:
        inputs = os.path.join(work, "in")
        make_inputs(inputs, files)
        runs = {"jobs": [], "jobs, SWIVEL_WARP=opencv": [], "plain script": [], "one process": [],
                "one process, SWIVEL_WARP=opencv": []}
        identical = True
        for round_number in range(rounds):
            outputs = {}
            for name, arguments, run_env in (
                    ("jobs", ["--jobs", "auto"], env), ("jobs, SWIVEL_WARP=opencv", ["--jobs", "auto"], today),
                    ("one process", [], env), ("one process, SWIVEL_WARP=opencv", [], today)):
                out = os.path.join(work, "out-%d-%d" % (round_number, len(outputs)))
                runs[name].append(timed([command()] + arguments + [inputs, out, STEP], run_env))
                outputs[name] = out
            out = os.path.join(work, "plain-%d" % round_number)
            os.makedirs(out)
            runs["plain script"].append(plain_script_run(inputs, out, cores, env))
            reference = outputs["one process, SWIVEL_WARP=opencv"]
            identical = identical and all(same_files(path, reference) for path in outputs.values())
            for path in list(outputs.values()) + [out]:
                shutil.rmtree(path)
        best = dict((name, files / min(seconds)) for name, seconds in runs.items())
        return cores, best, identical
    finally:
        shutil.rmtree(work)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--files", type=int, default=0, help="batch inputs; default 8 per core")
    parser.add_argument("--skip-batch", action="store_true")
    parser.add_argument("--json", metavar="PATH")
    args = parser.parse_args()
    figures = {"python": platform.python_version(), "numpy": np.__version__, "opencv": cv2.__version__}
    print("cv2 {}, numpy {}, python {}, {} cores for this process".format(
        cv2.__version__, np.__version__, platform.python_version(), len(os.sched_getaffinity(0))))

    default_threads = cv2.getNumThreads()
    for threads, key in ((1, "call"), (default_threads, "call_default_threads")):
        print("\n| image, 3 channels, 45°, {} OpenCV thread{} | rotate_image | cv2.warpAffine | ratio |"
              "\n|---|---|---|---|".format(threads, "" if threads == 1 else "s"))
        figures[key] = {"threads": threads}
        for label, ours, theirs, ratio in call_table(args.rounds, threads):
            print("| {} | {:.3f} ms | {:.3f} ms | {:.3f} |".format(label, ours * 1e3, theirs * 1e3, ratio))
            figures[key][label] = {"swivel": ours, "warp": theirs, "ratio": ratio}
    cv2.setNumThreads(default_threads)

    print("\n| one copy at 640x480, 45°, one thread | time |\n|---|---|")
    figures["copy"] = {}
    for name, seconds in copy_table(args.rounds):
        print("| {} | {:.3f} ms |".format(name, seconds * 1e3))
        figures["copy"][name] = seconds

    print("\n| fresh interpreter | import swivel | first call, 640x480 | second call | path |\n|---|---|---|---|---|")
    figures["first_calls"] = first_calls()
    for label, row in sorted(figures["first_calls"].items()):
        print("| {} | {:.1f} ms | {:.2f} ms | {:.2f} ms | {} |".format(
            label, row["import"] * 1e3, row["first call"] * 1e3, row["second call"] * 1e3, row["path"]))

    if not args.skip_batch:
        cores = len(os.sched_getaffinity(0))
        files = args.files or 8 * cores
        cores, best, identical = batch_table(files, max(1, args.rounds // 3))
        print("\n| batch, {} inputs of 640x480, step 45, {} cores | inputs/s | against |\n|---|---|---|".format(
            files, cores))
        print("| `swivel --jobs auto` | {:.1f} | {:.2f} of the plain script |".format(
            best["jobs"], best["jobs"] / best["plain script"]))
        print("| `swivel --jobs auto`, SWIVEL_WARP=opencv | {:.1f} | {:.2f} of the plain script |".format(
            best["jobs, SWIVEL_WARP=opencv"], best["jobs, SWIVEL_WARP=opencv"] / best["plain script"]))
        print("| plain OpenCV script in {} processes | {:.1f} | |".format(cores, best["plain script"]))
        print("| one process | {:.1f} | {:.2f} of SWIVEL_WARP=opencv |".format(
            best["one process"], best["one process"] / best["one process, SWIVEL_WARP=opencv"]))
        print("| one process, SWIVEL_WARP=opencv | {:.1f} | |".format(best["one process, SWIVEL_WARP=opencv"]))
        print("\nevery file of every run of the command byte for byte SWIVEL_WARP=opencv's: {}".format(identical))
        figures["batch"] = {"cores": cores, "files": files, "inputs_per_second": best, "identical": identical}
    if args.json:
        with open(args.json, "w") as out:
            json.dump(figures, out, indent=2, sort_keys=True)


if __name__ == "__main__":
    main()
