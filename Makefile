# Set-up, demo and tests. `make demo` and `make test` are all a newcomer needs.
PYTHON ?= python3
VENV := .venv
BIN := $(VENV)/bin
INSTALLED := $(VENV)/.installed
# Every file of the source folders, those of host/'s family folders included.
SOURCES := $(shell find host runtime module rotation driver launcher _swivel_command siblings build_backend -type f \
                -not -name '*.pyc') CMakeLists.txt pyproject.toml setup.py swivel.pyi

.PHONY: all setup test test-hosts wheels test-wheels test-wheels-debian demo contact-sheet bench bench-guard bench-hosts sanitize fuzz fuzz-kernel fuzz-coverage clean

all: test

$(BIN)/python:
	$(PYTHON) -m venv $(VENV)

# Installs the package as a user would, with the test dependencies and the readers of labels
# and shards (pyproject.toml's `readers`: the default host only).
$(INSTALLED): $(BIN)/python $(SOURCES)
	$(BIN)/python -m pip install --quiet ".[test,dask,s3,labels,readers]"
	touch $@

setup: $(INSTALLED)

test: $(INSTALLED)
	$(BIN)/python -m pytest -q

# The suite on every supported interpreter, each in a fresh .hosts/X.Y; a table at the end and
# build/test-hosts.json. HOSTS="2.7 3.12" picks hosts, PYTEST_ARGS goes to each pytest.
# SWIVEL_REQUIRE_ALL_HOSTS=1 makes a host that is not installed a failure instead of a skip.
# 2.7-ucs2 (the narrow-Unicode 2.7) is built once under build/narrow27; 3.14 and 3.15 run in
# Debian sid's root under build/debian-sid, built there by its g++ (needs root).
HOSTS ?=
PYTEST_ARGS ?=
BENCH_ARGS ?=
HOST_OPTIONS = $(addprefix --host ,$(HOSTS))
test-hosts:
	$(PYTHON) tools/run_hosts.py $(HOST_OPTIONS) $(PYTEST_OPTION)

# Binary wheels in dist/, one per host (cp27mu and cp27m, cp39 to cp315), and the sdist:
# compiled by zig's clang for glibc 2.17 with libc++ inside, tagged manylinux_2_17 by
# auditwheel (tools/build_wheels.py); 3.14's and 3.15's inside Debian sid's root.
wheels:
	$(PYTHON) tools/build_wheels.py

# The wheels as a user without a compiler installs them: on Debian 11's own 3.9 and 2.7 (no
# shared libpython) in a debootstrap root kept under build/debian11, on Debian sid's own 3.14
# and 3.15 in a root under build/debian-sid, on the narrow 2.7 and on the pyenv hosts 3.10 to
# 3.13; each in a fresh environment, --only-binary :all:, then `swivel samples OUT 45` and the
# suite from the tree against the installed module (PYTEST_ARGS picks what it runs). Needs
# root for the Debian roots. Five streams side by side, each root's hosts and three groups of
# the others: a suite waits on processes and the network much of the time (it keeps about 1.2
# of 2 cores busy), and CI's time is bounded. The runs of different hosts may share a root;
# a host's runs go one at a time.
WHEEL_STREAMS := first second third sid
WHEEL_HOSTS_first := 2.7-ucs2 3.10
WHEEL_HOSTS_second := 3.12 3.13
WHEEL_HOSTS_third := 3.11
WHEEL_HOSTS_sid := 3.14 3.15
PYTEST_OPTION = $(if $(strip $(PYTEST_ARGS)),-- $(PYTEST_ARGS))
test-wheels: wheels
	$(MAKE) -j5 --no-print-directory test-wheels-debian \
		$(addprefix test-wheels-hosts-,$(WHEEL_STREAMS))

# With HOST_SUITES, Debian 11's 2.7, the 2.7 family's own, runs every suite and its 3.9 those.
test-wheels-debian:
	$(if $(strip $(HOST_SUITES)),$(PYTHON) tools/debian_root.py --host 2.7 $(PYTEST_OPTION) && \
		$(PYTHON) tools/debian_root.py --host 3.9 -- $(HOST_SUITES), \
		$(PYTHON) tools/debian_root.py $(PYTEST_OPTION))

