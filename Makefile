# Set-up, demo and tests. `make demo` and `make test` are all a newcomer needs.
PYTHON ?= python3
VENV := .venv
BIN := $(VENV)/bin
INSTALLED := $(VENV)/.installed
SOURCES := $(wildcard host/* runtime/* module/* rotation/* driver/* launcher/* siblings/*) \
           CMakeLists.txt pyproject.toml swivel.pyi

.PHONY: all setup test demo bench clean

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

demo: $(INSTALLED)
	$(BIN)/python samples/demo.py samples demo-output

bench: $(INSTALLED)
	$(BIN)/python bench/rotate.py

clean:
	rm -rf $(VENV) build demo-output
