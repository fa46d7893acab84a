"""Data sets as trees, installed as `_swivel_command.datasets`: the listing of a `-r` run, the
folders it mirrors under the output directory, and the inputs that lie where copies go. The driver's listing statement calls these
for a `-r` run; every entry then goes through the one engine as a flat run's entries do.
"""

from __future__ import absolute_import

import os

from _swivel_command.urls import is_url
from _swivel_command.whole_files import is_partial_name



def list_tree(in_dir):
    """(entries, folders) of the tree at `in_dir`: every file at any depth, named by its path
    under `in_dir`, and every folder, in the tree's fixed order: a folder's files in its
    listing order, then its subfolders, each in the same way. A link to a folder is neither
    an entry nor a folder (it is not followed, so no loop is possible); a link to a file is an
    entry, read through the link as in a flat run. A partial name, file or folder, is an entry
    as a flat listing gives it, never a folder to list: the engine passes it over (and in
    place removes it), and another run's may vanish while this one lists."""
    if is_url(in_dir):
        from _swivel_command.store import list_tree as list_store_tree
        return list_store_tree(in_dir)
    entries, folders = [], []
    pending = [None]  # the folders still to list, the next one last
    while pending:
        relative = pending.pop()
        directory = in_dir if relative is None else os.path.join(in_dir, relative)
        subfolders = []
        for name in os.listdir(directory):
            entry = name if relative is None else os.path.join(relative, name)
            path = os.path.join(directory, name)
            if is_partial_name(name):
                entries.append(entry)
            elif os.path.isdir(path):
                if not os.path.islink(path):
                    subfolders.append(entry)
            else:
                entries.append(entry)
        folders.extend(subfolders)
        pending.extend(reversed(subfolders))
    # A folder is found where its parent is listed: each comes after its parent.
    return entries, folders


def make_folders(out_dir, folders):
    """Every folder of the tree under `out_dir`, those that exist kept; a store's prefixes
    need no making."""
    if is_url(out_dir):
        return True
    for folder in folders:
        path = os.path.join(out_dir, folder)
        if not os.path.isdir(path):
            os.makedirs(path)
    return True


class Stays(float):
    """The position after which an input that no hand-over moves may take a copy: never (it
    compares above every position), with the input's own path for the refusal."""

    def __new__(cls, input):
        made = float.__new__(cls, float("inf"))
        made.input = input
        return made

    def refusal(self, out_file):
        return ("refusing to write %r: it is the input %r of this run (OUT_DIR and IN_DIR "
                "overlap), which no copy replaces" % (out_file, self.input))


def path_below(inner, outer):
    """The path of the directory `inner` under the directory `outer` ("" for the same one), or
    None where it does not lie in that tree: by real paths (a link to a folder is the folder),
    or by canonical URLs."""
    if is_url(inner) or is_url(outer):
        if not (is_url(inner) and is_url(outer)):
            return None
        from _swivel_command.store import path_below
        return path_below(inner, outer)
    inner, outer = os.path.realpath(inner), os.path.realpath(outer)
    if inner == outer:
        return ""
    if inner.startswith(outer.rstrip(os.sep) + os.sep):
        return inner[len(outer.rstrip(os.sep)) + 1:]
    return None


def protected_inputs(in_dir, out_dir, entries, in_place):
    """The inputs of the listing `entries` that lie in OUT_DIR's tree, each by its name under
    OUT_DIR (the name a copy would take) mapped to the position after which a copy may land
    on it, or None where there are none. In place (IN_DIR and OUT_DIR the same string) an
    input's own turn hands it over to its 0-degree name, so that its old name is free after
    its position; an input that no hand-over moves (OUT_DIR the same folder by another path,
    inside IN_DIR's tree or around it) is never free: no copy, read or not, lands on it."""
    if in_place:
        return dict((entry, position) for position, entry in enumerate(entries))
    protected = {}
    below_in = path_below(out_dir, in_dir)
    if below_in is not None:
        prefix = below_in + "/" if below_in else ""
        for entry in entries:
            if entry.startswith(prefix):
                protected[entry[len(prefix):]] = Stays(os.path.join(in_dir, entry))
    else:
        below_out = path_below(in_dir, out_dir)
        if below_out is not None:
            for entry in entries:
                protected[below_out + "/" + entry] = Stays(os.path.join(in_dir, entry))
    return protected or None
