// Exact answers by measuring every point: the reference the trees are held to.
#ifndef VORN_SEARCH_BRUTE_FORCE_H
#define VORN_SEARCH_BRUTE_FORCE_H

#include "core/point_set.h"

class QELbruteForce : public QELpointSet {
 public:
  int dim;
  int numPoints;
  QELptArray points;  // the caller's; never copied or freed

  // Refuses what qelCheckPointSet refuses.
  QELbruteForce(QELptArray pa, int n, int dd);
  ~QELbruteForce() override {}

  void qelkSearch(QELpt queryPt, int k, QELindexArray indexOut, QELdistanceArray distOut,
                  double eps = 0.0) override;
  int qelkFRSearch(QELpt queryPt, QELdistance radius, int k = 0, QELindexArray indexOut = nullptr,
                   QELdistanceArray distOut = nullptr, double eps = 0.0) override;

  int theDim() override { return dim; }
  int nPoints() override { return numPoints; }
  QELptArray thePoints() override { return points; }
};

#endif
