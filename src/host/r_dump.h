// Trees read from and written to dump files by R.
#ifndef VORN_HOST_R_DUMP_H
#define VORN_HOST_R_DUMP_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
// A tree read from a dump file, which must be a regular file; the tree owns
// the points it read.
SEXP vorn_load(SEXP path);
// Writes the tree's dump, with its points, to the file.
SEXP vorn_write(SEXP ptr, SEXP path);
}

#endif
