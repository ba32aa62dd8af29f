// Running sample statistics for callers that measure queries.
#ifndef VORN_IO_SAMP_STAT_H
#define VORN_IO_SAMP_STAT_H

class QELsampStat {
 public:
  int sampleCount;
  double total;
  double totalOfSquares;
  double smallest;
  double largest;

  QELsampStat() { reset(); }
  void reset();
  void operator+=(double x);
  int samples() const { return sampleCount; }
  double mean() const;
  double stdDev() const;  // divisor n - 1
  double min() const { return smallest; }
  double max() const { return largest; }
};

#endif
