"""The record of each run that `--resume` finishes, installed as `_swivel_command.journal`: the
arguments that decide a run's files and its listing, kept once per pair of directories.

The record lies in the user's state folder (`$SWIVEL_STATE_DIR`, else an absolute
`$XDG_STATE_HOME/swivel`, else `~/.local/state/swivel`), never in a data folder, where it
would become an input of the next run. Every run but a dry run records itself before its
first copy, since nobody plans an interruption; a resume reads the record. In place the
listing cannot be had again from the folder, which holds the run's copies and the inputs under
their hand-over names by then: the record is the only way to know the inputs.

A run that finishes whole marks its record finished rather than removing it: a resume of it
then remakes only what was lost since, and in place only the record tells the run's copies
from new inputs (a run in place over them would copy its copies). The state folder is kept
bounded instead: at each record, the records older than `KEPT_DAYS` days are removed, then the
oldest beyond `KEPT_RECORDS`.
"""

from __future__ import absolute_import

import binascii
import errno
import hashlib
import json
import os
import re
import stat
import sys
import tempfile
import time

from _swivel_command.urls import is_url
from _swivel_command.whole_files import is_partial_name, write_whole

VERSION = 1

# How long, and how many, records the state folder keeps (see the module's docstring).
KEPT_DAYS = 30
KEPT_RECORDS = 100

# The largest record read: a record holds one name per input, and this is millions of them;
# anything larger is no record of swivel's.
LARGEST_RECORD = 256 * 1024 * 1024

# The arguments that decide the files, as a refusal names them.
_COMPARED = (("step", "STEP"), ("recursive", "-r"), ("skip_unreadable", "--skip-unreadable"),
             ("copies", "how the copies are turned and written"),
             ("masks", "--masks or --masks-out"),
             ("labels", "--labels, --labels-out or --labels-format"))

# The settings of the options that change the copies' names or bytes: a resume of a run made
# with any of them, without the same, would judge and write other files. Each with the option
# that a refusal names.
_COPY_OPTIONS = (("angles", "--angles"), ("random_count", "--random"),
                 ("angle_range", "--range"), ("seed", "--seed"), ("format", "--format"),
                 ("quality", "--quality"), ("fit", "--fit"), ("border", "--border"),
                 ("fill", "--fill"), ("interpolation", "--interpolation"),
                 ("shards", "--shards"), ("shard_size", "--shard-size"))

# The record's "masks" of a run without --masks, and "labels" without --labels.
_NO_MASKS = "not given"

# How a partial name begins (driver/names.h): a killed run's unfinished file is no input.

_RECORD_PREFIX = ".record-"

# The errors of a record that is not there, or of a state folder that cannot be.
_NO_RECORD = (errno.ENOENT, errno.ENOTDIR)


class Damaged(ValueError):
    """A record that is not one swivel wrote for these directories."""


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
    # The base-directory rules: a relative value is invalid and ignored, lest the records land
    # in whatever folder the command runs from (a data folder, where they become inputs).
    base = os.environ.get("XDG_STATE_HOME")
    if not base or not os.path.isabs(base):
        base = os.path.join(os.path.expanduser("~"), ".local", "state")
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


def _in_place(in_dir, out_dir):
    return _location(in_dir) == _location(out_dir)


def _copy_settings(settings):
    return [(option, shown, getattr(settings, option, None)) for option, shown in _COPY_OPTIONS
            if getattr(settings, option, None) not in (None, 0)]


def _arguments(step, settings, out_dir):
    # STEP is None where --angles or --random name the copies' angles instead.
    copies = ", ".join("%s=%r" % (option, value) for option, _, value in _copy_settings(settings))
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


def _warn(text):
    # One line of its own on standard error: the run goes on.
    stream = sys.stderr
    stream.write("swivel: warning: %s\n" % text)
    stream.flush()


def _reason(error):
    return error.strerror or str(error)


def _write(path, content):
    folder = os.path.dirname(path)
    if not os.path.isdir(folder):
        os.makedirs(folder)
    # Written whole, then renamed over the last record of these directories.
    handle, partial = tempfile.mkstemp(dir=folder, prefix=_RECORD_PREFIX, suffix=".json")

    def dump(_):
        # dumps, not dump: only a whole encoding takes the json module's C encoder, which a
        # record of a name per input needs (dump's pieces cost about a microsecond a name).
        with os.fdopen(handle, "w") as stream:
            stream.write(json.dumps(content))
    write_whole(partial, path, dump)


