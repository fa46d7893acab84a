"""One process's side of a run's shards: the copies of the entries it runs, packed into the
shards it sees whole and into parts of the others, which the last process to finish one of a
shard's parts packs (docs/design.md, Shards)."""

from __future__ import absolute_import, print_function

import errno
import os
import re

from _swivel_command.shards.files import PARTS_NAME, claim, join, listing, put_whole, read
from _swivel_command.shards.layout import layout_of
from _swivel_command.shards.samples import (Sample, copy_meta, flat, sample_key,
                                            sample_members, shard_bytes)
from _swivel_command.urls import is_url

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
        self.parts_dir = join(out_dir, PARTS_NAME)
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
                put_whole(folder, "%d-%d" % (first, last), flat(
                    [sample_members(sample) for sample in self._samples(shard, first, last)]))
            self._open.pop(shard, None)
            self._pack_if_covered(shard)

    def _parts_of(self, shard):
        """The folder of `shard`'s parts, made where it is a local one: a folder a shard, so
        that a process lists only its shard's parts, however many the run has."""
        folder = join(self.parts_dir, self.layout.name(shard))
        if not is_url(folder):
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
        folder = join(self.parts_dir, self.layout.name(shard))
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
        items = [read(join(folder, part)) for part in chosen]
        # The parts stay until the command's end of the run: a removal here would race
        # another packer's reads, and a store's listings with its puts.
        self._write_shard(shard, items)
        return True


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
