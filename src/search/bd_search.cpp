// The shrink node's own steps, for callers that step into a node directly.
#include "search/node_steps.h"
#include "tree/bd_tree.h"

void QELbd_shrink::qel_search(QELdistance boxDist) {
  qelKdStepFromGlobals(this, boxDist, NODE_SHRINK);
}

void QELbd_shrink::qel_pri_search(QELdistance boxDist) {
  qelPrStepFromGlobals(this, boxDist, NODE_SHRINK);
}

void QELbd_shrink::qel_FR_search(QELdistance boxDist) {
  qelFrStepFromGlobals(this, boxDist, NODE_SHRINK);
}
