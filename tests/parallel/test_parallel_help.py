"""What `swivel --help` says of the parallel modes, which the README says too."""

from __future__ import absolute_import, division, print_function

from support.processes import run


def test_help_says_that_a_failing_parallel_run_may_leave_copies_of_later_files():
    process = run("--help")
    assert process.returncode == 0
    said = " ".join(process.stdout.split())
    assert "With either, the files and progress lines are those of the run without it" in said
    assert ("copies of later files that workers had already begun may remain, never named "
            "by a progress line") in said
    assert "Files and progress lines are those of the run without it" not in said
