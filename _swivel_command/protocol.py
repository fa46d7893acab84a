"""What the command and its workers send each other, defined once here and mirrored, field
for field, in driver/protocol.h, where the engine builds and reads them by position; each
worker checks these types' field names against the mirror's once, before its first entry.

- `Batch(settings, entries)`: the run's `settings.Settings` and consecutive entries of the
  listing, each `(position, entry)`;
- `Line(statement, text, out_name, hand_over, payload)`: one progress line of an entry, with
  the source line of the statement that prints it; `hand_over` tells the line of an input
  moved to its 0-degree name from the lines of the sweep's copies; `payload` is what a
  worker away from the output directory leaves to the command before the line is printed
  (the copy's bytes, or True for the hand-over's move), else None;
- `Result(position, lines, ending, skipped)`: an entry's lines and, for an entry that ended
  the run, its `Ending`, else None; for an entry that --skip-unreadable left untouched, the
  reason (the command names the entry by its own path), else None;
- `Ending(text)`: what the command writes on standard error as it ends the run: a worker's
  failure as the host's display renders it, or a transport's own error.
"""

from collections import namedtuple

Batch = namedtuple("Batch", "settings entries")
Line = namedtuple("Line", "statement text out_name hand_over payload")
Result = namedtuple("Result", "position lines ending skipped")
Result.__new__.__defaults__ = (None,)  # `skipped`: namedtuple's `defaults` is 3.7 and later
Ending = namedtuple("Ending", "text")


def error_ending(text):
    """An ending of the command's own, in the form of its usage errors."""
    return Ending("swivel: error: %s\n" % text)


def merged(results):
    """The results with each entry's consecutive lines of one statement as one line of their
    texts joined, which the command prints with one print statement (its soft space matters
    only before the first, and a failing write fails that statement alike): fewer objects to
    send and to take apart. A line with a payload stays as it is, since the command acts on
    it before printing it."""
    joined = []
    for result in results:
        compact = []
        for line in result.lines:
            if compact and line.payload is None and compact[-1].payload is None and \
                    compact[-1].statement == line.statement:
                compact[-1] = compact[-1]._replace(text=compact[-1].text + "\n" + line.text,
                                                   out_name=line.out_name)
            else:
                compact.append(line)
        joined.append(result._replace(lines=compact))
    return joined