# HOST_SUITES, when set, is what every host but Debian 11's 2.7 runs in place of PYTEST_ARGS:
# CI gives them the suites whose outcome can differ by host, while that 2.7 (the other
# family's transport and workers), `make test` and `make sanitize` run every suite.
HOST_SUITES ?=
HOST_SUITE_OPTION = $(if $(strip $(HOST_SUITES)),-- $(HOST_SUITES),$(PYTEST_OPTION))
test-wheels-hosts-%:
	SWIVEL_REQUIRE_ALL_HOSTS=1 $(PYTHON) tools/run_hosts.py --wheels dist \
		$(addprefix --host ,$(WHEEL_HOSTS_$*)) $(HOST_SUITE_OPTION)

# Rotates the bundled samples into a fresh directory, so the samples stay untouched.
demo: $(INSTALLED)
	rm -rf demo-output
	$(BIN)/swivel samples demo-output 45

# Redraws the README's contact sheet from the demo's output.
contact-sheet: demo
	$(BIN)/python tools/contact_sheet.py samples/chelsea.jpg demo-output docs/contact-sheet.png

# The extension built with AddressSanitizer and UndefinedBehaviorSanitizer, in its own
# environment. The runtime is preloaded (the interpreter is not built with it), with
# libstdc++ so that its exception interceptors find the real functions; PYTHONMALLOC=malloc
# hands every object to the sanitizer's allocator, so a use after release is caught.
SANITIZE_VENV := .venv-sanitize
SANITIZE_INSTALLED := $(SANITIZE_VENV)/.installed
CXX ?= g++
SANITIZE_ENV = LD_PRELOAD="$$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libstdc++.so)" \
	PYTHONMALLOC=malloc UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

$(SANITIZE_VENV)/bin/python:
	$(PYTHON) -m venv $(SANITIZE_VENV)

$(SANITIZE_INSTALLED): $(SANITIZE_VENV)/bin/python $(SOURCES)
	$(SANITIZE_VENV)/bin/python -m pip install --quiet -C cmake.define.SWIVEL_SANITIZE=ON \
		-C cmake.build-type=RelWithDebInfo -C install.strip=false -C build-dir=build/sanitize ".[test,dask,s3]"
	touch $@

# 1. the whole suite: a memory error or undefined behaviour aborts the test that meets it;
# 2. leaks: a workload of every path under LeakSanitizer, with tools/lsan.supp for the
#    interpreter's and NumPy's own allocations; then its control, a deliberate leak inside
#    rotate_image, which must be reported; 3. Valgrind's memcheck over the command.
sanitize: $(SANITIZE_INSTALLED) $(INSTALLED)
	$(SANITIZE_ENV) ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 $(SANITIZE_VENV)/bin/python -m pytest -q
	rm -rf build/leak-work && mkdir -p build/leak-work
	$(SANITIZE_ENV) ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=40 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp:print_suppressions=0 \
		$(SANITIZE_VENV)/bin/python tools/leak_workload.py build/leak-work
	! $(SANITIZE_ENV) ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=40 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp:print_suppressions=0 \
		$(SANITIZE_VENV)/bin/python tools/leak_workload.py build/leak-work --control \
		2> build/leak-work/control.log
	grep -q "rotation/rotate_image.cpp" build/leak-work/control.log
	@echo "leak check: clean workload, control leak reported"
	$(BIN)/python tools/memcheck.py

# Coverage-guided fuzzing (tools/fuzz/README.md): atheris drives tools/fuzz/fuzz_swivel.py over
# the extension built by clang with libFuzzer's edge counters and AddressSanitizer, in its own
# environment, for FUZZ_SECONDS. atheris is built from source by the same clang, so that the
# libFuzzer and sanitizer runtime it preloads match the instrumentation (its wheels carry their
# own). New inputs go to build/fuzz-corpus, seeded from tools/fuzz/corpus; a crash, a sanitizer
# report or a hang leaves its input in build/fuzz-crashes and fails the target.
FUZZ_VENV := .venv-fuzz
FUZZ_INSTALLED := $(FUZZ_VENV)/.installed
FUZZ_SECONDS ?= 60
FUZZ_ARGS ?=
# Debian bookworm's clang; installed on first use when it is missing.
LLVM_VERSION ?= 14
FUZZ_CXX := clang++-$(LLVM_VERSION)
FUZZ_ATHERIS := atheris==3.0.0
# The sanitizer runtime with libFuzzer linked in, which atheris's build made, preloaded with
# libstdc++ for the reason given at `sanitize`; leaks are not looked for (`sanitize` does).
FUZZ_RUNTIME = $$($(FUZZ_VENV)/bin/python -c 'import atheris; print(atheris.path())')/asan_with_fuzzer.so
FUZZ_ENV = LD_PRELOAD="$(FUZZ_RUNTIME) $$($(FUZZ_CXX) -print-file-name=libstdc++.so)" \
	PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1
