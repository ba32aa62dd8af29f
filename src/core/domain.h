// The coordinates VORN answers for exactly, and the point sets it accepts.
#ifndef VORN_CORE_DOMAIN_H
#define VORN_CORE_DOMAIN_H

#include <cmath>

#include "core/types.h"

// Every coordinate of a data or query point lies within [-QEL_COORD_LIMIT,
// QEL_COORD_LIMIT]. Inside, a cell's side is at most 2e300 and an L1 distance
// over d coordinates at most d * 2e300, which stays below the largest double
// (about 1.8e308) for any d below 8.9e7: no side, cut or distance overflows.
const double QEL_COORD_LIMIT = 1e300;

// False for NaN as well.
inline bool qelCoordInDomain(double x) { return std::fabs(x) <= QEL_COORD_LIMIT; }

// The first of the dim coordinates at p outside the domain, or -1.
int qelFirstOutsideDomain(const double* p, int dim);

// Refuses through qelError, at the fatal level, a number of points or a
// dimension that no point set can have: a negative one, or a dimension below 1
// for points.
void qelCheckShape(int n, int dim);

// Refuses as qelCheckShape does, then a null point array for points, then the
// first coordinate outside the domain (qelReportOutsideDomain). Looks at every
// coordinate: the constructors call it before they allocate anything.
void qelCheckPointSet(QELptArray pa, int n, int dim);

// Reports through qelError, at the fatal level, that coordinate coord of the
// point numbered point (both counted from 0), a "point" or a "query" as what
// says, is value, outside the domain.
void qelReportOutsideDomain(int point, int coord, double value, const char* what = "point");

#endif
