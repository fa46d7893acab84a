"""Times the `swivel` command against a plain-Python rendition of the same batch loop.

    python bench/batch.py [--files N] [--runs N]

Both run as separate processes on the same directory of 640x480 images with step 30, with
the same sibling modules, interleaved, best of several runs; the script checks that both wrote
the same files, byte for byte. It also times the command's start-up on an empty directory
against `python -c "import cv2, numpy"`, and reads the peak resident memory of the command for
1 and for 20 input files.
"""

import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time

import cv2

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, os.pardir, "samples")
COMMAND = shutil.which("swivel", path=os.path.dirname(sys.executable))
STEP = "30"


def make_inputs(directory, count, size=(640, 480), extension=".jpg"):
    """`count` photographs of `size` (width, height) made from the bundled samples, written
    in the format of `extension`."""
    os.makedirs(directory)
    # Each sample is decoded and resized once: tens of thousands of small inputs would
    # otherwise spend their time decoding the same full-size photographs.
    sources = [cv2.resize(cv2.imread(os.path.join(SAMPLES, name)), size,
                          interpolation=cv2.INTER_CUBIC)
               for name in sorted(os.listdir(SAMPLES))]
    for index in range(count):
        image = sources[index % len(sources)]
        if index >= len(sources):
            image = cv2.flip(image, index % 2)
        cv2.imwrite(os.path.join(directory, f"photo{index:03d}{extension}"), image)


def timed(arguments):
    """Wall time, peak resident memory (kB) and CPU time of one run of `arguments`."""
    start = time.perf_counter()
    process = subprocess.Popen(arguments, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise SystemExit(f"{arguments[0]} failed with status {process.returncode}")
    return elapsed, usage.ru_maxrss, usage.ru_utime + usage.ru_stime


def same_files(left, right):
    """Whether two flat output folders hold the same names with the same bytes."""
    names = sorted(os.listdir(left))
    if names != sorted(os.listdir(right)):
        return False
    _, mismatch, errors = filecmp.cmpfiles(left, right, names, shallow=False)
    return not mismatch and not errors


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--runs", type=int, default=7)
    options = parser.parse_args()
    work = tempfile.mkdtemp(prefix="swivel-bench-")
    try:
        inputs = os.path.join(work, "in")
        make_inputs(inputs, options.files)
        contenders = {
            "swivel": lambda out: [COMMAND, inputs, out, STEP],
            "python": lambda out: [sys.executable, os.path.join(HERE, "rendition.py"), inputs,
                                   out, STEP],
        }
        best = {name: float("inf") for name in contenders}
        cpu = {name: float("inf") for name in contenders}
        for run in range(options.runs):
            for name, arguments in contenders.items():
                out = os.path.join(work, f"{name}-{run}")
                elapsed, _, seconds = timed(arguments(out))
                best[name] = min(best[name], elapsed)
                cpu[name] = min(cpu[name], seconds)
        identical = same_files(os.path.join(work, "swivel-0"), os.path.join(work, "python-0"))

        empty = os.path.join(work, "empty")
        os.makedirs(empty)
        start_up = {"swivel": float("inf"), "python": float("inf")}
        for _ in range(options.runs * 2):
            start_up["swivel"] = min(start_up["swivel"],
                                     timed([COMMAND, empty, os.path.join(work, "e"), STEP])[0])
            start_up["python"] = min(start_up["python"],
                                     timed([sys.executable, "-c", "import cv2, numpy"])[0])

        peaks = {}
        for count in (1, 20):
            directory = os.path.join(work, f"memory-{count}")
            make_inputs(directory, count)
            peaks[count] = min(timed([COMMAND, directory, directory + "-out", STEP])[1]
                               for _ in range(2))
    finally:
        shutil.rmtree(work)

    files = options.files * 12
    print(f"cv2 {cv2.__version__}, python {sys.version.split()[0]}, {os.cpu_count()} CPUs; "
          f"{options.files} inputs of 640x480, step {STEP}: {files} files per run, "
          f"best of {options.runs}")
    print()
    print("| measure | swivel | plain Python | ratio |")
    print("|---|---|---|---|")
    print(f"| batch wall time | {best['swivel']:.2f} s | {best['python']:.2f} s | "
          f"{best['swivel'] / best['python']:.3f} |")
    print(f"| batch CPU time (all threads) | {cpu['swivel']:.2f} s | {cpu['python']:.2f} s | "
          f"{cpu['swivel'] / cpu['python']:.3f} |")
    print(f"| start-up (empty directory / `import cv2, numpy`) | "
          f"{start_up['swivel'] * 1000:.0f} ms | {start_up['python'] * 1000:.0f} ms | "
          f"{start_up['swivel'] / start_up['python']:.3f} |")
    print(f"| peak memory, 1 input / 20 inputs | {peaks[1] / 1024:.1f} MB | "
          f"{peaks[20] / 1024:.1f} MB | {peaks[20] / peaks[1]:.3f} |")
    print()
    print(f"outputs identical: {'yes' if identical else 'NO'}")
    if not identical:
        raise SystemExit(1)


if __name__ == "__main__":
    main()