FUZZ_CORPORA := build/fuzz-corpus tools/fuzz/corpus

# A machine may carry clang without its libFuzzer runtime, so the runtime itself is looked for.
FUZZ_LIBFUZZER = $$($(FUZZ_CXX) -print-file-name=libclang_rt.fuzzer_no_main-x86_64.a 2>/dev/null)
FUZZ_TOOLCHAIN_READY = [ -f "$(FUZZ_LIBFUZZER)" ] && command -v llvm-profdata-$(LLVM_VERSION) >/dev/null

$(FUZZ_VENV)/bin/python:
	$(PYTHON) -m venv $(FUZZ_VENV)

$(FUZZ_INSTALLED): $(FUZZ_VENV)/bin/python $(SOURCES)
	$(FUZZ_TOOLCHAIN_READY) || { apt-get update && apt-get install -y --no-install-recommends \
		clang-$(LLVM_VERSION) libclang-rt-$(LLVM_VERSION)-dev llvm-$(LLVM_VERSION); }
	CLANG_BIN=$$(command -v clang-$(LLVM_VERSION)) $(FUZZ_VENV)/bin/python -m pip install --quiet \
		--no-binary atheris "$(FUZZ_ATHERIS)"
	$(FUZZ_VENV)/bin/python -m pip install --quiet -C cmake.define.SWIVEL_FUZZ=ON \
		-C cmake.define.CMAKE_CXX_COMPILER=$(FUZZ_CXX) -C cmake.build-type=RelWithDebInfo \
		-C install.strip=false -C build-dir=build/fuzz .
	touch $@

# The warp kernel alone (tools/fuzz/warp_kernel_fuzz.cpp): a libFuzzer program of the same
# clang with AddressSanitizer and UndefinedBehaviorSanitizer over the kernel's own sources, any
# image, matrix, canvas and border, the vector path and the threads against the scalar path and
# a plain reading of OpenCV's border arithmetic, for
# FUZZ_KERNEL_SECONDS.
FUZZ_KERNEL_SECONDS ?= 30
FUZZ_KERNEL := build/fuzz-kernel/warp_kernel_fuzz
WARP_KERNEL_SOURCES := rotation/warp_kernel.cpp rotation/warp_kernel_avx2.cpp rotation/warp_float.cpp \
	rotation/warp_cubic.cpp rotation/warp_cubic_float.cpp rotation/warp_table.cpp rotation/warp_threads.cpp

$(FUZZ_KERNEL): tools/fuzz/warp_kernel_fuzz.cpp $(WARP_KERNEL_SOURCES) rotation/warp_kernel.h rotation/warp_parts.h \
		rotation/warp_parts_avx2.h rotation/warp_threads.h
	$(FUZZ_TOOLCHAIN_READY) || { apt-get update && apt-get install -y --no-install-recommends \
		clang-$(LLVM_VERSION) libclang-rt-$(LLVM_VERSION)-dev llvm-$(LLVM_VERSION); }
	mkdir -p $(dir $@)
	$(FUZZ_CXX) -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
		-ffp-contract=off -pthread -I. $< $(WARP_KERNEL_SOURCES) -o $@

fuzz-kernel: $(FUZZ_KERNEL)
	mkdir -p build/fuzz-kernel/corpus build/fuzz-crashes
	$(FUZZ_KERNEL) -max_total_time=$(FUZZ_KERNEL_SECONDS) -timeout=10 -artifact_prefix=build/fuzz-crashes/kernel- \
		-print_final_stats=1 build/fuzz-kernel/corpus

