// Putting an object's coordinates back in row order before its tree is built
// again (internal to the R package's glue).
#ifndef VORN_HOST_R_ROW_ORDER_H
#define VORN_HOST_R_ROW_ORDER_H

#define R_NO_REMAP
#include <Rinternals.h>

namespace qel_r {

// Room for the leaf order of a tree about to be built from held's coordinates,
// which are first put back in row order if an order is held: that order is
// then taken as the room. Null when no order is held and none is needed (a
// brute-force set keeps its coordinates in row order). Unprotected.
SEXP leafOrderRoom(SEXP held, SEXP coords, bool needed);

}  // namespace qel_r

#endif
