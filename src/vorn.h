// VORN: exact and eps-approximate k-nearest-neighbour search under the L1 metric.
// Include this one header for the library's whole exported interface.
#ifndef VORN_H
#define VORN_H

#include "core/control.h"
#include "core/domain.h"
#include "core/error.h"
#include "core/kbest.h"
#include "core/point_set.h"
#include "core/points.h"
#include "core/rect.h"
#include "core/types.h"
#include "core/version.h"
#include "core/visit.h"
#include "host/get_nn_2set.h"
#include "io/dump.h"
#include "io/samp_stat.h"
#include "io/stats.h"
#include "search/batch.h"
#include "search/box_queue.h"
#include "search/brute_force.h"
#include "search/jobs.h"
#include "search/legacy_globals.h"
#include "search/query.h"
#include "tree/bd_tree.h"
#include "tree/build_tree.h"
#include "tree/geometry.h"
#include "tree/halfspace.h"
#include "tree/kd_tree.h"
#include "tree/leaf_order.h"
#include "tree/split_rules.h"

#endif
