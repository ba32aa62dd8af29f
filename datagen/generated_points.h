// Generated point sets of the benchmark and the unit tests, reproducible from
// fixed seeds alone on every platform.
#ifndef VORN_DATAGEN_GENERATED_POINTS_H
#define VORN_DATAGEN_GENERATED_POINTS_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Numbers drawn from the raw output of the Mersenne twister, which the
// standard fixes, unlike its distributions: every standard library draws the
// same values from the same seed.
class PortableRandom {
 public:
  explicit PortableRandom(uint32_t seed) : engine_(seed) {}
  // Uniform in [0, 1), at the engine's 32 bits of resolution.
  double uniform() { return static_cast<double>(engine_()) / 4294967296.0; }
  // Uniform in [lo, hi).
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // Uniform integer in [0, m).
  int below(int m) { return static_cast<int>(engine_() % static_cast<uint32_t>(m)); }
  // Standard normal, by Box-Muller.
  double gaussian();

 private:
  std::mt19937 engine_;
};

enum class Layout { ROW_MAJOR, COL_MAJOR };

enum class Distribution { UNIFORM, CLUSTERED, SURFACE };

bool parseDistribution(const std::string& name, Distribution& out);
const char* distributionName(Distribution dist);

// n points of the distribution in d dimensions. Data and queries of one
// distribution and dimension share its shape (cluster centres, surface map) and
// differ only in their random stream (role 0: data, 1: queries). The points are
// written straight into the layout asked for, so that no second copy is held.
std::vector<double> generatePoints(Distribution dist, int n, int d, int role, Layout layout);

// The first n points of a row-major array, column by column (R's matrix layout).
std::vector<double> toColMajor(const std::vector<double>& rowMajor, int n, int d);

#endif