# A call takes milliseconds: one input running for 10 s is a hang. The memory limit leaves room
# for the sanitizer's quarantine beside NumPy and OpenCV (a run peaks near 0.9 GB).
fuzz: $(FUZZ_INSTALLED) fuzz-kernel
	mkdir -p $(FUZZ_CORPORA) build/fuzz-crashes
	$(FUZZ_ENV) $(FUZZ_VENV)/bin/python tools/fuzz/fuzz_swivel.py -max_total_time=$(FUZZ_SECONDS) \
		-timeout=10 -rss_limit_mb=4096 -detect_leaks=0 -artifact_prefix=build/fuzz-crashes/ -print_final_stats=1 \
		$(FUZZ_ARGS) $(FUZZ_CORPORA)

# The share of the module's own lines that the corpus reaches: the extension built again with
# clang's source-based coverage into build/fuzz-coverage/site, put first on the fuzzing
# environment's path, each input of the corpus replayed once; llvm-cov's table per file, then
# the total without driver/, which only the command's main-program mode runs.
FUZZ_COVERAGE := build/fuzz-coverage
FUZZ_REACHABLE_DIRS := host runtime module rotation
fuzz-coverage: $(FUZZ_INSTALLED)
	rm -rf $(FUZZ_COVERAGE)/profiles && mkdir -p $(FUZZ_CORPORA)
	$(FUZZ_VENV)/bin/python -m pip install --quiet --no-deps --upgrade --target $(FUZZ_COVERAGE)/site \
		-C cmake.define.SWIVEL_COVERAGE=ON -C cmake.define.CMAKE_CXX_COMPILER=$(FUZZ_CXX) \
		-C cmake.build-type=Debug -C install.strip=false -C build-dir=$(FUZZ_COVERAGE)/build .
	LLVM_PROFILE_FILE=$(CURDIR)/$(FUZZ_COVERAGE)/profiles/%p.profraw PYTHONPATH=$(FUZZ_COVERAGE)/site \
		$(FUZZ_VENV)/bin/python tools/fuzz/fuzz_swivel.py --replay $(FUZZ_CORPORA)
	llvm-profdata-$(LLVM_VERSION) merge -o $(FUZZ_COVERAGE)/swivel.profdata $(FUZZ_COVERAGE)/profiles
	llvm-cov-$(LLVM_VERSION) report $(FUZZ_COVERAGE)/site/swivel.*.so \
		-instr-profile=$(FUZZ_COVERAGE)/swivel.profdata $(FUZZ_REACHABLE_DIRS) driver | tee $(FUZZ_COVERAGE)/report.txt
	@echo "without driver/:"
	@llvm-cov-$(LLVM_VERSION) report $(FUZZ_COVERAGE)/site/swivel.*.so \
		-instr-profile=$(FUZZ_COVERAGE)/swivel.profdata $(FUZZ_REACHABLE_DIRS) | tail -n 1

bench: $(INSTALLED)
	$(BIN)/python bench/rotate.py

# CI's guard: `--jobs auto` over 64x48 inputs against the limit of this machine's cores, side
# by side, fails below GUARD_FLOOR of it (bench/jobs_guard.py; under half a minute on two
# cores). Today's figure on two cores is 0.70 to 0.74 (docs/performance.md): the floor sits
# under it by what a loaded runner's noise takes, so that it fails at the next loss of the kind
# that took 64x48 from 0.9 to 0.5, not at today's level.
GUARD_FLOOR ?= 0.6
bench-guard: $(INSTALLED)
	$(BIN)/python bench/jobs_guard.py --floor $(GUARD_FLOOR)

# bench/rotate.py with one OpenCV thread in each host's environment, one row per host
# (build/bench-hosts.json); reuses the environments of test-hosts, reinstalling the package.
bench-hosts:
	$(PYTHON) tools/run_hosts.py --bench --reuse $(HOST_OPTIONS) $(if $(strip $(BENCH_ARGS)),-- $(BENCH_ARGS))

clean:
	rm -rf $(VENV) $(SANITIZE_VENV) $(FUZZ_VENV) .hosts build demo-output
