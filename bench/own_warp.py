"""swivel's own warp against OpenCV's, side by side in one run: the call, the copy, the batch.

    python bench/own_warp.py [--rounds N] [--files N] [--inside-files N] [--skip-batch]
        [--skip-inside-batch] [--inside-batch-only] [--options-only] [--json PATH]

1. The call on one OpenCV thread (cv2.setNumThreads(1), as every worker of the command runs
   it), then on OpenCV's default threads: `swivel.rotate_image` at 45 degrees against the
   bare `cv2.warpAffine` it replaces, with the same matrix and canvas, on 3-channel images of
   64x48, 224x224, 640x480 and 1920x1080; interleaved rounds, the median of the per-round
   ratios.
2. Where a copy's time goes at 640x480 and 45 degrees: the warp, `boxfit.resize` back to the
   input's size, `cv2.imencode` of the JPEG, and `cv2.imdecode` of the input, which the 8
   angles of step 45 share.
3. `swivel.rotate` with each Lanczos option a data set's copy may take (fit inside, same and
   expand; constant borders of 0 and of another fill, replicate, reflect; 8-bit, and some of
   them on uint16, int16 and float32 images) and some of them with cubic and linear
   interpolation (`--options-only`: this section alone), one OpenCV thread,
   at 45 degrees on 3-channel images (1-channel where the row says so) of 640x480 and
   224x224, against the bare
   `cv2.warpAffine` call it makes, with the same matrix, canvas, border and fill.
4. The guard: a fresh interpreter's import of swivel, its first call (which runs the probe) and
   its second, with the kernel and with SWIVEL_WARP=opencv.
5. The batch at 640x480, step 45, on the cores this process may use (`taskset -c 0,1 python
   bench/own_warp.py` for 2): `swivel --jobs auto` against a plain OpenCV script's per-file
   work (read, `cv2.warpAffine` at every angle, `boxfit.resize`, write; bench/rendition.py)
   in as many processes of one OpenCV thread each, started together; and the one-process
   command against itself with SWIVEL_WARP=opencv, today's warp. Every output file of the
   command's runs is compared with those of SWIVEL_WARP=opencv, byte for byte.
6. A data set's batch: class folders of 224x224 and of 640x480 JPEG photographs, 8 random
   copies of each in -30:30 degrees with `--fit inside` (`swivel -r --jobs auto --random 8
   --range -30:30 --fit inside`), against a plain OpenCV script doing the same (read,
   `cv2.warpAffine` Lanczos with the replicate border and the zoomed matrix of fit inside,
   write at JPEG quality 95) in as many processes of one OpenCV thread each, started
   together; best of the rounds. 2000 inputs by default, as many as the data set whose batch
   set the goal: a worker's start-up is then spread over some 1000 copies.
"""

from __future__ import division, print_function

import argparse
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
from batch import same_files  # noqa: E402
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

# The plain script of a data set's batch: 8 angles in -30:30 for each of its files, the copy
# the input's size zoomed in until no border shows, the edge pixels under the taps past it.
PLAIN_INSIDE_WORKER = r"""
import math, os, random, sys
import cv2
import numpy as np

cv2.setNumThreads(1)
out_dir = sys.argv[1]
for in_file in sys.argv[2:]:
    folder = os.path.basename(os.path.dirname(in_file))
    stem = os.path.splitext(os.path.basename(in_file))[0]
    img = cv2.imread(in_file)
    h, w = img.shape[:2]
    for hundredths in random.Random(in_file).sample(range(-3000, 3000), 8):
        angle = hundredths / 100.0
        rangle = np.deg2rad(angle)
        c, s = abs(np.cos(rangle)), abs(np.sin(rangle))
        zoom = max(c + s * h / w, c + s * w / h)
        m = cv2.getRotationMatrix2D(((w - 1) * 0.5, (h - 1) * 0.5), angle, zoom)
        turned = cv2.warpAffine(img, m, (w, h), flags=cv2.INTER_LANCZOS4,
                                borderMode=cv2.BORDER_REPLICATE)
        cv2.imwrite(os.path.join(out_dir, "%s_%s_%.2f.jpg" % (folder, stem, angle)), turned,
                    [cv2.IMWRITE_JPEG_QUALITY, 95])
"""

