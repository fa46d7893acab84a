"""The `swivel` command's own Python modules, installed as the private package `_swivel_command`.
Plain Python for every host the module supports (2.7 and 3.x), importable without the built
extension; each module imports only those listed above it.

The leaves:
- `urls`: the one rule that tells a store's URL from a local path;
- `protocol`: what the command and its workers send each other (a batch, an entry's result,
  a progress line, an ending), mirrored in driver/protocol.h and checked by name there;
- `transport`: the interface of a transport (how batches reach workers) and its events;
- `settings`: the record of a run's choices (`Settings`); `option_values`: how each option's
  value is read;
- `memory`, `progress`: the workers' shared memory budget; the --progress bar.

Above them:
- `command_line`: the options in one table, the parser and help made from it, the rules
  between options and the extras they need; read once, into one `Settings`;
- `scheduling`: the one loop that hands batches out and yields results in listing order, over
  any transport;
- `processes` and `cluster`: the two transports, worker processes on this machine (`--jobs`)
  and a Dask cluster (`--scheduler`);
- `runner`: a parallel run's transport chosen, the loop run over it, the stop signals answered;
- `geometry`: each copy's matrix of pixel centres and size, which masks and labels follow;
- `store`, `datasets`, `masks`, `labels`, `journal`, `shards`: what the driver's statements
  call by name: a store's URLs, the trees of -r, the masks, the labels (a package: the COCO,
  YOLO and Pascal VOC formats and the shapes' arithmetic), the records that --resume reads,
  and the shards of --shards (a package: the layout, the samples, the files, a process's
  sink and the command's side) with the index that loaders read.

Nothing is imported here: a run over local paths never loads the store, and one in a single
process never loads the transports.
"""
