"""The batch's directories when they are URLs of an object store (`s3://bucket/prefix`, or any
file system that fsspec knows), installed as `_swivel_command.store`.

The driver's statements call these functions where a directory, or a file in it, is a URL;
local paths never come here. Each function stands for one call of the local batch (a listing,
a read, a write, a test of existence, a move) and leaves the statement's line to the driver.
A failure of the store is raised as the OSError of its kind, naming the URL and the store's
own reason, never a credential: these come only from where the protocol's own tools take
them (for S3: the environment, the shared config files, an instance role).

Written for every host the module supports: on 2.7, where fsspec and its clients do not run,
a URL gets an error saying so.
"""

from __future__ import absolute_import, print_function

import errno
import os
import re
import sys

from _swivel_command.urls import is_url

# A store that stops answering must end the run within seconds, not after botocore's minute
# per attempt and s3fs's five tries around its retries: the seconds to connect, the seconds
# of silence a reply may hold, and botocore's attempts of one request in all, inside one try of
# s3fs's own. A request that meets a silent server ends in at most 2 x 10 s.
CONNECT_SECONDS = 5
READ_SECONDS = 10
ATTEMPTS = 2

INSTALL_HINT = 'install them with pip install "swivel[s3]" (Python 3.9 or later)'

# user:password@ in a URL's authority.
_USER_INFORMATION = re.compile(r"(?<=://)[^/@]*@")


class StoreError(OSError):
    """A store's failure that is no OSError of its own (an endpoint that cannot be reached,
    a reply that never came)."""


def shown(text):
    """`text` with any user information of a URL in it masked, for a message."""
    return _USER_INFORMATION.sub("***@", text)


def _file_system(url):
    """(file system, path inside it) for `url`."""
    if sys.version_info[0] < 3:
        raise ImportError("%s: object-store URLs need fsspec and its clients, which do not run "
                          "on Python 2.7; run swivel on Python 3.9 or later" % shown(url))
    if _USER_INFORMATION.search(url):
        # The URL is echoed by every message about its files: a secret there would be shown.
        raise ValueError("%s: credentials do not go into the URL; give them the way the "
                         "protocol's own tools take them (for S3: AWS_ACCESS_KEY_ID and "
                         "AWS_SECRET_ACCESS_KEY, or the shared config files)" % shown(url))
    try:
        import fsspec
    except ImportError:
        raise ImportError("%s: object-store URLs need fsspec and the client for the protocol; "
                          "%s" % (url, INSTALL_HINT))
    protocol = url.split("://", 1)[0]
    try:
        cls = fsspec.get_filesystem_class(protocol)
    except ImportError as error:
        raise ImportError("%s: the client for %s:// is missing (%s); %s"
                          % (url, protocol, error, INSTALL_HINT))
    except ValueError as error:
        raise ValueError("%s: no file system is known for %s:// (%s)" % (url, protocol, error))
    return _instance(cls, protocol), cls._strip_protocol(url)


_instances = {}


def _instance(cls, protocol):
    """One file system per protocol in this process. A `--jobs` worker is forked from the
    command, whose instance's event loop runs in a thread the fork does not copy: the key
    holds the process. Its listings are never cached: a worker must find an object that
    another worker has just written, so that a hand-over never replaces it."""
    key = (protocol, os.getpid())
    found = _instances.get(key)
    if found is None:
        options = {"use_listings_cache": False, "skip_instance_cache": True}
        if protocol in ("s3", "s3a"):
            options.update(
                config_kwargs={"connect_timeout": CONNECT_SECONDS,
                               "read_timeout": READ_SECONDS,
                               "retries": {"total_max_attempts": ATTEMPTS, "mode": "standard"}})
        found = _instances[key] = cls(**options)
        if protocol in ("s3", "s3a"):
            # s3fs's own tries around botocore's attempts, an attribute of the instance.
            found.retries = 1
    return found


