#include "host/get_nn_2set.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "core/error.h"
#include "core/points.h"
#include "search/point_set.h"
#include "tree/bd_tree.h"
#include "tree/kd_tree.h"

namespace {

enum SearchType { STANDARD = 1, PRIORITY = 2, FIXED_RADIUS = 3 };

// Room for any of the argument messages below with their numbers.
const int MESSAGE_SIZE = 160;
// Counts and products must stay below 2^31: the library indexes with 32 bits.
const int64_t MAX_ENTRIES = INT32_MAX;

// Reports a bad argument before the call has allocated anything, so that the
// error exit, which never returns, leaves nothing behind.
void checkArguments(int dim, int numData, int numQuery, int k, int searchType) {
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
  } else if (static_cast<int64_t>(numData) * dim > MAX_ENTRIES ||
             static_cast<int64_t>(numQuery) * dim > MAX_ENTRIES ||
             static_cast<int64_t>(numQuery) * k > MAX_ENTRIES) {
    std::snprintf(msg, sizeof msg,
                  "numData x dim, numQuery x dim and numQuery x k must stay below 2^31 "
                  "(numData %d, numQuery %d, dim %d, k %d)",
                  numData, numQuery, dim, k);
  } else if (searchType == STANDARD && k > numData) {
    qelError("Requesting more near neighbors than data points", QELerrFatal);
  }
  if (msg[0] != '\0') qelError(msg, QELerrFatal);
}

// Everything one call holds; released in the documented order, also when an
// allocation fails half-way.
struct CallStorage {
  QELptArray dataPts = nullptr;
  QELpt queryPt = nullptr;
  std::vector<QELindex> indexBuf;
  std::vector<QELdistance> distBuf;
  std::unique_ptr<QELkd_tree> tree;

  ~CallStorage() {
    qelDeallocPt(queryPt);
    qelDeallocPts(dataPts);
    std::vector<QELindex>().swap(indexBuf);
    std::vector<QELdistance>().swap(distBuf);
    tree.reset();
  }
};

// Coordinate j of row i of a column-major matrix with numRows rows.
inline double entry(const double* matrix, int numRows, int i, int j) {
  return matrix[static_cast<size_t>(j) * numRows + i];
}

// Rows copied a block at a time, column by column within a block: the matrix is
// read in the order it lies in memory, and the block's points stay in cache
// until all their coordinates are in, instead of every column pass sweeping
// the whole array.
const int ROWS_PER_BLOCK = 512;

void copyRows(const double* data, int numData, int dim, QELptArray pts) {
  for (int first = 0; first < numData; first += ROWS_PER_BLOCK) {
    int end = numData - first < ROWS_PER_BLOCK ? numData : first + ROWS_PER_BLOCK;
    for (int j = 0; j < dim; j++) {
      for (int i = first; i < end; i++) pts[i][j] = entry(data, numData, i, j);
    }
  }
}

void runQueries(const double* data, const double* query, int dim, int numData, int numQuery, int k,
                double eps, int searchType, bool useBdTree, double radius, int* nnIndex,
                double* nnDist) {
  CallStorage call;
  call.dataPts = qelAllocPts(numData, dim);
  call.indexBuf.assign(k, QEL_NO_INDEX);
  call.distBuf.assign(k, QEL_DIST_MAX);
  copyRows(data, numData, dim, call.dataPts);
  // Bucket size 1 with the recommended rules: sliding midpoint, simple shrinking.
  if (useBdTree) {
    call.tree.reset(
        new QELbd_tree(call.dataPts, numData, dim, 1, QEL_SPLIT_SUGGEST, QEL_SHRINK_SUGGEST));
  } else {
    call.tree.reset(new QELkd_tree(call.dataPts, numData, dim, 1, QEL_SPLIT_SUGGEST));
  }
  call.queryPt = qelAllocPt(dim, 0.0);
  QELindex* indexBuf = call.indexBuf.data();
  QELdistance* distBuf = call.distBuf.data();
  // The standard and fixed-radius queries are the point-set interface's; the
  // priority query is the tree's own.
  QELpointSet& pointSet = *call.tree;
  for (int i = 0; i < numQuery; i++) {
    for (int j = 0; j < dim; j++) call.queryPt[j] = entry(query, numQuery, i, j);
    switch (searchType) {
      case STANDARD: pointSet.qelkSearch(call.queryPt, k, indexBuf, distBuf, eps); break;
      case PRIORITY: call.tree->qelkPriSearch(call.queryPt, k, indexBuf, distBuf, eps); break;
      case FIXED_RADIUS:
        pointSet.qelkFRSearch(call.queryPt, radius, k, indexBuf, distBuf, eps);
        break;
      default: break;  // no query: the buffers keep "no point" in every place
    }
    int* idxOut = nnIndex + static_cast<size_t>(i) * k;
    double* distOut = nnDist + static_cast<size_t>(i) * k;
    for (int j = 0; j < k; j++) {
      idxOut[j] = indexBuf[j] + 1;
      distOut[j] = distBuf[j];
    }
  }
}

}  // namespace

extern "C" void get_NN_2Set(double* data, double* query, int* dim, int* numData, int* numQuery,
                            int* k, double* eps, int* searchType, int* useBdTree, double* radius,
                            int* nnIndex, double* nnDist) {
  checkArguments(*dim, *numData, *numQuery, *k, *searchType);
  // No C++ exception may reach R: storage is released while unwinding, and the
  // error is reported only once nothing is held any more.
  const char* failure = nullptr;
  try {
    runQueries(data, query, *dim, *numData, *numQuery, *k, *eps, *searchType, *useBdTree != 0,
               *radius, nnIndex, nnDist);
  } catch (const std::bad_alloc&) {
    failure = "Out of memory while building the tree or searching it";
  } catch (...) {
    failure = "Unexpected internal failure while searching";
  }
  if (failure != nullptr) qelError(failure, QELerrFatal);
}
