// Registers the routines R calls: get_NN_2Set through .C, with its argument
// types checked, and the tree objects' entries through .Call.
#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "host/get_nn_2set.h"
#include "host/r_answers.h"
#include "host/r_build.h"
#include "host/r_cells.h"
#include "host/r_dump.h"
#include "host/r_jobs.h"
#include "host/r_message.h"
#include "host/r_poll.h"
#include "host/r_print.h"
#include "host/r_search.h"
#include "host/r_shard.h"
#include "host/r_socket.h"
#include "host/r_stats.h"
#include "host/r_tree.h"

namespace {

// One entry per argument of get_NN_2Set, in order: data, query, dim, numData,
// numQuery, k, eps, searchType, useBdTree, radius, nnIndex, nnDist.
R_NativePrimitiveArgType getNN2SetTypes[] = {REALSXP, REALSXP, INTSXP, INTSXP,  INTSXP, INTSXP,
                                             REALSXP, INTSXP,  INTSXP, REALSXP, INTSXP, REALSXP};

// Through void (*)(), the one function type that converts to any other without a warning.
const DL_FUNC getNN2Set = reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&get_NN_2Set));

const R_CMethodDef cMethods[] = {{"get_NN_2Set", getNN2Set, 12, getNN2SetTypes},
                                 {nullptr, nullptr, 0, nullptr}};

// As getNN2Set: each entry through void (*)().
template <class F>
DL_FUNC callEntry(F* f) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(f));
}

const R_CallMethodDef callMethods[] = {{"C_vorn_build", callEntry(&vorn_build), 5},
                                       {"C_vorn_rebuild", callEntry(&vorn_rebuild), 5},
                                       {"C_vorn_is_live", callEntry(&vorn_is_live), 1},
                                       {"C_vorn_shape", callEntry(&vorn_shape), 1},
                                       {"C_vorn_load", callEntry(&vorn_load), 1},
                                       {"C_vorn_write", callEntry(&vorn_write), 2},
                                       {"C_vorn_print", callEntry(&vorn_print), 5},
                                       {"C_vorn_stats", callEntry(&vorn_stats), 1},
                                       {"C_vorn_memory", callEntry(&vorn_memory), 1},
                                       {"C_vorn_cells", callEntry(&vorn_cells), 1},
                                       {"C_vorn_search", callEntry(&vorn_search), 11},
                                       {"C_vorn_job", callEntry(&vorn_job), 10},
                                       {"C_vorn_release", callEntry(&vorn_release), 1},
                                       {"C_vorn_points", callEntry(&vorn_points), 1},
                                       {"C_vorn_leaf_stretch", callEntry(&vorn_leaf_stretch), 3},
                                       {"C_vorn_coord_limit", callEntry(&vorn_coord_limit), 0},
                                       {"C_vorn_bar_start", callEntry(&vorn_bar_start), 1},
                                       {"C_vorn_bar_step", callEntry(&vorn_bar_step), 3},
                                       {"C_vorn_bar_close", callEntry(&vorn_bar_close), 2},
                                       {"C_vorn_partition", callEntry(&vorn_partition), 3},
                                       {"C_vorn_point_box", callEntry(&vorn_point_box), 1},
                                       {"C_vorn_rows", callEntry(&vorn_rows), 2},
                                       {"C_vorn_box_distances", callEntry(&vorn_box_distances), 3},
                                       {"C_vorn_best_k", callEntry(&vorn_best_k), 3},
                                       {"C_vorn_serialize", callEntry(&vorn_serialize), 3},
                                       {"C_vorn_tcp_nodelay", callEntry(&vorn_tcp_nodelay), 1},
                                       {nullptr, nullptr, 0}};

}  // namespace

extern "C" void R_init_vorn(DllInfo* dll) {
  R_registerRoutines(dll, cMethods, callMethods, nullptr, nullptr);
  // Native callers and dyn.load users look get_NN_2Set up by name: keep that working.
  R_useDynamicSymbols(dll, TRUE);
}