def _reason(error, number=None):
    """The store's own words for `error`, with no URL's user information. A client that gives
    only the path (s3fs for a missing key) is answered with the words of the error's number."""
    text = error.strerror if isinstance(error, OSError) and error.strerror else str(error)
    if number is not None and (not text or "/" in text and " " not in text):
        text = os.strerror(number)
    return shown(text or type(error).__name__)


def _failed(url, error):
    """The OSError that names `url` and the store's reason for `error`; the kinds that have an
    errno of their own keep it, so that a missing bucket reads as a missing directory does."""
    # A client's own subclasses of OSError (botocore's timeouts are) take other arguments:
    # only the built-in kinds are raised again as themselves.
    if isinstance(error, OSError) and type(error).__module__ == OSError.__module__:
        number = error.errno
        if number is None:
            number = {FileNotFoundError: errno.ENOENT, PermissionError: errno.EACCES,
                      FileExistsError: errno.EEXIST}.get(type(error), errno.EIO)
        raised = type(error)(number, _reason(error, number), shown(url))
    else:
        raised = StoreError(errno.EIO, "%s: %s" % (type(error).__name__, _reason(error)),
                            shown(url))
    return raised


def _calling(url, action):
    """action(file system, path), its failures raised as _failed gives them."""
    file_system, path = _file_system(url)
    try:
        return action(file_system, path)
    except Exception as error:
        failure = _failed(url, error)
    raise failure


def _calling_refusing(url, action):
    """_calling, with the action's own refusals (ValueError) raised as they are."""
    file_system, path = _file_system(url)
    try:
        return action(file_system, path)
    except ValueError:
        raise
    except Exception as error:
        failure = _failed(url, error)
    raise failure


def _missing(url, what):
    return FileNotFoundError(errno.ENOENT, "No such %s in the store" % what, shown(url))


def require_directory(url):
    """Refuses an input prefix that cannot be listed or holds nothing: a mistyped one would
    otherwise make an empty run and an output prefix."""
    def check(file_system, path):
        # The listing raises the store's own reason: a missing bucket, a refused key.
        file_system.ls(path, detail=False)
        if not file_system.isdir(path):
            raise NotADirectoryError(errno.ENOTDIR, "Not a directory", shown(url))
    _calling(url, check)
    return True


def _refuse_empty_segment(url, base, info, relative):
    """A key with an empty segment (`in//y.png`) lists as a sub-prefix named as the prefix
    itself plus "/": joined under a folder it would name no file, and the run would pass over
    it unseen, so it is refused by its key."""
    if info.get("type") == "directory" and info["name"] == base + "/":
        key = url.rstrip("/") + "/" + ("" if relative is None else relative + "/") + "/"
        raise ValueError("refusing the keys under %r: an empty segment ('//') names no file "
                         "or folder; rename them" % shown(key))


def list_directory(url):
    """The names directly under the prefix, objects and sub-prefixes, in the store's order."""
    def names(file_system, path):
        base = path.rstrip("/")
        found = []
        for info in file_system.ls(path, detail=True):
            entry = info["name"].rstrip("/")
            # Some tools mark a prefix with an object of its own name.
            if entry != base:
                found.append(entry.rsplit("/", 1)[-1])
            else:
                _refuse_empty_segment(url, base, info, None)
        return found
    return _calling_refusing(url, names)


def list_files(url):
    """The names of the objects directly under the prefix, in the store's order: its
    sub-prefixes are no files (MASK_DIR's listing, where a mask is an object)."""
    def names(file_system, path):
        base = path.rstrip("/")
        found = []
        for info in file_system.ls(path, detail=True):
            entry = info["name"].rstrip("/")
            if entry != base and info.get("type") != "directory":
                found.append(entry.rsplit("/", 1)[-1])
        return found
    return _calling(url, names)


def exists(url):
    return _calling(url, lambda file_system, path: file_system.exists(path))


def make_directory(url):
    """The output prefix. A store of buckets has no directories to make, and no bucket is
    made for a run: a missing one is refused."""
    def make(file_system, path):
        if hasattr(file_system, "split_path"):
            if not file_system.exists(file_system.split_path(path)[0]):
                raise _missing(url, "bucket")
        else:
            file_system.makedirs(path, exist_ok=True)
    _calling(url, make)
    return True


