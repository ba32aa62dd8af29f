// The coordinates VORN answers for exactly.
#ifndef VORN_CORE_DOMAIN_H
#define VORN_CORE_DOMAIN_H

#include <cmath>

// Every coordinate of a data or query point lies within [-QEL_COORD_LIMIT,
// QEL_COORD_LIMIT]. Inside, a cell's side is at most 2e300 and an L1 distance
// over d coordinates at most d * 2e300, which stays below the largest double
// (about 1.8e308) for any d below 8.9e7: no side, cut or distance overflows.
const double QEL_COORD_LIMIT = 1e300;

// False for NaN as well.
inline bool qelCoordInDomain(double x) { return std::fabs(x) <= QEL_COORD_LIMIT; }

#endif
