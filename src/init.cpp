// Registers the one routine R calls, so that .C checks its argument types.
#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "host/get_nn_2set.h"

namespace {

// One entry per argument of get_NN_2Set, in order: data, query, dim, numData,
// numQuery, k, eps, searchType, useBdTree, radius, nnIndex, nnDist.
R_NativePrimitiveArgType getNN2SetTypes[] = {REALSXP, REALSXP, INTSXP, INTSXP,  INTSXP, INTSXP,
                                             REALSXP, INTSXP,  INTSXP, REALSXP, INTSXP, REALSXP};

// Through void (*)(), the one function type that converts to any other without a warning.
const DL_FUNC getNN2Set = reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&get_NN_2Set));

const R_CMethodDef cMethods[] = {{"get_NN_2Set", getNN2Set, 12, getNN2SetTypes},
                                 {nullptr, nullptr, 0, nullptr}};

}  // namespace

extern "C" void R_init_vorn(DllInfo* dll) {
  R_registerRoutines(dll, cMethods, nullptr, nullptr, nullptr);
  // Native callers and dyn.load users look get_NN_2Set up by name: keep that working.
  R_useDynamicSymbols(dll, TRUE);
}