def _canonical(text):
    if not is_url(text):
        return None
    file_system, path = _file_system(text)
    return (text.split("://", 1)[0], path.rstrip("/"))


def same_location(first, second):
    """Whether two directories, either a URL, are one: compared by their canonical URLs."""
    return _canonical(first) is not None and _canonical(first) == _canonical(second)


def path_below(inner, outer):
    """The path of the directory `inner` under the directory `outer` ("" for the same one), by
    their canonical URLs; None where `inner` does not lie in `outer`'s tree."""
    inner, outer = _canonical(inner), _canonical(outer)
    if inner is None or outer is None or inner[0] != outer[0]:
        return None
    if inner[1] == outer[1]:
        return ""
    if inner[1].startswith(outer[1] + "/"):
        return inner[1][len(outer[1]) + 1:]
    return None


def read_bytes(url):
    """The object's bytes; None for a sub-prefix, which reads as no image."""
    def read(file_system, path):
        try:
            return file_system.cat_file(path)
        except (FileNotFoundError, IsADirectoryError):
            if file_system.isdir(path):
                return None
            raise
    return _calling(url, read)


# The protocols whose put of an object is one request, which the store applies whole or not
# at all: an object under its final key is never a part of one.
WHOLE_PUTS = ("s3", "s3a", "gs", "gcs", "az", "abfs", "abfss")


def write_bytes(url, data, partial_url):
    """Puts the object whole: in one request where the store applies a put whole, else under
    `partial_url` (a name that no listing takes as an input), then moved to `url`."""
    if url.split("://", 1)[0] in WHOLE_PUTS:
        _calling(url, lambda file_system, path: file_system.pipe_file(path, bytes(data)))
        return True

    def put_then_move(file_system, path):
        _, partial = _file_system(partial_url)
        file_system.pipe_file(partial, bytes(data))
        try:
            file_system.mv(partial, path)
        except Exception:
            try:
                file_system.rm_file(partial)
            except Exception:
                pass
            raise
    _calling(url, put_then_move)
    return True


def move(source, destination):
    """The hand-over: a copy of `source` to `destination`, checked against the source, then
    the source removed. Whenever the run stops, the input is whole under one of its names. A
    sub-prefix is handed over whole, object by object, as a directory is moved on a disk."""
    def copy_and_check(file_system, path):
        _, target = _file_system(destination)
        if not file_system.isfile(path) and file_system.isdir(path):
            _move_prefix(file_system, path, target, source, destination)
            return
        _copy_checked(file_system, path, target, source, destination)
        file_system.rm_file(path)
    _calling(source, copy_and_check)
    return True


def _copy_checked(file_system, path, target, source, destination):
    file_system.copy(path, target)
    if not _same_object(file_system, path, target):
        file_system.rm_file(target)
        raise StoreError(errno.EIO, "the copy to %s differs from its source; the source "
                         "is kept" % shown(destination), shown(source))


def _move_prefix(file_system, path, target, source, destination):
    """Every object under the prefix copied and checked, then the sources removed: a run
    stopped in between leaves each object whole under one of its two names."""
    base = path.rstrip("/") + "/"
    keys = [key for key in file_system.find(path) if key.startswith(base)]
    for key in keys:
        _copy_checked(file_system, key, target.rstrip("/") + "/" + key[len(base):], source,
                      destination)
    for key in keys:
        file_system.rm_file(key)


def finish_hand_over(source, destination):
    """A hand-over that a stopped run left between its copy and its removal: both keys hold
    the same bytes. True, the source removed, when they do; False when the destination holds
    other bytes (or the source is gone), which the caller refuses, naming both."""
    def finish(file_system, path):
        _, target = _file_system(destination)
        if not (file_system.isfile(path) and file_system.isfile(target)):
            return False
        if not _same_object(file_system, path, target):
            return False
        file_system.rm_file(path)
        return True
    return _calling(source, finish)


