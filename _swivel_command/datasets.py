"""Data sets as trees, installed as `_swivel_command.datasets`: the listing of a `-r` run and
the folders it mirrors under the output directory. The driver's listing statement calls these
for a `-r` run; every entry then goes through the one engine as a flat run's entries do.
"""

from __future__ import absolute_import

import os

from _swivel_command.urls import is_url



def list_tree(in_dir):
    """(entries, folders) of the tree at `in_dir`: every file at any depth, named by its path
    under `in_dir`, and every folder, in the tree's fixed order: a folder's files in its
    listing order, then its subfolders, each in the same way. A link to a folder is neither
    an entry nor a folder (it is not followed, so no loop is possible); a link to a file is an
    entry, read through the link as in a flat run."""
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
            if os.path.isdir(path):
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