def _prune(folder, kept_path, now):
    """Keeps the state folder bounded: the records older than KEPT_DAYS, then the oldest beyond
    KEPT_RECORDS, removed (a partial record of a killed run with them). Costs the run nothing
    where it fails."""
    try:
        records = []
        for name in os.listdir(folder):
            if not name.endswith(".json"):
                continue
            path = os.path.join(folder, name)
            if path == kept_path:
                continue
            try:
                info = os.lstat(path)
            except OSError:
                continue
            if stat.S_ISREG(info.st_mode):
                records.append((info.st_mtime, path))
        records.sort(reverse=True)
        for position, (changed, path) in enumerate(records):
            # The run's own record counts among the kept ones.
            if now - changed > KEPT_DAYS * 86400 or position + 1 >= KEPT_RECORDS:
                try:
                    os.remove(path)
                except OSError:
                    pass
    except OSError:
        pass


# A copy's stem: its input's stem, "_" and the angle in digits (NAME_90, NAME_-7.5, the
# hand-over's NAME_0), whatever the extension.
_COPY_STEM = re.compile(r"^(.*)_[+-]?[0-9]+(\.[0-9]+)?$")


def _record_places(in_dir, names):
    """Each folder whose in-place run's copies the listing `names` of IN_DIR may hold, with a
    function giving those names as that run's listing gave them: IN_DIR, every folder of its
    tree that holds an entry (a -r listing), and every folder above it (whose -r run reached
    IN_DIR). Local folders by their real paths; a store's by its prefixes."""
    top = _location(in_dir)
    folders = {}
    for name in names:
        folder = name.rpartition("/")[0]
        while True:
            folders.setdefault(folder, []).append(name[len(folder) + 1:] if folder else name)
            if not folder:
                break
            folder = folder.rpartition("/")[0]
    for folder in sorted(folders):
        yield (top + "/" + folder if folder else top), folders[folder].__iter__
    above, below = top, ""
    while not is_url(above) or "/" in above.partition("://")[2]:
        parent = above.rpartition("/")[0] if is_url(above) else os.path.dirname(above)
        if parent == above:
            return
        below = above[len(parent.rstrip("/")) + 1:] + ("/" + below if below else "")
        above = parent
        yield above, (lambda prefix: lambda: (prefix + name for name in names))(below + "/")


def _refuse_copies_of_copies(in_dir, names):
    """In place, a folder that holds files named as the copies of a recorded in-place run's
    inputs holds that run's copies: taken as inputs, they would be copied again. The run may
    have been made on IN_DIR, on a folder of its tree or on a folder above it (with -r)."""
    for folder, seen in _record_places(in_dir, names):
        _refuse_copies_in(folder, _record_path(folder, folder), seen)


def _refuse_copies_in(in_dir, path, names):
    """`names()`: the names of the listing as a run of `in_dir` in place would list them."""
    try:
        content = _read(path)
        _check(content, in_dir, in_dir, path)
    except (IOError, OSError) as error:
        if error.errno in _NO_RECORD:
            return
        raise
    except Damaged:
        return  # replaced by this run's record
    if content.get("version") != VERSION:
        return
    recorded = set(_unhex(name) for name in content["names"])
    stems = set(os.path.splitext(name)[0] for name in recorded)
    found = []
    for name in names():
        copy = _COPY_STEM.match(os.path.splitext(name)[0])
        if name not in recorded and copy and copy.group(1) in stems:
            found.append(name)
    if not found:
        return
    if content.get("finished"):
        raise ValueError("refusing to work in place: %s holds the copies of a finished run of "
                         "swivel (%r among them, recorded in %s), which would be copied again; "
                         "move the copies out, or remove that record to take them as inputs"
                         % (in_dir, found[0], path))
    raise ValueError("refusing to work in place: %s holds the copies of an interrupted run of "
                     "swivel (%r among them, recorded in %s), which would be copied again; "
                     "finish that run with --resume" % (in_dir, found[0], path))


