#include "datagen/generated_points.h"

#include <cmath>

namespace {

// Tight clusters: twenty centres in the unit cube, a spread of 1% of its side.
const int NUM_CLUSTERS = 20;
const double CLUSTER_SIGMA = 0.01;
// Points lie within this noise of a smooth 2-D surface through the unit cube.
const double SURFACE_NOISE = 0.001;
const double PI = 3.14159265358979323846;

// The engine takes 32 bits of seed: the high half is folded into the low one,
// so that every bit of n still tells the sizes apart.
uint32_t seedOf(Distribution dist, int n, int d, int role) {
  uint64_t seed = 0x9E3779B97F4A7C15ULL * (static_cast<uint64_t>(dist) + 1) ^
                  (static_cast<uint64_t>(n) << 20) ^ (static_cast<uint64_t>(d) << 8) ^
                  static_cast<uint64_t>(role);
  return static_cast<uint32_t>(seed ^ (seed >> 32));
}

// The shape of a distribution in d dimensions: the same for data and queries.
struct Shape {
  std::vector<double> centres;              // NUM_CLUSTERS x d
  std::vector<double> freqU, freqV, phase;  // one surface map per coordinate
};

Shape shapeOf(Distribution dist, int d) {
  Shape s;
  PortableRandom src(seedOf(dist, 0, d, 99));
  if (dist == Distribution::CLUSTERED) {
    s.centres.resize(static_cast<size_t>(NUM_CLUSTERS) * d);
    for (double& c : s.centres) c = src.uniform();
  } else if (dist == Distribution::SURFACE) {
    for (int j = 0; j < d; j++) {
      s.freqU.push_back(0.5 + 1.5 * src.uniform());
      s.freqV.push_back(0.5 + 1.5 * src.uniform());
      s.phase.push_back(2.0 * PI * src.uniform());
    }
  }
  return s;
}

void drawPoint(Distribution dist, const Shape& shape, int d, PortableRandom& src, double* out) {
  switch (dist) {
    case Distribution::UNIFORM:
      for (int j = 0; j < d; j++) out[j] = src.uniform();
      break;
    case Distribution::CLUSTERED: {
      const double* c = &shape.centres[static_cast<size_t>(src.below(NUM_CLUSTERS)) * d];
      for (int j = 0; j < d; j++) out[j] = c[j] + CLUSTER_SIGMA * src.gaussian();
      break;
    }
    case Distribution::SURFACE: {
      double u = src.uniform();
      double v = src.uniform();
      for (int j = 0; j < d; j++) {
        double x =
            0.5 + 0.5 * std::sin(PI * (shape.freqU[j] * u + shape.freqV[j] * v) + shape.phase[j]);
        out[j] = x + SURFACE_NOISE * src.gaussian();
      }
      break;
    }
  }
}

}  // namespace

double PortableRandom::gaussian() {
  // 1 - u keeps the logarithm's argument positive.
  double u = 1.0 - uniform();
  double v = uniform();
  return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * PI * v);
}

bool parseDistribution(const std::string& name, Distribution& out) {
  if (name == "uniform")
    out = Distribution::UNIFORM;
  else if (name == "clustered")
    out = Distribution::CLUSTERED;
  else if (name == "surface")
    out = Distribution::SURFACE;
  else
    return false;
  return true;
}

const char* distributionName(Distribution dist) {
  switch (dist) {
    case Distribution::UNIFORM: return "uniform";
    case Distribution::CLUSTERED: return "clustered";
    case Distribution::SURFACE: return "surface";
  }
  return "?";
}

std::vector<double> generatePoints(Distribution dist, int n, int d, int role, Layout layout) {
  Shape shape = shapeOf(dist, d);
  PortableRandom src(seedOf(dist, n, d, role));
  std::vector<double> pts(static_cast<size_t>(n) * d);
  std::vector<double> one(d);
  for (int i = 0; i < n; i++) {
    drawPoint(dist, shape, d, src, one.data());
    for (int j = 0; j < d; j++) {
      size_t at = layout == Layout::ROW_MAJOR ? static_cast<size_t>(i) * d + j
                                              : static_cast<size_t>(j) * n + i;
      pts[at] = one[j];
    }
  }
  return pts;
}

std::vector<double> toColMajor(const std::vector<double>& rowMajor, int n, int d) {
  std::vector<double> col(static_cast<size_t>(n) * d);
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < d; j++) {
      col[static_cast<size_t>(j) * n + i] = rowMajor[static_cast<size_t>(i) * d + j];
    }
  }
  return col;
}
