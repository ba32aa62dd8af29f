// The library's printout of a tree, for R, cut short at a number of lines.
#ifndef VORN_HOST_R_PRINT_H
#define VORN_HOST_R_PRINT_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
// Writes the printout (with the points when points is TRUE) to the file, whole
// lines only, at most maxLines of them and at most maxBytes bytes; the printer
// stops producing text there. Returns c(lines written, lines of the whole printout).
SEXP vorn_print(SEXP ptr, SEXP path, SEXP points, SEXP maxLines, SEXP maxBytes);
}

#endif
