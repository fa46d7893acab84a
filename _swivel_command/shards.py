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

Written for every host the module supports; Parquet needs pyarrow, which has no 2.7 release.
"""

from __future__ import absolute_import, print_function

import errno
import hashlib
import io
import json
import os
import re
import shutil
import stat
import sys
import tarfile

KINDS = ("tar", "parquet")
DEFAULT_SIZE = 1000
SHARD_FORMAT = "shard-%06d"
_SHARD_NAME = re.compile(r"^shard-([0-9]{6,})\.(tar|parquet)$")
# Beside the shards: the index that loaders read, the run's identity (so that a later run can
# tell its own shards from another run's), and the parts of shards filled by several workers.
INDEX_NAME = "shards.json"
RUN_NAME = ".swivel-shards.json"
PARTS_NAME = ".swivel-parts"
# A name no listing takes for a shard, unique to its writer: the engine's own partial names'
# prefix (driver/names.h), which a listing of the folder as IN_DIR passes over.
_PARTIAL_PREFIX = ".swivel-partial-"
_LEFT_PARTIAL = re.compile(r"^\.swivel-partial-[0-9a-f]+-[0-9a-f]+-(shard-[0-9]{6,}\.(tar|parquet)|"
                           r"shards\.json|\.swivel-shards\.json)$")

# Every member the same but for its name and bytes, so that one run gives the same bytes.
_MEMBER_MTIME = 0
_MEMBER_MODE = 0o644
_BLOCK = tarfile.BLOCKSIZE
_END_OF_ARCHIVE = b"\0" * (2 * _BLOCK)

_PY2 = sys.version_info[0] < 3


def _is_url(text):
    from _swivel_engine import is_url  # the engine's own rule, written once
    return is_url(text)


def _join(directory, name):
    if _is_url(directory):
        return directory.rstrip("/") + "/" + name
    return os.path.join(directory, name)


# ---------------------------------------------------------------------------------------------
# The layout: which copies a shard holds.

class Layout(object):
    """The shards of a run of `entries` entries with `copies_per_entry` copies each."""

    def __init__(self, kind, size, entries, copies_per_entry):
        if kind not in KINDS:
            raise ValueError("no shard kind %r" % (kind,))
        self.kind, self.size = kind, int(size)
        self.entries, self.copies_per_entry = int(entries), int(copies_per_entry)

    @property
    def extension(self):
        return "." + self.kind

    @property
    def copies(self):
        return self.entries * self.copies_per_entry

    @property
    def count(self):
        return -(-self.copies // self.size)

    def name(self, shard):
        return SHARD_FORMAT % shard + self.extension

    def shard_of(self, position, k):
        return (position * self.copies_per_entry + k) // self.size

    def copy_range(self, shard):
        """[first, end) of the copy numbers of `shard`."""
        return shard * self.size, min((shard + 1) * self.size, self.copies)

    def entry_range(self, shard):
        """(first, last) positions of the entries with a copy in `shard`."""
        first, end = self.copy_range(shard)
        return first // self.copies_per_entry, (end - 1) // self.copies_per_entry

    def shards_of_entry(self, position):
        first = position * self.copies_per_entry
        return range(first // self.size, (first + self.copies_per_entry - 1) // self.size + 1)


# ---------------------------------------------------------------------------------------------
# A sample: one copy with what is said of it.

# A key is the copy's name without its extension, safe in a tar member's name and for every
# loader: WebDataset takes a member's key up to the first dot of its last component, so the
# key holds no dot; escaped as in a URL, '%' included, so that two names never meet in one key.
_UNSAFE = re.compile(r"[%.\\\x00-\x1f\x7f]")


def _escaped(match):
    return "".join("%%%02X" % ord(c) for c in match.group(0))


def sample_key(out_name):
    """The key of the copy named `out_name` (with -r, its path under OUT_DIR: cats/tabby_90.jpg
    gives cats/tabby_90; tabby_-7.5.jpg gives tabby_-7%2E5)."""
    if _PY2 and isinstance(out_name, bytes):
        out_name = out_name.decode("utf-8")
    stem = os.path.splitext(out_name.replace(os.sep, "/"))[0]
    return _UNSAFE.sub(_escaped, stem)


class Sample(object):
    """One copy as a shard holds it: `image`, the encoded bytes of its format (`extension`,
    "jpg", "png", ...), `mask` the PNG of its mask or None, and `meta`, what is said of it
    (the `KEY.json` member, the Parquet columns). Another feature adds its own fields to
    `meta` (the labels feature its "labels"): they travel to both kinds unchanged."""

    __slots__ = ("key", "extension", "image", "mask", "meta")

    def __init__(self, key, extension, image, meta, mask=None):
        self.key, self.extension = key, extension.lstrip(".")
        self.image, self.mask, self.meta = bytes(image), mask, meta


def copy_meta(source, angle, fit, folder, width, height):
    """The metadata every copy has: its source entry (its path under IN_DIR), its angle in
    degrees, the fit it was turned with, its class folder (with -r; None else) and its size."""
    return {"source": source, "angle": float(angle), "fit": fit,
            "class": folder if folder else None, "width": int(width), "height": int(height)}


def _octal(value, width):
    return b"%0*o\0" % (width - 1, value) if not _PY2 else ("%0*o\0" % (width - 1, value))


def _ustar_header(name, size):
    """The ustar header of a regular file, written here rather than by tarfile (a call there
    costs a copy more than its encoding on small images, and 2.7's fills the device fields
    that 3.x leaves empty); None where ustar cannot hold the name."""
    try:
        encoded = name.encode("ascii") if not isinstance(name, bytes) else name
        encoded.decode("ascii")
    except (UnicodeError, AttributeError):
        return None
    if len(encoded) > 100:
        return None
    fields = [encoded.ljust(100, b"\0"), _octal(_MEMBER_MODE, 8), _octal(0, 8), _octal(0, 8),
              _octal(size, 12), _octal(_MEMBER_MTIME, 12), b" " * 8, b"0", b"\0" * 100,
              b"ustar\0", b"00", b"\0" * 32, b"\0" * 32, b"\0" * 8, b"\0" * 8, b"\0" * 167]
    header = bytearray(b"".join(fields))
    checksum = b"%06o\0 " % sum(header) if not _PY2 else "%06o\0 " % sum(header)
    header[148:156] = checksum
    return bytes(header)


def _member(name, data):
    """The member's header, bytes and padding, as pieces to join once with the shard's."""
    header = _ustar_header(name, len(data))
    if header is None:
        # PAX where ustar cannot hold the name (a long or non-ASCII one), as tarfile writes it.
        info = tarfile.TarInfo(name)
        info.size, info.mtime, info.mode = len(data), _MEMBER_MTIME, _MEMBER_MODE
        info.uid = info.gid = 0
        info.uname = info.gname = ""
        info.type = tarfile.REGTYPE
        header = info.tobuf(tarfile.PAX_FORMAT, "utf-8", "strict" if _PY2 else "surrogateescape")
    return [header, data, b"\0" * (-len(data) % _BLOCK)]


def _json_bytes(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":")).encode("ascii")


def sample_members(sample):
    """The sample as tar members, in their fixed order: the image, the mask, the metadata."""
    parts = _member(sample.key + "." + sample.extension, sample.image)
    if sample.mask is not None:
        parts += _member(sample.key + ".mask.png", bytes(sample.mask))
    parts += _member(sample.key + ".json", _json_bytes(sample.meta))
    return parts


def samples_of_members(data):
    """The samples of a run of tar members (a part, or a whole tar shard)."""
    if not isinstance(data, bytes):
        data = b"".join(data)
    archive = tarfile.open(fileobj=io.BytesIO(data + _END_OF_ARCHIVE), mode="r:")
    samples, current = [], None
    for info in archive:
        key, _, field = info.name.partition(".")
        content = archive.extractfile(info).read()
        if current is None or current[0] != key:
            current = [key, None, None, None]
            samples.append(current)
        if field == "json":
            current[3] = json.loads(content.decode("ascii"))
        elif field == "mask.png":
            current[2] = content
        else:
            current[1] = (field, content)
    return [Sample(key, image[0], image[1], meta, mask) for key, image, mask, meta in samples]


# ---------------------------------------------------------------------------------------------
# The two kinds of shard.

def _flat(members):
    """The bytes of `members`: each a part's bytes or a sample's pieces."""
    return b"".join(piece for member in members
                    for piece in ((member,) if isinstance(member, bytes) else member))


def tar_shard(members):
    """A tar shard of the samples' members (each a part's bytes or `sample_members`' pieces),
    in order."""
    return _flat(members) + _END_OF_ARCHIVE


# The Parquet columns of the metadata every copy has, in order; a field that another feature
# adds to `meta` follows them, by name, as JSON text.
_META_COLUMNS = (("source", "string"), ("angle", "float64"), ("fit", "string"),
                 ("class", "string"), ("width", "int32"), ("height", "int32"))


def parquet_shard(samples):
    """A Parquet file of one row per sample: key, the image's bytes and extension, the mask's
    bytes (with --masks), then the metadata."""
    try:
        import pyarrow
        import pyarrow.parquet
    except ImportError:
        raise ImportError("--shards parquet needs pyarrow (pip install pyarrow; Python 3.9 or "
                          "later)")
    columns = [("key", pyarrow.string(), [s.key for s in samples]),
               ("image", pyarrow.binary(), [s.image for s in samples]),
               ("extension", pyarrow.string(), [s.extension for s in samples])]
    if any(s.mask is not None for s in samples):
        columns.append(("mask", pyarrow.binary(), [s.mask for s in samples]))
    for name, kind in _META_COLUMNS:
        columns.append((name, getattr(pyarrow, kind)(), [s.meta.get(name) for s in samples]))
    extra = sorted(set(field for s in samples for field in s.meta) -
                   set(name for name, _ in _META_COLUMNS))
    for name in extra:
        columns.append((name, pyarrow.string(),
                        [None if name not in s.meta else json.dumps(s.meta[name], sort_keys=True)
                         for s in samples]))
    table = pyarrow.Table.from_arrays([pyarrow.array(values, kind) for _, kind, values in columns],
                                      names=[name for name, _, _ in columns])
    stream = pyarrow.BufferOutputStream()
    # The images are compressed already; one row group, so that a loader reads a shard whole.
    pyarrow.parquet.write_table(table, stream, compression="none", row_group_size=len(samples) or 1)
    return stream.getvalue().to_pybytes()


def shard_bytes(kind, items):
    """A shard of `items` in order, each a `Sample` or a part's bytes (tar members)."""
    if kind == "tar":
        return tar_shard([item if isinstance(item, bytes) else sample_members(item)
                          for item in items])
    samples = []
    for item in items:
        if isinstance(item, bytes):
            samples.extend(samples_of_members(item))
        else:
            samples.append(item)
    return parquet_shard(samples)


