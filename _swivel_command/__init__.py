"""The `swivel` command's own Python modules, installed as the private package `_swivel_command`.

- `settings`: the record of a run's choices (`Settings`), made once from the command line;
- `command_line`: the options in one table, the parser and help made from it, and the rules
  between options; `option_values`: how each option's value is read;
- `protocol`: what the command and its workers send each other (a batch, an entry's result,
  a progress line, an ending), mirrored in driver/protocol.h;
- `scheduling`: the one loop that hands batches out and yields results in listing order, over
  a small transport interface;
- `processes` and `cluster`: the two transports, worker processes on this machine (`--jobs`)
  and a Dask cluster (`--scheduler`);
- `store`: the batch's directories that are URLs of an object store;
- `shards`: `--shards`, the copies packed into WebDataset tar or Parquet shards where they are
  made, with the index that loaders read.

Nothing is imported here: a run over local paths never loads the store, and one in a single
process never loads the transports. Written for every host the module supports (2.7 and 3.x).
"""
