"""OUT_DIR's files of a run's shards, in a folder or a store's prefix alike: each shard and part
written whole, the listings, the parts' claims, the run's identity and the index that loaders
read."""

from __future__ import absolute_import, print_function

import errno
import hashlib
import json
import os
import re
import shutil
import stat

from _swivel_command.shards.layout import SHARD_NAME
from _swivel_command.shards.samples import count_samples, json_bytes
from _swivel_command.urls import is_url
from _swivel_command.whole_files import PARTIAL_PREFIX, write_whole

# Beside the shards: the index that loaders read, the run's identity (so that a later run can
# tell its own shards from another run's), and the parts of shards filled by several workers.
INDEX_NAME = "shards.json"
RUN_NAME = ".swivel-shards.json"
PARTS_NAME = ".swivel-parts"
# A name no listing takes for a shard, unique to its writer: the engine's own partial names'
# prefix, which a listing of the folder as IN_DIR passes over.
_LEFT_PARTIAL = re.compile(r"^\.swivel-partial-[0-9a-f]+-[0-9a-f]+-(shard-[0-9]{6,}\.(tar|parquet)|"
                           r"shards\.json|\.swivel-shards\.json)$")
_CLAIM_MODE = 0o644


def join(directory, name):
    if is_url(directory):
        return directory.rstrip("/") + "/" + name
    return os.path.join(directory, name)


def _partial_name(name):
    unique = "%x-%s-" % (os.getpid(), hashlib.sha1(os.urandom(8)).hexdigest()[:12])
    return PARTIAL_PREFIX + unique + name


def put_whole(folder, name, data):
    """`data` as `folder`/`name` whole: under a partial name, then renamed over it; in a store,
    one put (store.write_bytes moves a partial object where a put is not whole)."""
    target = join(folder, name)
    partial = join(folder, _partial_name(name))
    if is_url(folder):
        from _swivel_command import store
        store.write_bytes(target, data, partial)
        return

    def put(path):
        with open(path, "wb") as stream:
            stream.write(data)
    write_whole(partial, target, put)


def claim(folder, name):
    """Whether this process is the first to claim `name` in `folder` (an empty file made
    exclusively; on a store, a conditional put where it has one)."""
    path = join(folder, name)
    if is_url(folder):
        from _swivel_command import store
        return store.create_only(path, b"")
    try:
        os.close(os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, _CLAIM_MODE))
    except OSError as error:
        if error.errno == errno.EEXIST:
            return False
        raise
    return True


def listing(folder):
    """{name: size} of the files of `folder` ({} when it is missing)."""
    if is_url(folder):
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


def read(path):
    if is_url(path):
        from _swivel_command import store
        return store.read_bytes(path)
    with open(path, "rb") as stream:
        return stream.read()


def remove(path):
    try:
        if is_url(path):
            from _swivel_command import store
            store.remove(path)
        else:
            os.remove(path)
    except (IOError, OSError):
        pass  # another packer took it first


def run_identity(description):
    """A digest of what decides the shards' bytes (the directories, the arguments, the copy
    options, the shards' kind and size), as `description`, a dict of texts, gives it."""
    return hashlib.sha256(json_bytes(description)).hexdigest()


def refuse_other_run(out_dir, identity):
    """A ValueError naming OUT_DIR when it holds shards, an index or parts that are not this
    run's: another run's shards would mix with this run's in every loader."""
    names = listing(out_dir)
    ours = None
    if RUN_NAME in names:
        try:
            ours = json.loads(read(join(out_dir, RUN_NAME)).decode("utf-8")).get("run")
        except ValueError:
            ours = None
    found = sorted(name for name in names if SHARD_NAME.match(name) or name == INDEX_NAME)
    if (found or RUN_NAME in names) and ours != identity:
        shown = found[0] if found else RUN_NAME
        raise ValueError("refusing to write shards into %s: it holds the shards of another run "
                         "(%s); choose an empty OUT_DIR, or remove them" % (out_dir, shown))


def mark_run(out_dir, identity):
    """Records the run's identity in OUT_DIR before its first shard."""
    put_whole(out_dir, RUN_NAME, json_bytes({"run": identity, "version": 1}))


def whole_shards(out_dir, layout):
    """The shards of `layout` that OUT_DIR holds under their final names: each is whole, since a
    shard only ever gets its name whole."""
    names = listing(out_dir)
    return frozenset(s for s in range(layout.count) if layout.name(s) in names)


def clear_parts(out_dir):
    """What an interrupted run left of its shards: the parts, whose shards are written again
    whole, and the partial files of a writer that was stopped."""
    parts_dir = join(out_dir, PARTS_NAME)
    if is_url(parts_dir):
        from _swivel_command import store
        store.remove_tree(parts_dir)
    else:
        shutil.rmtree(parts_dir, ignore_errors=True)
    for name in listing(out_dir):
        if _LEFT_PARTIAL.match(name):
            remove(join(out_dir, name))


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
            count = count_samples(layout.kind, read(join(out_dir, name)))
        shardlist.append({"url": name, "nsamples": int(count), "filesize": int(sizes[name])})
    index = {"__kind__": "wids-shard-index-v1", "wids_version": 1, "name": "swivel",
             "shardlist": shardlist}
    put_whole(out_dir, INDEX_NAME, json.dumps(index, indent=1, sort_keys=True).encode("ascii"))
    return index
