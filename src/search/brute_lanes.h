// Distances from a block of points to a group of queries at once, the queries
// side by side in the lanes of the innermost loop (internal to the library).
#ifndef VORN_SEARCH_BRUTE_LANES_H
#define VORN_SEARCH_BRUTE_LANES_H

#include "core/types.h"

namespace qel_brute {

// Queries measured side by side: eight independent sums hide the latency of an
// addition and stay in four SSE2 registers, or two of AVX2's.
const int LANES = 8;

// Lanes a group of this many queries (1 .. LANES) is measured with: a short
// group pays for the lanes it fills, rounded up to 1, 2, 4 or 8.
inline int widthFor(int queries) { return queries > 4 ? 8 : queries > 2 ? 4 : queries; }

// The distances from points first .. first + count - 1 to `width` queries (a
// value of widthFor) whose coordinate j is at lanes[j * width + l] for lane l:
// point p's to lane l at out[p * LANES + l], and in lowest[l] the least of lane
// l that is a number (+inf if none is). Each lane adds its terms in coordinate
// order from 0.0, exactly as qelDist does, so that the lanes, computed side by
// side, give its sums bit for bit. Full groups run with AVX2 where the
// processor has it (looked up once), everything else with the portable loops.
void measureLanes(int width, QELptArray points, int first, int count, int dim, const double* lanes,
                  double* out, double* lowest);

// The same with the loops every processor runs, whatever measureLanes chose.
void measureLanesPortable(int width, QELptArray points, int first, int count, int dim,
                          const double* lanes, double* out, double* lowest);

// Whether measureLanes runs full groups with AVX2 on this processor.
bool lanesUseAvx2();

}  // namespace qel_brute

#endif