# ---------------------------------------------------------------------------------------------
# Files: a shard or a part written whole.

def _partial_name(name):
    unique = "%x-%s-" % (os.getpid(), hashlib.sha1(os.urandom(8)).hexdigest()[:12])
    return _PARTIAL_PREFIX + unique + name


def put_whole(folder, name, data):
    """`data` as `folder`/`name` whole: under a partial name, then renamed over it; in a store,
    one put (store.write_bytes moves a partial object where a put is not whole)."""
    target = _join(folder, name)
    partial = _join(folder, _partial_name(name))
    if _is_url(folder):
        from _swivel_command import store
        store.write_bytes(target, data, partial)
        return
    try:
        with open(partial, "wb") as stream:
            stream.write(data)
        os.rename(partial, target)
    except BaseException:
        try:
            os.remove(partial)
        except OSError:
            pass
        raise


def claim(folder, name):
    """Whether this process is the first to claim `name` in `folder` (an empty file made
    exclusively; on a store, a conditional put where it has one)."""
    path = _join(folder, name)
    if _is_url(folder):
        from _swivel_command import store
        return store.create_only(path, b"")
    try:
        os.close(os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, _MEMBER_MODE))
    except OSError as error:
        if error.errno == errno.EEXIST:
            return False
        raise
    return True


