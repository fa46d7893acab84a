/* Stands in for the C library's crypt.h, which zig's glibc 2.17 headers leave out: Python
   2.7's Python.h includes it to declare crypt(), which swivel never calls. */
#pragma once