def record(settings, in_dir, out_dir, step, names):
    """Records the run before its first copy (a dry run, not). A state folder that cannot be
    written costs the run nothing but its resume: the run itself goes on, with one warning. In
    place, a folder that holds a recorded run's copies is refused instead."""
    path = _record_path(in_dir, out_dir)
    if _in_place(in_dir, out_dir):
        _refuse_copies_of_copies(in_dir, names)
    if getattr(settings, "dry_run", False):
        return True  # a plan is no run: nothing to resume
    content = {"version": VERSION, "in_dir": _hex(_location(in_dir)),
               "out_dir": _hex(_location(out_dir)),
               "arguments": _arguments(step, settings, out_dir),
               "names": [_hex(name) for name in names]}
    try:
        _write(path, content)
    except (IOError, OSError) as error:
        # An earlier run's record of these directories would be taken for this run's.
        try:
            os.remove(path)
            gone = ""
        except OSError as removal:
            gone = ("" if removal.errno in _NO_RECORD else
                    "; an earlier run's record %s remains, which --resume will refuse" % path)
        _warn("could not record this run in %s (%s): --resume cannot finish it%s"
              % (os.path.dirname(path), _reason(error), gone))
        return True
    _prune(os.path.dirname(path), path, time.time())
    return True


def finished(settings, in_dir, out_dir):
    """The run ended whole: its record is marked finished (see the module's docstring)."""
    path = _record_path(in_dir, out_dir)
    try:
        content = _read(path)
        # The names are kept as they were read: a resume checks them before it takes any.
        _check(content, in_dir, out_dir, path, names=False)
        if content.get("version") == VERSION and not content.get("finished"):
            content["finished"] = True
            _write(path, content)
    except (IOError, OSError) as error:
        # Where the record could not be made, its warning was the run's one.
        if error.errno not in _NO_RECORD:
            _warn("could not mark this run finished in %s (%s)" % (path, _reason(error)))
    except Damaged:
        pass
    return True


def _read(path):
    """The record's content: only a regular file is opened (a link, a FIFO or a device is no
    record), and only up to LARGEST_RECORD is read."""
    try:
        descriptor = os.open(path, os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0) |
                             getattr(os, "O_NONBLOCK", 0))
    except (IOError, OSError) as error:
        if error.errno == errno.ELOOP:
            raise Damaged("it is a link, not a file")
        raise
    try:
        info = os.fstat(descriptor)
        if not stat.S_ISREG(info.st_mode):
            raise Damaged("it is not a file")
        if info.st_size > LARGEST_RECORD:
            raise Damaged("it is larger than any record")
        chunks, size = [], 0
        while size <= LARGEST_RECORD:
            chunk = os.read(descriptor, 1 << 20)
            if not chunk:
                break
            chunks.append(chunk)
            size += len(chunk)
        if size > LARGEST_RECORD:
            raise Damaged("it is larger than any record")
    finally:
        os.close(descriptor)
    try:
        return json.loads(b"".join(chunks).decode("utf-8"))
    except ValueError as error:  # JSON's own, and UnicodeDecodeError
        raise Damaged(str(error))


def _check_name(name, recursive):
    """A recorded name as a listing gives one: a file's name in IN_DIR (with -r, a path of
    names under it), never an absolute path, `.`, `..` or an empty segment."""
    parts = name.split("/") if recursive else [name]
    if (not name or name.startswith("/") or "\0" in name or
            any(part in ("", ".", "..") or (not recursive and os.sep in part)
                for part in parts)):
        raise Damaged("the name %r leaves IN_DIR" % (name,))


def _check(content, in_dir, out_dir, path, names=True):
    """Raises Damaged unless `content` is a record of this version for these directories,
    each of its names one that a listing gives (unless `names` is false)."""
    def text(value):
        if not isinstance(value, type(u"")) and not isinstance(value, str):
            raise Damaged("a name is no text")
        return value
    try:
        if not isinstance(content, dict):
            raise Damaged("it holds no record")
        if content.get("version") != VERSION:
            return
        arguments = content["arguments"]
        if not isinstance(arguments, dict) or not isinstance(content["names"], list):
            raise Damaged("its fields are of the wrong types")
        if (_unhex(text(content["in_dir"])) != _location(in_dir) or
                _unhex(text(content["out_dir"])) != _location(out_dir)):
            raise Damaged("it records other directories")
        recursive = arguments.get("recursive")
        for name in content["names"] if names else ():
            _check_name(_unhex(text(name)), recursive)
    except (KeyError, TypeError, AttributeError, binascii.Error, UnicodeError) as error:
        raise Damaged("%s: %s" % (type(error).__name__, error))


