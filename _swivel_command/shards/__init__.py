"""`--shards`: the copies packed into WebDataset tar shards or Parquet files with their index, in
place of one file per copy, installed as `_swivel_command.shards`.

Where a copy goes is fixed by the listing alone: the copy `k` of the entry at `position` is the
run's copy number `position * copies_per_entry + k`, and shard `s` holds the copy numbers
[s * size, (s + 1) * size). A shard's name and bytes are therefore the same in every mode and
with any number of workers; an entry skipped by --skip-unreadable leaves its copies' places
empty, so the shards after it keep theirs.

Each process of a run has one `ShardSink`. It keeps the samples of the shards it is filling and
writes a shard whole (a partial name, then the rename; on a store, one put) once it has seen
every entry of the shard. Where a shard's entries ran in several processes, each writes the
samples it holds as a part (a whole file under the parts folder, named by its entries), and
whichever process finds the parts covering the shard packs them in order into the shard: the
copies never travel back to the command. docs/design.md has the why.

- `layout`: which copies a shard holds;
- `samples`: a copy as a sample, the tar members and Parquet rows that hold them;
- `files`: OUT_DIR's files (shards, parts, claims, the run's identity, the index);
- `sink`: one process's side, the copies it makes packed where it makes them;
- `run`: the command's side, before the first copy, the dry run, the end of the run.

What the engine calls (driver/shards.cpp) and what the suites read is named here. Written for
every host the module supports; Parquet needs pyarrow, which has no 2.7 release.
"""

from __future__ import absolute_import

from _swivel_command.shards.files import (INDEX_NAME, PARTS_NAME, RUN_NAME, claim, clear_parts,
                                          listing, mark_run, refuse_other_run, whole_shards,
                                          write_index)
from _swivel_command.shards.layout import Layout, expected_counts, layout_of, plan_lines
from _swivel_command.shards.run import check_output, finish_run, print_plan, start_run
from _swivel_command.shards.samples import (Sample, copy_meta, sample_key, sample_members,
                                            samples_of_members, shard_bytes)
from _swivel_command.shards.sink import ShardSink, ShardWriter

__all__ = ["INDEX_NAME", "PARTS_NAME", "RUN_NAME", "Layout", "Sample", "ShardSink", "ShardWriter",
           "check_output", "claim", "clear_parts", "copy_meta", "expected_counts", "finish_run",
           "layout_of", "listing", "mark_run", "plan_lines", "print_plan", "refuse_other_run",
           "sample_key", "sample_members", "samples_of_members", "shard_bytes", "start_run",
           "whole_shards", "write_index"]