# The Lanczos options of swivel.rotate that the options table times, by name.
ROTATE_OPTIONS = [
    ("fit inside", dict(fit="inside")),
    ("fit same, constant 0", dict(fit="same")),
    ("fit same, constant (10, 20, 30)", dict(fit="same", fill=(10, 20, 30))),
    ("fit same, replicate", dict(fit="same", border="replicate")),
    ("fit same, reflect", dict(fit="same", border="reflect")),
    ("fit expand, replicate", dict(fit="expand", border="replicate")),
    ("fit expand, reflect", dict(fit="expand", border="reflect")),
    ("uint16, fit same, constant 0", dict(fit="same"), np.uint16),
    ("uint16, fit inside", dict(fit="inside"), np.uint16),
    ("int16, fit same, replicate", dict(fit="same", border="replicate"), np.int16),
    ("float32, fit same, constant 0", dict(fit="same"), np.float32),
    ("float32, fit inside", dict(fit="inside"), np.float32),
    ("cubic, fit inside", dict(fit="inside", interpolation="cubic")),
    ("cubic, fit same, constant 0", dict(fit="same", interpolation="cubic")),
    ("cubic, fit same, constant (10, 20, 30)", dict(fit="same", fill=(10, 20, 30), interpolation="cubic")),
    ("cubic, fit same, reflect", dict(fit="same", border="reflect", interpolation="cubic")),
    ("cubic, fit expand, replicate", dict(fit="expand", border="replicate", interpolation="cubic")),
    ("linear, fit inside", dict(fit="inside", interpolation="linear")),
    ("linear, fit same, constant 0", dict(fit="same", interpolation="linear")),
    ("uint16, 1 channel, fit same, constant 0", dict(fit="same"), np.uint16, 1),
    ("float32, 1 channel, fit same, constant 0", dict(fit="same"), np.float32, 1),
]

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


def rotate_call(img, options):
    """The arguments of the cv2.warpAffine call that swivel.rotate makes for `options`."""
    captured = {}
    real = swivel.cv2

    def capture(src, matrix, size, **keywords):
        captured["args"] = (matrix.copy(), size, keywords)
        return real.warpAffine(src, matrix, size, **keywords)

    stand_in = type(sys)("cv2_stand_in")
    stand_in.__dict__.update((name, getattr(real, name)) for name in dir(real)
                             if name.startswith(("BORDER_", "INTER_", "getRotation")))
    stand_in.warpAffine = capture
    swivel.__dict__["cv2"] = stand_in
    try:
        expected = swivel.rotate(img, ANGLE, **options)
    finally:
        swivel.__dict__["cv2"] = real
    assert np.array_equal(swivel.rotate(img, ANGLE, **options), expected), options
    return captured["args"]


def options_table(rounds):
    cv2.setNumThreads(1)
    rows = []
    for width, height in ((640, 480), (224, 224)):
        for case in ROTATE_OPTIONS:
            label, options = case[:2]
            dtype = case[2] if len(case) > 2 else np.uint8
            shape = (height, width) if case[3:] == (1,) else (height, width, 3)
            img = (np.random.RandomState(0).randint(0, 256, shape) * (
                200 if dtype == np.uint16 else 1)).astype(dtype)
            matrix, size, keywords = rotate_call(img, options)
            samples = interleaved([
                ("swivel", lambda: swivel.rotate(img, ANGLE, **options)),
                ("warp", lambda: cv2.warpAffine(img, matrix, size, **keywords)),
            ], max(3, int(1500000 / (width * height))), rounds)
            rows.append(("%dx%d" % (width, height), label, median(samples["swivel"]),
                         median(samples["warp"]), paired_ratio(samples, "swivel", "warp")))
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


def make_data_set(directory, count, size):
    """`count` JPEG photographs of `size` in 10 class folders, made from the samples."""
    samples = os.path.join(HERE, os.pardir, "samples")
    sources = [cv2.resize(cv2.imread(os.path.join(samples, name)), size, interpolation=cv2.INTER_AREA)
               for name in sorted(os.listdir(samples))]
    for index in range(count):
        folder = os.path.join(directory, "class%d" % (index % 10))
        if not os.path.isdir(folder):
            os.makedirs(folder)
        image = sources[index % len(sources)]
        if index >= len(sources):
            image = np.roll(cv2.flip(image, index % 2), index * 7, axis=1)
        cv2.imwrite(os.path.join(folder, "photo%04d.jpg" % index), image)


def inside_batch_table(files, rounds):
    cores = len(os.sched_getaffinity(0))
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    work = tempfile.mkdtemp(prefix="swivel-inside-")
    rows = []
    try:
        for width, height in ((224, 224), (640, 480)):
            inputs = os.path.join(work, "in-%d" % width)
            make_data_set(inputs, files, (width, height))
            paths = sorted(os.path.join(root, name) for root, _, names in os.walk(inputs) for name in names)
            runs = {"swivel": [], "plain": []}
            for round_number in range(rounds):
                out = os.path.join(work, "out-%d" % round_number)
                runs["swivel"].append(timed([command(), "-r", "--jobs", "auto", "--random", "8", "--range",
                                             "-30:30", "--fit", "inside", inputs, out], env))
                written = sum(len(names) for _, _, names in os.walk(out))
                assert written == 8 * files, written
                shutil.rmtree(out)
                out = os.path.join(work, "plain-%d" % round_number)
                os.makedirs(out)
                names = paths
                start = time.perf_counter()
                running = [subprocess.Popen([sys.executable, "-c", PLAIN_INSIDE_WORKER, out] + names[k::cores],
                                            env=env) for k in range(cores)]
                if any(process.wait() != 0 for process in running):
                    raise SystemExit("a plain-script process failed")
                runs["plain"].append(time.perf_counter() - start)
                assert len(os.listdir(out)) == 8 * files
                shutil.rmtree(out)
            best = dict((name, files / min(seconds)) for name, seconds in runs.items())
            rows.append(("%dx%d" % (width, height), best["swivel"], best["plain"]))
        return cores, rows
    finally:
        shutil.rmtree(work)


