# Set-up, demo and tests. `make demo` and `make test` are all a newcomer needs.
PYTHON ?= python3
VENV := .venv
BIN := $(VENV)/bin
INSTALLED := $(VENV)/.installed
SOURCES := $(wildcard host/* runtime/* module/* rotation/* driver/* launcher/* siblings/*) \
           CMakeLists.txt pyproject.toml swivel.pyi

.PHONY: all setup test demo contact-sheet bench clean

all: test

$(BIN)/python:
	$(PYTHON) -m venv $(VENV)

# Installs the package as a user would, with the test dependencies.
$(INSTALLED): $(BIN)/python $(SOURCES)
	$(BIN)/python -m pip install --quiet ".[test]"
	touch $@

setup: $(INSTALLED)

test: $(INSTALLED)
	$(BIN)/python -m pytest -q

# Rotates the bundled samples into a fresh directory, so the samples stay untouched.
demo: $(INSTALLED)
	rm -rf demo-output
	$(BIN)/swivel samples demo-output 45

# Redraws the README's contact sheet from the demo's output.
contact-sheet: demo
	$(BIN)/python tools/contact_sheet.py samples/chelsea.jpg demo-output docs/contact-sheet.png

bench: $(INSTALLED)
	$(BIN)/python bench/rotate.py

clean:
	rm -rf $(VENV) build demo-output
