#include "host/get_nn_2set.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/domain.h"
#include "core/error.h"
#include "core/points.h"
#include "core/visit.h"
#include "host/caught.h"
#include "host/transpose.h"
#include "search/batch.h"
#include "search/legacy_globals.h"
#include "tree/bd_tree.h"
#include "tree/kd_tree.h"
#include "tree/leaf_order.h"

namespace {

// Room for any of the argument messages below with their numbers.
const int MESSAGE_SIZE = 160;
// Counts and products must stay below 2^31: the library indexes with 32 bits.
const int64_t MAX_ENTRIES = INT32_MAX;

// Reports a bad argument before the call has allocated anything, so that the
// error exit, which never returns, leaves nothing behind.
void checkArguments(int dim, int numData, int numQuery, int k, int searchType, double eps,
                    double radius) {
  char msg[MESSAGE_SIZE];
  msg[0] = '\0';
  if (dim < 1) {
    std::snprintf(msg, sizeof msg, "dim must be at least 1, not %d", dim);
  } else if (numData < 1) {
    std::snprintf(msg, sizeof msg, "numData must be at least 1, not %d", numData);
  } else if (numQuery < 0) {
    std::snprintf(msg, sizeof msg, "numQuery must not be negative, not %d", numQuery);
  } else if (k < 1) {
    std::snprintf(msg, sizeof msg, "k must be at least 1, not %d", k);
  } else if (searchType != QEL_SEARCH_STANDARD && searchType != QEL_SEARCH_PRIORITY &&
             searchType != QEL_SEARCH_RADIUS) {
    std::snprintf(msg, sizeof msg,
                  "searchType must be 1 (standard), 2 (priority) or 3 (fixed radius), not %d",
                  searchType);
  } else if (std::isnan(eps)) {
    std::snprintf(msg, sizeof msg, "eps must be a number, not NaN");
  } else if (searchType == QEL_SEARCH_RADIUS && std::isnan(radius)) {
    std::snprintf(msg, sizeof msg, "radius must be a number, not NaN");
  } else if (static_cast<int64_t>(numData) * dim > MAX_ENTRIES ||
             static_cast<int64_t>(numQuery) * dim > MAX_ENTRIES ||
             static_cast<int64_t>(numQuery) * k > MAX_ENTRIES) {
    std::snprintf(msg, sizeof msg,
                  "numData x dim, numQuery x dim and numQuery x k must stay below 2^31 "
                  "(numData %d, numQuery %d, dim %d, k %d)",
                  numData, numQuery, dim, k);
  } else if (searchType == QEL_SEARCH_STANDARD && k > numData) {
    qelReportTooManyNeighbors(k, numData);
  }
  if (msg[0] != '\0') qelError(msg, QELerrFatal);
}

// The first data point, in point order, with a coordinate outside the domain,
// reported before anything is allocated, as the tree's constructor would
// report it in the middle of the call. One pass down the columns, each ending
// at the first bad point found so far.
void checkDataInDomain(const double* data, int numData, int dim) {
  int badPoint = numData, badCoord = -1;
  for (int j = 0; j < dim; j++) {
    const double* column = data + static_cast<size_t>(j) * numData;
    for (int i = 0; i < badPoint; i++) {
      if (!qelCoordInDomain(column[i])) {
        badPoint = i;
        badCoord = j;
        break;
      }
    }
  }
  if (badCoord >= 0) {
    qelReportOutsideDomain(badPoint, badCoord,
                           data[static_cast<size_t>(badCoord) * numData + badPoint]);
  }
}

// Everything one call holds; released in the documented order, also when an
// allocation fails half-way.
struct CallStorage {
  QELptArray dataPts = nullptr;
  QELpt dataBlock = nullptr;  // the coordinates' start once they are in leaf order
  std::unique_ptr<QELkd_tree> tree;
  std::vector<int> visited;
  std::vector<int> inRange;

  ~CallStorage() {
    qelDeallocPtsOfBlock(dataPts, dataBlock);
    tree.reset();
  }
};

// The legacy searches leave their last query's counters in the exported
// globals, and callers of this entry read the radius search's count there:
// the batch's counters of the last query go to the same globals.
void storeLastCounters(const CallStorage& call, int searchType) {
  if (call.visited.empty()) return;
  if (searchType == QEL_SEARCH_RADIUS) {
    QELkdFRPtsVisited = call.visited.back();
    QELkdFRPtsInRange = call.inRange.back();
  } else {
    QELptsVisited = call.visited.back();
  }
}

// The batch writes 0-based indices and QEL_NO_INDEX; the caller reads 1-based
// ones, and 0 where no point was found.
void toOneBased(int* nnIndex, size_t places) {
  for (size_t i = 0; i < places; i++) nnIndex[i] += 1;
}

// Bucket size 1 with the recommended rules: sliding midpoint, simple shrinking.
// The queries run on the calling thread, straight from the column-major matrix.
QELbatchEnd runQueries(const double* data, const double* query, int dim, int numData, int numQuery,
                       int k, double eps, int searchType, bool useBdTree, double radius,
                       int* nnIndex, double* nnDist, QELbatchFailure& failure) {
  CallStorage call;
  call.dataPts = qelAllocPts(numData, dim);
  // qelAllocPts lays the points one after the other from the first one.
  qelTransposeRows(data, numData, dim, call.dataPts[0]);
  if (useBdTree) {
    call.tree.reset(
        new QELbd_tree(call.dataPts, numData, dim, 1, QEL_SPLIT_SUGGEST, QEL_SHRINK_SUGGEST));
  } else {
    call.tree.reset(new QELkd_tree(call.dataPts, numData, dim, 1, QEL_SPLIT_SUGGEST));
  }
  // The copy is the call's own: its rows may follow the leaves, which the
  // searches then read in one run per bucket.
  call.dataBlock = qelStoreInLeafOrder(*call.tree);
  QELsearchParams params;
  params.kind = static_cast<QELsearchKind>(searchType);
  params.k = k;
  params.eps = eps;
  params.radius = radius;
  params.maxVisit = QELmaxPtsVisited;
  call.visited.resize(numQuery);
  call.inRange.resize(numQuery);
  QELbatchOutput out;
  out.index = nnIndex;
  out.dist = nnDist;
  out.visited = call.visited.data();
  out.inRange = call.inRange.data();
  QELbatchEnd end = qelRunBatch(*call.tree, QELqueryMatrix::columnMajor(query, numQuery, dim),
                                params, 1, out, nullptr, failure);
  toOneBased(nnIndex, static_cast<size_t>(numQuery) * k);
  if (end == QEL_BATCH_DONE) storeLastCounters(call, searchType);
  return end;
}

}  // namespace

extern "C" void get_NN_2Set(double* data, double* query, int* dim, int* numData, int* numQuery,
                            int* k, double* eps, int* searchType, int* useBdTree, double* radius,
                            int* nnIndex, double* nnDist) {
  checkArguments(*dim, *numData, *numQuery, *k, *searchType, *eps, *radius);
  checkDataInDomain(data, *numData, *dim);
  // No C++ exception may reach R: storage is released while unwinding, and the
  // error is reported only once nothing is held any more.
  char failure[R_MESSAGE_SIZE] = "";
  QELbatchEnd end = qel_r::runCaught(
      [&](QELbatchFailure& f) {
        return runQueries(data, query, *dim, *numData, *numQuery, *k, *eps, *searchType,
                          *useBdTree != 0, *radius, nnIndex, nnDist, f);
      },
      failure, "building the tree or searching it");
  if (end == QEL_BATCH_FAILED) qelError(failure, QELerrFatal);
}
