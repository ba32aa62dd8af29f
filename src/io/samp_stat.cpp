/*
 * Keeps running sums and extremes, so the mean and deviation need no stored samples.
 */
#include "io/samp_stat.h"

#include <cfloat>
#include <cmath>

void QELsampStat::reset() {
  sampleCount = 0;
  total = 0;
  totalOfSquares = 0;
  // Starts reversed, so the first ordinary sample sets both extremes.
  smallest = DBL_MAX;
  largest = -DBL_MAX;
}

void QELsampStat::operator+=(double x) {
  sampleCount++;
  total += x;
  totalOfSquares += x * x;
  if (x < smallest) smallest = x;
  if (x > largest) largest = x;
}

double QELsampStat::mean() const { return total / static_cast<double>(sampleCount); }

double QELsampStat::stdDev() const {
  // Samples 1 and 3 give (10 - 16 / 2) / 1 = 2, root about 1.41.
  return std::sqrt((totalOfSquares - total * total / sampleCount) / (sampleCount - 1));
}