def listing(folder):
    """{name: size} of the files of `folder` ({} when it is missing)."""
    if _is_url(folder):
        from _swivel_command import store
        return store.sizes(folder)
    try:
        names = os.listdir(folder)
    except OSError as error:
        if error.errno in (errno.ENOENT, errno.ENOTDIR):
            return {}
        raise
    found = {}
    for name in names:
        try:
            status = os.stat(os.path.join(folder, name))
        except OSError as error:
            if error.errno == errno.ENOENT:
                continue  # a part that another process packed and removed since the listing
            raise
        if stat.S_ISREG(status.st_mode):
            found[name] = status.st_size
    return found


def _read(path):
    if _is_url(path):
        from _swivel_command import store
        return store.read_bytes(path)
    with open(path, "rb") as stream:
        return stream.read()


def _remove(path):
    try:
        if _is_url(path):
            from _swivel_command import store
            store.remove(path)
        else:
            os.remove(path)
    except (IOError, OSError):
        pass  # another packer took it first


# ---------------------------------------------------------------------------------------------
# One process's side of a run.

# A part in its shard's folder of parts: the entries it holds, first and last.
_PART_NAME = re.compile(r"^([0-9]+)-([0-9]+)$")
_CLAIM_NAME = "claim"


class ShardSink(object):
    """The shards this process fills, in `out_dir`. The engine hands it each copy (`add`) and
    says when an entry is through (`entry_done`, skipped entries included), in any order; at
    the end of a batch of entries, `flush` writes what is left as parts. `kept`: the shards
    that a resumed run keeps, whose copies are dropped."""

    def __init__(self, layout, out_dir, kept=()):
        self.layout, self.out_dir = layout, out_dir
        self.kept = frozenset(kept)
        self.parts_dir = _join(out_dir, PARTS_NAME)
        # shard -> {position: [(k, sample) of its copies]}
        self._open = {}
        # shard -> positions done here, of the entries with a copy in it
        self._done = {}

    def add(self, position, k, sample):
        shard = self.layout.shard_of(position, k)
        if shard in self.kept:
            return
        entries = self._open.setdefault(shard, {})
        entries.setdefault(position, []).append((k, sample))

    def entry_done(self, position):
        for shard in self.layout.shards_of_entry(position):
            if shard in self.kept:
                continue
            done = self._done.setdefault(shard, set())
            done.add(position)
            first, last = self.layout.entry_range(shard)
            if len(done) == last - first + 1:
                self._write_shard(shard, self._samples(shard, first, last))

    def flush(self):
        """Every shard still open, written as parts of contiguous entries; each shard that the
        parts then cover is packed."""
        for shard in sorted(self._done):
            positions = sorted(self._done.pop(shard))
            runs, start = [], positions[0]
            for previous, current in zip(positions, positions[1:] + [None]):
                if current != previous + 1:
                    runs.append((start, previous))
                    start = current
            folder = self._parts_of(shard)
            for first, last in runs:
                put_whole(folder, "%d-%d" % (first, last), _flat(
                    [sample_members(sample) for sample in self._samples(shard, first, last)]))
            self._open.pop(shard, None)
            self._pack_if_covered(shard)

    def _parts_of(self, shard):
        """The folder of `shard`'s parts, made where it is a local one: a folder a shard, so
        that a process lists only its shard's parts, however many the run has."""
        folder = _join(self.parts_dir, self.layout.name(shard))
        if not _is_url(folder):
            for path in (self.parts_dir, folder):
                try:
                    os.mkdir(path)
                except OSError as error:
                    if error.errno != errno.EEXIST:  # another worker made it first
                        raise
        return folder

    def _samples(self, shard, first, last):
        """The samples this process holds of `shard`'s entries first to last, in order."""
        entries = self._open.get(shard, {})
        samples = []
        for position in range(first, last + 1):
            samples.extend(sample for _, sample in sorted(entries.get(position, ()),
                                                          key=lambda item: item[0]))
        return samples

    def _write_shard(self, shard, items):
        put_whole(self.out_dir, self.layout.name(shard), shard_bytes(self.layout.kind, items))
        self._open.pop(shard, None)
        self._done.pop(shard, None)

    def _pack_if_covered(self, shard):
        folder = _join(self.parts_dir, self.layout.name(shard))
        starting = {}  # first entry -> [(last entry, part)]
        for part in listing(folder):
            matched = _PART_NAME.match(part)
            if matched:
                starting.setdefault(int(matched.group(1)), []).append(
                    (int(matched.group(2)), part))
        # Parts laid end to end from the shard's first entry past its last; a lost batch's
        # entries handed out again may have made parts that overlap others.
        first, last = self.layout.entry_range(shard)
        routes, pending = {first: []}, [first]
        while pending:
            at = pending.pop()
            for end, part in starting.get(at, ()):
                if end + 1 not in routes:
                    routes[end + 1] = routes[at] + [part]
                    pending.append(end + 1)
        chosen = routes.get(last + 1)
        if chosen is None:
            return False  # another process holds entries of it still
        # Two processes that finish a shard's last parts at once may both find them all: the
        # first to claim the shard packs it, so that no two puts of one shard meet.
        if not claim(folder, _CLAIM_NAME):
            return True
        items = [_read(_join(folder, part)) for part in chosen]
        # The parts stay until the command's end of the run: a removal here would race
        # another packer's reads, and a store's listings with its puts.
        self._write_shard(shard, items)
        return True


