// Size, shape and cell quality of a tree.
#ifndef VORN_IO_STATS_H
#define VORN_IO_STATS_H

class QELkdStats {
 public:
  int dim = 0;
  int numPoints = 0;
  int bucketSize = 0;
  int numLeaves = 0;         // leaf references, each reference to KD_TRIVIAL included
  int numTrivialLeaves = 0;  // references to KD_TRIVIAL
  int numSplits = 0;
  int numShrinks = 0;
  int maxDepth = 0;     // 0 for a single leaf
  float aspectSum = 0;  // capped aspect ratios of the leaf cells
  float aspectMean = 0;

  void clear(int d = 0, int n = 0, int bs = 0);
  // Adds a subtree's counts; dim, numPoints, bucketSize and aspectMean stay.
  void merge(const QELkdStats& st);
};

#endif
