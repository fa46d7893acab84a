// The copies' writers: an image encoded as the run's settings say, written whole in a folder or a store, and never over an input still unread.
#pragma once

#include "host/object.h"

namespace driver {

struct job;

// The image `image` written at `out_file` as the copy of the sweep: with --format or
// --quality as `Settings.encoded` prepares it, else by the writer `imwrite` (cv2.imwrite,
// which the statement fetched) as its name's ending says; to a store as its bytes. Under a
// partial name first, renamed into place once whole. A write that the image writer reports
// as failed is an error, so that no progress line claims a file that does not exist.
bool write_copy(const job &run, host::handle imwrite, host::handle out_file, host::handle image);

// The position of the protected input that `out_name` would write over, a new reference,
// or None when it names no input of the run (or the run protects none). Empty with the
// exception set.
host::object protected_input(const job &run, host::handle out_name);

// 1 when `out_name` would write over a protected input that is still unread when the entry
// at position `i` writes (the input's position is later), 0 when not, -1 with the exception
// set. An input already read has had its turn: its copies are made, or are being made by a
// worker that the command lets finish first.
int still_unread(const job &run, host::handle out_name, host::handle i);

// Refuses to write `out_file`: it would replace an input of this run that is still unread.
void refuse_writing_over_input(host::handle out_file);

// Raises the error of a write that failed, for `out_file`.
void raise_write_failure(host::handle out_file);

// `image` written as the PNG `png_file` in `folder` (a path or URL at hand), through the
// copies' whole-file writer: its partial name lies in `folder`, so that the rename stays
// within one file system.
bool write_png_beside(const job &run, host::handle folder, host::handle png_file,
                      host::handle image);

}  // namespace driver