# ---------------------------------------------------------------------------------------------
# The command's side: the run's identity, the refusals, the plan and the index.

def run_identity(description):
    """A digest of what decides the shards' bytes (the directories, the arguments, the copy
    options, the shards' kind and size), as `description`, a dict of texts, gives it."""
    return hashlib.sha256(_json_bytes(description)).hexdigest()


def refuse_other_run(out_dir, identity):
    """A ValueError naming OUT_DIR when it holds shards, an index or parts that are not this
    run's: another run's shards would mix with this run's in every loader."""
    names = listing(out_dir)
    ours = None
    if RUN_NAME in names:
        try:
            ours = json.loads(_read(_join(out_dir, RUN_NAME)).decode("utf-8")).get("run")
        except ValueError:
            ours = None
    found = sorted(name for name in names if _SHARD_NAME.match(name) or name == INDEX_NAME)
    if (found or RUN_NAME in names) and ours != identity:
        shown = found[0] if found else RUN_NAME
        raise ValueError("refusing to write shards into %s: it holds the shards of another run "
                         "(%s); choose an empty OUT_DIR, or remove them" % (out_dir, shown))


def mark_run(out_dir, identity):
    """Records the run's identity in OUT_DIR before its first shard."""
    put_whole(out_dir, RUN_NAME, _json_bytes({"run": identity, "version": 1}))


