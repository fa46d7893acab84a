# Set-up, demo and tests. `make demo` and `make test` are all a newcomer needs.
PYTHON ?= python3
VENV := .venv
BIN := $(VENV)/bin
INSTALLED := $(VENV)/.installed
# Every file of the source folders, those of host/'s family folders included.
SOURCES := $(shell find host runtime module rotation driver launcher siblings build_backend -type f \
                -not -name '*.pyc') CMakeLists.txt pyproject.toml setup.py swivel.pyi

.PHONY: all setup test test-hosts demo contact-sheet bench bench-hosts sanitize clean

all: test

$(BIN)/python:
	$(PYTHON) -m venv $(VENV)

# Installs the package as a user would, with the test dependencies.
$(INSTALLED): $(BIN)/python $(SOURCES)
	$(BIN)/python -m pip install --quiet ".[test,dask]"
	touch $@

setup: $(INSTALLED)

test: $(INSTALLED)
	$(BIN)/python -m pytest -q

# The suite on every supported interpreter, each in a fresh .hosts/X.Y; a table at the end and
# build/test-hosts.json. HOSTS="2.7 3.12" picks hosts, PYTEST_ARGS goes to each pytest.
# SWIVEL_REQUIRE_ALL_HOSTS=1 makes a host that is not installed a failure instead of a skip.
HOSTS ?=
PYTEST_ARGS ?=
BENCH_ARGS ?=
HOST_OPTIONS = $(addprefix --host ,$(HOSTS))
test-hosts:
	$(PYTHON) tools/run_hosts.py $(HOST_OPTIONS) $(if $(strip $(PYTEST_ARGS)),-- $(PYTEST_ARGS))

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
		-C cmake.build-type=RelWithDebInfo -C install.strip=false -C build-dir=build/sanitize ".[test,dask]"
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

bench: $(INSTALLED)
	$(BIN)/python bench/rotate.py

# bench/rotate.py with one OpenCV thread in each host's environment, one row per host
# (build/bench-hosts.json); reuses the environments of test-hosts, reinstalling the package.
bench-hosts:
	$(PYTHON) tools/run_hosts.py --bench --reuse $(HOST_OPTIONS) $(if $(strip $(BENCH_ARGS)),-- $(BENCH_ARGS))

clean:
	rm -rf $(VENV) $(SANITIZE_VENV) .hosts build demo-output
