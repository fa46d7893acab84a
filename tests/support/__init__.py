"""Helpers of the suites, by what they handle; tests and the fuzzer import them, never conftest."""