def _current_listing(settings, in_dir, out_dir):
    """IN_DIR's inputs as a run lists them now, without a killed run's partial files or, where
    OUT_DIR lies in IN_DIR's tree, the run's own copies."""
    if settings.recursive:
        from _swivel_command.datasets import list_tree
        entries = list_tree(in_dir)[0]
    elif is_url(in_dir):
        from _swivel_command.store import list_directory
        entries = list_directory(in_dir)
    else:
        entries = os.listdir(in_dir)
    inside = None
    if not is_url(in_dir):
        relative = os.path.relpath(_location(out_dir), _location(in_dir))
        if relative != os.curdir and not relative.startswith(os.pardir):
            inside = relative + os.sep
    else:
        base, other = _location(in_dir) + "/", _location(out_dir) + "/"
        if other.startswith(base):
            inside = other[len(base):]
    return [entry for entry in entries if not is_partial_name(entry) and
            not (inside and (entry + "/").startswith(inside))]


def recall(settings, in_dir, out_dir, step):
    """The listing of the interrupted run of these directories; refused, naming the difference,
    when no run of them is recorded, when the record is damaged, when its arguments differ
    from these, or, with an output directory, when IN_DIR holds inputs the record does not
    know (the record is then of an earlier run, not of the one being resumed)."""
    path = _record_path(in_dir, out_dir)
    refusal = None  # raised outside the handlers, which would chain the cause to it
    try:
        content = _read(path)
        _check(content, in_dir, out_dir, path)
    except (IOError, OSError) as error:
        if error.errno != errno.ENOENT:
            refusal = ("refusing to resume: the record %s cannot be read (%s)"
                       % (path, _reason(error)))
        else:
            refusal = ("refusing to resume: no run from %r to %r is recorded (in %s)"
                       % (in_dir, out_dir, _state_folder()))
    except Damaged as error:
        refusal = ("refusing to resume: the record %s is damaged (%s); run again without "
                   "--resume" % (path, error))
    if refusal is not None:
        raise ValueError(refusal)
    if content.get("version") != VERSION:
        raise ValueError("refusing to resume: the record %s is of another version of swivel"
                         % path)
    recorded = content["arguments"]
    given = _arguments(step, settings, out_dir)
    for key, shown in _COMPARED:
        # A record made before --masks or --labels existed holds neither.
        then = recorded.get(key, _NO_MASKS if key in ("masks", "labels") else None)
        if then != given[key]:
            if key == "copies":
                shown, now, then = _copies_difference(settings, then)
            else:
                now, then = _shown(given[key]), _shown(then)
            raise ValueError("refusing to resume: %s differs from the interrupted run's "
                             "(%s now, %s then)" % (shown, now, then))
    names = [_unhex(name) for name in content["names"]]
    if not _in_place(in_dir, out_dir):
        known = set(names)
        added = [entry for entry in _current_listing(settings, in_dir, out_dir)
                 if entry not in known]
        if added:
            raise ValueError("refusing to resume: %s holds inputs that the run recorded in %s "
                             "did not list (%r among them): that record is of an earlier run; "
                             "run again without --resume" % (in_dir, path, added[0]))
    return names


def _copies_difference(settings, then):
    """(option, now, then) of the first copy option that differs, from the record's text of
    them ("as JPEG" or "option=value, ..."), for a refusal that names one option."""
    recorded = {}
    if then and then != "as JPEG":
        for part in _split_settings(then):
            option, _, value = part.partition("=")
            recorded[option] = value
    for option, shown in _COPY_OPTIONS:
        value = getattr(settings, option, None)
        now = repr(value) if value not in (None, 0) else None
        if now != recorded.get(option):
            return (shown, now if now is not None else "not given",
                    recorded.get(option, "not given"))
    return ("how the copies are turned and written", "as now", str(then))


def _split_settings(text):
    # "a=1, b=(2, 3)" -> ["a=1", "b=(2, 3)"]: commas inside brackets and quotes stay.
    parts, depth, quote, start = [], 0, None, 0
    for index, character in enumerate(text):
        if quote:
            if character == quote:
                quote = None
        elif character in "'\"":
            quote = character
        elif character in "([{":
            depth += 1
        elif character in ")]}":
            depth -= 1
        elif character == "," and depth == 0 and text[index + 1:index + 2] == " ":
            parts.append(text[start:index])
            start = index + 2
    parts.append(text[start:])
    return parts


def _shown(value):
    if isinstance(value, bool):
        return "given" if value else "not given"
    return str(value)