def options_section(rounds, figures):
    """Section 3."""
    print("\n| swivel.rotate, 3 channels, 45°, 1 OpenCV thread | swivel | cv2.warpAffine, same work | ratio |"
          "\n|---|---|---|---|")
    figures["rotate"] = []
    for size, label, ours, theirs, ratio in options_table(rounds):
        print("| {}, {} | {:.3f} ms | {:.3f} ms | {:.3f} |".format(size, label, ours * 1e3, theirs * 1e3, ratio))
        figures["rotate"].append({"size": size, "options": label, "swivel": ours, "warp": theirs, "ratio": ratio})
    paths = vars(sys.modules["_swivel_warp"])
    print("\nthe kernels' paths: " + ", ".join("{} {}".format(name, paths[name]) for name in sorted(paths)
                                              if not name.startswith("__") and name != "reason"))


def calls_and_copies(rounds, figures):
    """Sections 1 to 4."""
    default_threads = cv2.getNumThreads()
    for threads, key in ((1, "call"), (default_threads, "call_default_threads")):
        print("\n| image, 3 channels, 45°, {} OpenCV thread{} | rotate_image | cv2.warpAffine | ratio |"
              "\n|---|---|---|---|".format(threads, "" if threads == 1 else "s"))
        figures[key] = {"threads": threads}
        for label, ours, theirs, ratio in call_table(rounds, threads):
            print("| {} | {:.3f} ms | {:.3f} ms | {:.3f} |".format(label, ours * 1e3, theirs * 1e3, ratio))
            figures[key][label] = {"swivel": ours, "warp": theirs, "ratio": ratio}
    cv2.setNumThreads(default_threads)

    options_section(rounds, figures)
    cv2.setNumThreads(default_threads)

    print("\n| one copy at 640x480, 45°, one thread | time |\n|---|---|")
    figures["copy"] = {}
    for name, seconds in copy_table(rounds):
        print("| {} | {:.3f} ms |".format(name, seconds * 1e3))
        figures["copy"][name] = seconds

    print("\n| fresh interpreter | import swivel | first call, 640x480 | second call | path |\n|---|---|---|---|---|")
    figures["first_calls"] = first_calls()
    for label, row in sorted(figures["first_calls"].items()):
        print("| {} | {:.1f} ms | {:.2f} ms | {:.2f} ms | {} |".format(
            label, row["import"] * 1e3, row["first call"] * 1e3, row["second call"] * 1e3, row["path"]))


def batch_section(files, rounds, figures):
    """Section 5."""
    cores = len(os.sched_getaffinity(0))
    files = files or 8 * cores
    cores, best, identical = batch_table(files, rounds)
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


def inside_batch_section(files, rounds, figures):
    """Section 6."""
    cores, rows = inside_batch_table(files, rounds)
    print("\n| data set, {} inputs in 10 folders, 8 copies each, --fit inside, {} cores "
          "| `swivel -r --jobs auto` | plain OpenCV script | against |\n|---|---|---|---|".format(files, cores))
    figures["inside_batch"] = {"cores": cores, "files": files}
    for size, ours, theirs in rows:
        print("| {} | {:.1f} inputs/s | {:.1f} inputs/s | {:.2f} |".format(size, ours, theirs, ours / theirs))
        figures["inside_batch"][size] = {"swivel": ours, "plain": theirs}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--files", type=int, default=0, help="batch inputs; default 8 per core")
    parser.add_argument("--inside-files", type=int, default=2000, help="inputs of the data set's batch")
    parser.add_argument("--skip-batch", action="store_true")
    parser.add_argument("--skip-inside-batch", action="store_true")
    parser.add_argument("--inside-batch-only", action="store_true",
                        help="the data set's batch alone (section 6)")
    parser.add_argument("--options-only", action="store_true",
                        help="the options of swivel.rotate alone (section 3)")
    parser.add_argument("--json", metavar="PATH")
    args = parser.parse_args()
    figures = {"python": platform.python_version(), "numpy": np.__version__, "opencv": cv2.__version__}
    print("cv2 {}, numpy {}, python {}, {} cores for this process".format(
        cv2.__version__, np.__version__, platform.python_version(), len(os.sched_getaffinity(0))))
    batch_rounds = max(1, args.rounds // 3)
    if args.options_only:
        options_section(args.rounds, figures)
    elif not args.inside_batch_only:
        calls_and_copies(args.rounds, figures)
        if not args.skip_batch:
            batch_section(args.files, batch_rounds, figures)
    if not args.skip_inside_batch and not args.options_only:
        inside_batch_section(args.inside_files, batch_rounds, figures)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(figures, out, indent=2, sort_keys=True)


if __name__ == "__main__":
    main()
