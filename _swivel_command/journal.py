"""The record of each run that `--resume` finishes, installed as `_swivel_command.journal`: the
arguments that decide a run's files and its listing, kept once per pair of directories.

The record lies in the user's state folder (`$SWIVEL_STATE_DIR`, else
`$XDG_STATE_HOME/swivel`, else `~/.local/state/swivel`), never in a data folder, where it
would become an input of the next run. Every run but a dry run records itself before its
first copy, since nobody plans an interruption; a resume reads the record. In place the
listing cannot be had again from the folder, which holds the run's copies and the inputs under
their hand-over names by then: the record is the only way to know the inputs.
"""

from __future__ import absolute_import

import binascii
import errno
import hashlib
import json
import os
import sys
import tempfile

from _swivel_command.urls import is_url

VERSION = 1

# The arguments that decide the files, as a refusal names them.
_COMPARED = (("step", "STEP"), ("recursive", "-r"), ("skip_unreadable", "--skip-unreadable"),
             ("copies", "how the copies are turned and written"),
             ("masks", "--masks or --masks-out"),
             ("labels", "--labels, --labels-out or --labels-format"))

# The settings of the options that change the copies' names or bytes: a resume of a run made
# with any of them, without the same, would judge and write other files.
_COPY_OPTIONS = ("angles", "random_count", "angle_range", "seed", "format", "quality", "fit",
                 "border", "fill", "interpolation", "shards", "shard_size")


# The record's "masks" of a run without --masks, and "labels" without --labels.
_NO_MASKS = "not given"


def _location(directory):
    """The directory as the record knows it: a URL as it is (without a trailing slash), a
    local path by its real path."""
    if is_url(directory):
        return directory.rstrip("/")
    return os.path.realpath(directory)


def _state_folder():
    given = os.environ.get("SWIVEL_STATE_DIR")
    if given:
        return given
    base = os.environ.get("XDG_STATE_HOME") or os.path.join(os.path.expanduser("~"), ".local",
                                                            "state")
    return os.path.join(base, "swivel")


def _text_bytes(text):
    # A name as the bytes the file system holds; on 2.7 names are bytes already.
    if sys.version_info[0] < 3:
        return text if isinstance(text, bytes) else text.encode("utf-8")
    return os.fsencode(text)


def _bytes_text(data):
    if sys.version_info[0] < 3:
        return data
    return os.fsdecode(data)


def _hex(text):
    return binascii.hexlify(_text_bytes(text)).decode("ascii")


def _unhex(text):
    return _bytes_text(binascii.unhexlify(text.encode("ascii")))


def _record_path(in_dir, out_dir):
    key = hashlib.sha256(("%s\n%s" % (_hex(_location(in_dir)), _hex(_location(out_dir))))
                         .encode("ascii")).hexdigest()
    return os.path.join(_state_folder(), key[:32] + ".json")


def _arguments(step, settings, out_dir):
    # STEP is None where --angles or --random name the copies' angles instead.
    copies = ", ".join("%s=%r" % (option, getattr(settings, option, None))
                       for option in _COPY_OPTIONS
                       if getattr(settings, option, None) not in (None, 0))
    # The masks' folders by their locations.
    masks = _NO_MASKS
    if getattr(settings, "masks", None) is not None:
        masks_out = settings.masks_out if settings.masks_out is not None else out_dir
        masks = "%r to %r" % (_location(settings.masks), _location(masks_out))
    labels = _NO_MASKS
    if getattr(settings, "labels", None) is not None:
        from _swivel_command.labels import output_location
        labels = "%r as %s to %r" % (_location(settings.labels), settings.labels_format or
                                     "found", _location(output_location(settings, out_dir)))
    return {"step": None if step is None else int(step), "recursive": bool(settings.recursive),
            "skip_unreadable": bool(settings.skip_unreadable), "copies": copies or "as JPEG",
            "masks": masks, "labels": labels}


def record(settings, in_dir, out_dir, step, names):
    """Records the run before its first copy. A state folder that cannot be written costs the
    run nothing but its resume: the run itself goes on."""
    content = {"version": VERSION, "in_dir": _hex(_location(in_dir)),
               "out_dir": _hex(_location(out_dir)),
               "arguments": _arguments(step, settings, out_dir),
               "names": [_hex(name) for name in names]}
    path = _record_path(in_dir, out_dir)
    try:
        folder = os.path.dirname(path)
        if not os.path.isdir(folder):
            os.makedirs(folder)
        # Written whole, then renamed over the last record of these directories.
        handle, partial = tempfile.mkstemp(dir=folder, prefix=".record-", suffix=".json")
        try:
            with os.fdopen(handle, "w") as stream:
                json.dump(content, stream)
            os.rename(partial, path)
        except BaseException:
            try:
                os.remove(partial)
            except OSError:
                pass
            raise
    except (IOError, OSError):
        pass
    return True


def recall(settings, in_dir, out_dir, step):
    """The listing of the interrupted run of these directories; refused, naming the difference,
    when no run of them is recorded or when its arguments differ from these."""
    path = _record_path(in_dir, out_dir)
    try:
        with open(path) as stream:
            content = json.load(stream)
    except (IOError, OSError) as error:
        if error.errno != errno.ENOENT:
            raise
        raise ValueError("refusing to resume: no run from %r to %r is recorded (in %s)"
                            % (in_dir, out_dir, _state_folder()))
    if content.get("version") != VERSION:
        raise ValueError("refusing to resume: the record %s is of another version of swivel"
                            % path)
    recorded = content["arguments"]
    given = _arguments(step, settings, out_dir)
    for key, shown in _COMPARED:
        # A record made before --masks or --labels existed holds neither.
        then = recorded.get(key, _NO_MASKS if key in ("masks", "labels") else None)
        if then != given[key]:
            raise ValueError("refusing to resume: %s differs from the interrupted run's "
                                "(%s now, %s then)"
                                % (shown, _shown(given[key]), _shown(then)))
    return [_unhex(name) for name in content["names"]]


def _shown(value):
    if isinstance(value, bool):
        return "given" if value else "not given"
    return str(value)
