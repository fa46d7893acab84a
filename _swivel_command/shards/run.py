"""The command's side of a run's shards: the refusals before anything is written, the run's
identity and a resumed run's kept shards, the dry run's lines, and the index at the end."""

from __future__ import absolute_import, print_function

import sys

from _swivel_command.shards.files import (clear_parts, mark_run, refuse_other_run, run_identity,
                                          whole_shards, write_index)
from _swivel_command.shards.layout import expected_counts, layout_of, plan_lines

def identity_of(settings, in_dir, out_dir, step):
    """The identity of the run: what decides its shards' bytes."""
    from _swivel_command import journal
    description = {"in_dir": journal._location(in_dir), "out_dir": journal._location(out_dir),
                   "arguments": journal._arguments(step, settings, out_dir),
                   "shards": "%s of %d" % (settings.shards, settings.shard_size)}
    return run_identity(description)


def check_output(settings, in_dir, out_dir, step):
    """Refuses an OUT_DIR that holds another run's shards, before anything is written."""
    refuse_other_run(out_dir, identity_of(settings, in_dir, out_dir, step))
    return True


def start_run(settings, in_dir, out_dir, step, entries):
    """Before the first copy: with --resume, the shards kept whole (in `settings.shards_kept`,
    which travels to the workers) and the parts of the interrupted run cleared; the run's
    identity recorded in OUT_DIR. Returns the layout."""
    layout = layout_of(settings, int(entries), step)
    if settings.resume:
        settings.shards_kept = whole_shards(out_dir, layout)
    clear_parts(out_dir)
    mark_run(out_dir, identity_of(settings, in_dir, out_dir, step))
    return layout


def print_plan(settings, step, entries, planned):
    """The dry run's lines of the shards, after its entries' lines; `planned`, each planned
    entry's copy names by position (an entry the plan skips or refuses has none: its places
    are shown by their numbers)."""
    layout = layout_of(settings, int(entries), step)

    def copy_names(position):
        names = planned.get(position)
        if names is None:
            return ["(copy %d)" % (position * layout.copies_per_entry + k)
                    for k in range(layout.copies_per_entry)]
        return names
    for line in plan_lines(layout, copy_names):
        print(line)
    sys.stdout.flush()
    return True


def finish_run(settings, out_dir, step, entries, skipped):
    """The index, once every shard is written; `skipped`, the positions of the entries that
    --skip-unreadable left."""
    layout = layout_of(settings, int(entries), step)
    write_index(out_dir, layout, expected_counts(layout, skipped, settings.shards_kept))
    # Every shard is whole now: the parts are of no use.
    clear_parts(out_dir)
    return True
