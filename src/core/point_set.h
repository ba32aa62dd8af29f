// The query interface shared by every searchable point set.
#ifndef VORN_CORE_POINT_SET_H
#define VORN_CORE_POINT_SET_H

#include "core/types.h"

class QELpointSet {
 public:
  virtual ~QELpointSet() {}

  // The k nearest points, ascending; k above the number of points is fatal.
  virtual void qelkSearch(QELpt queryPt, int k, QELindexArray indexOut, QELdistanceArray distOut,
                          double eps = 0.0) = 0;

  // Counts the points within the L1 radius (inclusive) and reports the k closest;
  // either output may be null.
  virtual int qelkFRSearch(QELpt queryPt, QELdistance radius, int k = 0,
                           QELindexArray indexOut = nullptr, QELdistanceArray distOut = nullptr,
                           double eps = 0.0) = 0;

  virtual int theDim() = 0;
  virtual int nPoints() = 0;
  virtual QELptArray thePoints() = 0;
};

#endif