def whole_shards(out_dir, layout):
    """The shards of `layout` that OUT_DIR holds under their final names: each is whole, since a
    shard only ever gets its name whole."""
    names = listing(out_dir)
    return frozenset(s for s in range(layout.count) if layout.name(s) in names)


def clear_parts(out_dir):
    """What an interrupted run left of its shards: the parts, whose shards are written again
    whole, and the partial files of a writer that was stopped."""
    parts_dir = _join(out_dir, PARTS_NAME)
    if _is_url(parts_dir):
        from _swivel_command import store
        store.remove_tree(parts_dir)
    else:
        shutil.rmtree(parts_dir, ignore_errors=True)
    for name in listing(out_dir):
        if _LEFT_PARTIAL.match(name):
            _remove(_join(out_dir, name))


def plan_lines(layout, copy_names):
    """The dry run's lines of the shards: each with its copies' count and its first and last
    copy. `copy_names(position)` gives an entry's copy names in order."""
    lines = []
    for shard in range(layout.count):
        first, end = layout.copy_range(shard)
        per = layout.copies_per_entry
        first_name = copy_names(first // per)[first % per]
        last_name = copy_names((end - 1) // per)[(end - 1) % per]
        lines.append("%s: %d copies, %s ... %s" % (layout.name(shard), end - first, first_name,
                                                    last_name))
    return lines


def expected_counts(layout, skipped, kept=()):
    """shard -> its sample count: every copy of its range but those of the `skipped` entries;
    the `kept` shards (a resumed run's) are left out, to be counted from their bytes."""
    counts = {}
    for shard in range(layout.count):
        if shard in kept:
            continue
        first, end = layout.copy_range(shard)
        counts[shard] = end - first
    per = layout.copies_per_entry
    for position in skipped:
        for k in range(per):
            shard = layout.shard_of(position, k)
            if shard in counts:
                counts[shard] -= 1
    return counts


def count_samples(kind, data):
    """The samples of a shard's bytes (a shard that a resumed run kept)."""
    if kind == "parquet":
        import pyarrow
        import pyarrow.parquet
        return pyarrow.parquet.ParquetFile(pyarrow.BufferReader(data)).metadata.num_rows
    archive = tarfile.open(fileobj=io.BytesIO(data), mode="r:")
    return len(set(info.name.partition(".")[0] for info in archive))


def write_index(out_dir, layout, counts):
    """The index beside the shards, in the form of wids' shard lists: every shard's name, its
    sample count (`counts`, shard -> count; a kept shard missing there is counted from its
    bytes) and its byte size, in order. Written once the run has every shard."""
    sizes = listing(out_dir)
    shardlist = []
    for shard in range(layout.count):
        name = layout.name(shard)
        count = counts.get(shard)
        if count is None:
            count = count_samples(layout.kind, _read(_join(out_dir, name)))
        shardlist.append({"url": name, "nsamples": int(count), "filesize": int(sizes[name])})
    index = {"__kind__": "wids-shard-index-v1", "wids_version": 1, "name": "swivel",
             "shardlist": shardlist}
    put_whole(out_dir, INDEX_NAME, json.dumps(index, indent=1, sort_keys=True).encode("ascii"))
    return index


# ---------------------------------------------------------------------------------------------
# The engine's side: what the statements hand over, in the command and in every worker.

def layout_of(settings, entries, step):
    """The layout of a run of `entries` entries (the listing's length) by these settings;
    `step`, STEP's value where the copies are the sweep's."""
    if settings.angles is not None:
        per = len(settings.angles)
    elif settings.random_count is not None:
        per = settings.random_count
    else:
        per = -(-360 // int(step))
    return Layout(settings.shards, settings.shard_size, entries, per)


class ShardWriter(object):
    """One process's shards of a run: the copies as the statements make them, encoded as the
    file writer would have written them, packed by a `ShardSink` in OUT_DIR."""

    def __init__(self, settings, out_dir, entries, step):
        self.settings, self.step = settings, step
        self.layout = layout_of(settings, int(entries), step)
        self.sink = ShardSink(self.layout, out_dir, settings.shards_kept)
        self._angles = None  # ((name, ext), its angles) of the entry in progress

    def copy_number(self, name, ext, angle):
        """k of the copy at `angle` among its entry's copies."""
        if self._angles is None or self._angles[0] != (name, ext):
            listed = self.settings.angles_for(name, ext)
            self._angles = ((name, ext), None if listed is None else list(listed))
        if self._angles[1] is not None:
            return self._angles[1].index(angle)
        return int(angle) // int(self.step)

    def add_copy(self, position, name, ext, out_name, image, angle, mask=None, extra=None):
        """The copy of the entry `name` + `ext` at `position`, named `out_name` (its path under
        OUT_DIR with -r), turned by `angle` into `image`, with its mask's copy or None.
        `extra`: what another feature says of the copy (the labels feature its "labels"), a
        dict merged into the sample's metadata: KEY.json's fields, Parquet's columns."""
        import cv2
        prepared, extension, parameters = self.settings.encoded(image, out_name)
        done, encoded = cv2.imencode(extension, prepared, parameters)
        if not done:
            raise IOError("could not encode %s: the image writer reported a failure" % out_name)
        mask_bytes = None
        if mask is not None:
            done, mask_encoded = cv2.imencode(".png", mask)
            if not done:
                raise IOError("could not encode the mask of %s" % out_name)
            mask_bytes = mask_encoded.tobytes()
        entry = name + ext
        folder = os.path.dirname(entry) if self.settings.recursive else None
        height, width = image.shape[:2]
        meta = copy_meta(entry, angle, self.settings.fit or "expand", folder, width, height)
        if extra:
            meta.update(extra)
        k = self.copy_number(name, ext, angle)
        self.sink.add(int(position), k, Sample(sample_key(out_name), extension, encoded.tobytes(),
                                               meta, mask_bytes))
        return True

    def entry_kept(self, position):
        """Whether every copy of the entry at `position` lies in a shard that a resumed run
        keeps: the entry is done."""
        kept = self.sink.kept
        return bool(kept) and all(shard in kept
                                  for shard in self.layout.shards_of_entry(int(position)))

    def entry_done(self, position):
        self.sink.entry_done(int(position))
        return True

    def flush(self):
        self.sink.flush()
        return True


# ---------------------------------------------------------------------------------------------
# The command's side: before the first copy, the dry run, and the end of the run.

def identity_of(settings, in_dir, out_dir, step):
    """The identity of the run: what decides its shards' bytes."""
    from _swivel_command import journal
    description = {"in_dir": journal._location(in_dir), "out_dir": journal._location(out_dir),
                   "arguments": journal._arguments(step, settings, out_dir),
                   "shards": "%s of %d" % (settings.shards, settings.shard_size)}
    return run_identity(description)


def check_output(settings, in_dir, out_dir, step):
    """Refuses an OUT_DIR that holds another run's shards, and Parquet without pyarrow, before
    anything is written."""
    if settings.shards == "parquet":
        try:
            import pyarrow.parquet  # noqa: F401 (its presence is the check)
        except ImportError:
            raise ImportError("--shards parquet needs pyarrow: pip install pyarrow")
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
