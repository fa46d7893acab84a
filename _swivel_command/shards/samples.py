"""A copy as a shard's sample, and the two kinds of shard that hold them: WebDataset's tar
members (their headers written here, so that one run gives the same bytes on every host) and
Parquet's rows (written by pyarrow)."""

from __future__ import absolute_import, print_function

import io
import json
import os
import re
import sys
import tarfile

# Every member the same but for its name and bytes, so that one run gives the same bytes.
_MEMBER_MTIME = 0
_MEMBER_MODE = 0o644
_BLOCK = tarfile.BLOCKSIZE
END_OF_ARCHIVE = b"\0" * (2 * _BLOCK)

_PY2 = sys.version_info[0] < 3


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


def json_bytes(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":")).encode("ascii")


def sample_members(sample):
    """The sample as tar members, in their fixed order: the image, the mask, the metadata."""
    parts = _member(sample.key + "." + sample.extension, sample.image)
    if sample.mask is not None:
        parts += _member(sample.key + ".mask.png", bytes(sample.mask))
    parts += _member(sample.key + ".json", json_bytes(sample.meta))
    return parts


def samples_of_members(data):
    """The samples of a run of tar members (a part, or a whole tar shard)."""
    if not isinstance(data, bytes):
        data = b"".join(data)
    archive = tarfile.open(fileobj=io.BytesIO(data + END_OF_ARCHIVE), mode="r:")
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


def flat(members):
    """The bytes of `members`: each a part's bytes or a sample's pieces."""
    return b"".join(piece for member in members
                    for piece in ((member,) if isinstance(member, bytes) else member))


def tar_shard(members):
    """A tar shard of the samples' members (each a part's bytes or `sample_members`' pieces),
    in order."""
    return flat(members) + END_OF_ARCHIVE


# The Parquet columns of the metadata every copy has, in order; a field that another feature
# adds to `meta` follows them, by name, as text.
_META_COLUMNS = (("source", "string"), ("angle", "float64"), ("fit", "string"),
                 ("class", "string"), ("width", "int32"), ("height", "int32"))


def _column_text(value):
    """A field of another feature in its Parquet column: a text as it is (YOLO's lines, VOC's
    XML), anything else as JSON text (COCO's annotations); None where the copy has none."""
    if value is None or isinstance(value, type(u"")):
        return value
    return json.dumps(value, sort_keys=True)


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
        columns.append((name, pyarrow.string(), [_column_text(s.meta.get(name, None))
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


def count_samples(kind, data):
    """The samples of a shard's bytes (a shard that a resumed run kept)."""
    if kind == "parquet":
        import pyarrow
        import pyarrow.parquet
        return pyarrow.parquet.ParquetFile(pyarrow.BufferReader(data)).metadata.num_rows
    archive = tarfile.open(fileobj=io.BytesIO(data), mode="r:")
    return len(set(info.name.partition(".")[0] for info in archive))
