"""One test over every transport (worker processes, a Dask cluster), through the interface the
scheduling loop uses: each hands every batch out once, answers with each entry's result, and
ends its workers at `close`, which may come again."""

from __future__ import absolute_import, division, print_function

import os

import pytest

from support.files import write_images
from support.processes import run_python_json

join = os.path.join

# Drives the transport named by argv[1] (at the address argv[2]) over IN_DIR argv[3] into
# OUT_DIR argv[4], one entry a batch, as the loop would; prints what it saw.
DRIVE = """
import json, os, sys
from _swivel_command.command_line import parse
from _swivel_command.protocol import Batch
from _swivel_command.transport import Done, Lost, Transport

kind, address, in_dir, out_dir = sys.argv[1:5]
names = sorted(os.listdir(in_dir))
settings = parse([in_dir, out_dir, "90"])
settings.in_dir, settings.out_dir, settings.interval_angle, settings.num = \\
    in_dir, out_dir, 90, len(names)
if kind == "processes":
    from _swivel_command.processes import Processes
    transport = Processes(2)
else:
    from _swivel_command.cluster import connect
    transport = connect(address, "shared")
assert isinstance(transport, Transport)
refused = transport.start(settings)
pending = list(enumerate(names))
results, lost = [], []
while len(results) + len(lost) < len(names):
    events = []
    while pending and transport.room(0, 1):
        events += transport.send(Batch(settings, [pending.pop(0)]))
    if transport.waiting():
        events += transport.wait()
    for event in events:
        if isinstance(event, Lost):
            lost.append(event.text)
        else:
            assert [p for p, _ in event.batch.entries] == [r.position for r in event.results]
            results.extend(event.results)
transport.close()
transport.close()
print(json.dumps({
    "refused": refused, "slots": transport.slots >= 1, "lost": lost,
    "results": sorted([r.position, "\\n".join(l.text for l in r.lines), r.ending]
                      for r in results),
    "files": sorted(os.listdir(out_dir))}))
"""


@pytest.fixture(params=["processes", pytest.param("dask", marks=pytest.mark.py3_only(
    reason="Dask"))])
def transport(request):
    """(kind, the scheduler's address for a cluster)."""
    if request.param == "processes":
        return request.param, ""
    return request.param, request.getfixturevalue("cluster").address


def test_every_transport_hands_each_batch_out_once_and_answers_it(tmp_dir, transport):
    kind, address = transport
    images = write_images(join(tmp_dir, "in"), ["a.png", "b.png", "c.png"])
    out = join(tmp_dir, "out")
    os.mkdir(out)
    seen = run_python_json(DRIVE, args=[kind, address, images, out])
    assert (seen["refused"], seen["slots"], seen["lost"]) == (None, True, [])
    # A worker may send an entry's lines of one statement as one (`protocol.merged`).
    assert seen["results"] == [
        [k, "\n".join("%d/3 %s_%d.jpg" % (k + 1, stem, angle) for angle in (0, 90, 180, 270)),
         None] for k, stem in enumerate("abc")]
    assert seen["files"] == sorted("%s_%d.jpg" % (stem, angle) for stem in "abc"
                                   for angle in (0, 90, 180, 270))