def holds_hand_over(source, destination):
    """Whether `destination` holds the bytes of `source` already: a hand-over cut between
    its copy and its removal, which the run finishes at the entry's turn."""
    def same(file_system, path):
        _, target = _file_system(destination)
        return file_system.isfile(path) and file_system.isfile(target) and \
            _same_object(file_system, path, target)
    return _calling(source, same)


def _same_object(file_system, source, target):
    """Whether the copy holds the source's bytes: by size and checksum where the store gives
    a whole object's checksum (an ETag without a part count), else by reading both back."""
    first, second = file_system.info(source), file_system.info(target)
    if first.get("size") != second.get("size"):
        return False
    tags = [str(info.get("ETag") or "").strip('"') for info in (first, second)]
    if tags[0] and "-" not in tags[0] and tags[0] == tags[1]:
        return True
    return file_system.cat_file(source) == file_system.cat_file(target)


# Segments that, joined under an output directory, would name it or its parent.
_DOT_SEGMENTS = (".", "..", "")


def list_tree(url):
    """(entries, folders) under the prefix, as datasets.list_tree gives them for a local tree:
    the objects of a prefix in the store's order, then its sub-prefixes, each in the same way.
    A store's keys are free text: a prefix named `.` or `..` (the key `in/../x.png` lists as
    one under `in/`) would lead a copy outside the output directory once joined under it, so
    the whole tree is refused before anything is written."""
    def walk(file_system, path):
        entries, folders = [], []
        pending = [(path.rstrip("/"), None)]
        while pending:
            base, relative = pending.pop()
            subfolders = []
            for info in file_system.ls(base, detail=True):
                key = info["name"].rstrip("/")
                if key == base:  # a prefix marked with an object of its own name
                    _refuse_empty_segment(url, base, info, relative)
                    continue
                name = key.rsplit("/", 1)[-1]
                entry = name if relative is None else relative + "/" + name
                if name in _DOT_SEGMENTS:
                    raise ValueError("refusing the key %r under %s: a folder or file named "
                                     "%r would lead a copy outside the output directory"
                                     % (entry, shown(url), name))
                if info.get("type") == "directory":
                    subfolders.append((key, entry))
                else:
                    entries.append(entry)
            folders.extend(entry for _, entry in subfolders)
            pending.extend(reversed(subfolders))
        return entries, folders
    return _calling_refusing(url, walk)


def sizes(url):
    """{name: size} of the objects directly under the prefix ({} for a prefix that holds
    none): the shards of a run and their byte sizes, in one listing."""
    def found(file_system, path):
        base = path.rstrip("/")
        try:
            entries = file_system.ls(path, detail=True)
        except FileNotFoundError:
            return {}
        return dict((info["name"].rstrip("/").rsplit("/", 1)[-1], int(info.get("size") or 0))
                    for info in entries
                    if info["name"].rstrip("/") != base and info.get("type") != "directory")
    return _calling(url, found)


def remove(url):
    """Removes the object."""
    _calling(url, lambda file_system, path: file_system.rm_file(path))
    return True


# The protocols whose put can be made to fail where the key exists (If-None-Match: *).
EXCLUSIVE_PUTS = ("s3", "s3a")


def create_only(url, data):
    """Puts the object where no object has its key: True when this put made it, False when
    one was there. Exclusive where the store offers it (S3's conditional put); elsewhere a test
    of existence before the put, which two writers at once may both pass."""
    def create(file_system, path):
        if url.split("://", 1)[0] in EXCLUSIVE_PUTS:
            try:
                file_system.pipe_file(path, bytes(data), mode="create")
            except FileExistsError:
                return False
            return True
        if file_system.exists(path):
            return False
        file_system.pipe_file(path, bytes(data))
        return True
    return _calling(url, create)


def remove_tree(url):
    """Removes every object under the prefix (in requests of many keys where the store takes
    them); a prefix that holds none is fine."""
    def remove(file_system, path):
        try:
            file_system.rm(path, recursive=True)
        except FileNotFoundError:
            pass
    _calling(url, remove)
    return True
