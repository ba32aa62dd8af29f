// Distances from a block of points to a group of queries at once, the queries
// side by side in the lanes of the innermost loop (internal to the library).
#ifndef VORN_SEARCH_BRUTE_LANES_H
#define VORN_SEARCH_BRUTE_LANES_H

#include "core/types.h"

namespace qel_search {

// Queries measured side by side: eight independent sums hide the latency of an
// addition and stay in four SSE2 registers, two of AVX2's or one of AVX-512's.
const int LANES = 8;

// Lanes a group of this many queries (1 .. LANES) is measured with: a short
// group pays for the lanes it fills, rounded up to 1, 2, 4 or 8.
inline int widthFor(int queries) { return queries > 4 ? 8 : queries > 2 ? 4 : queries; }

// The loops that measure full groups: those every processor runs, and those
// of the vector extensions a processor may have.
enum class LaneKernel { PORTABLE, AVX2, AVX512 };

// The distances from points first .. first + count - 1 to `width` queries (a
// value of widthFor) whose coordinate j is at lanes[j * width + l] for lane l:
// point p's to lane l at out[p * LANES + l], and in lowest[l] the least of lane
// l that is a number (+inf if none is). Each lane adds its terms in coordinate
// order from 0.0, exactly as qelDist does, so that the lanes, computed side by
// side, give its sums bit for bit. Full groups run with the kernel of
// lanesKernel(), everything else with the portable loops.
void measureLanes(int width, QELptArray points, int first, int count, int dim, const double* lanes,
                  double* out, double* lowest);

// The same with the given kernel for full groups, which lanesKernelRuns must
// allow; the portable kernel runs everywhere.
void measureLanesWith(LaneKernel kernel, int width, QELptArray points, int first, int count,
                      int dim, const double* lanes, double* out, double* lowest);

// Whether this build and this processor can run the kernel (looked up once).
bool lanesKernelRuns(LaneKernel kernel);

// The widest kernel that runs here: the one measureLanes uses.
LaneKernel lanesKernel();

// "portable", "AVX2" or "AVX-512".
const char* laneKernelName(LaneKernel kernel);

}  // namespace qel_search

#endif
