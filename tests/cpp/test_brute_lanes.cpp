// Every brute-force lane kernel this processor runs, and the one chosen for it,
// gives, bit for bit, the distances of the portable kernel and of qelDist.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "search/brute_lanes.h"
#include "tree_fixtures.h"
#include "vorn.h"

using namespace tree_fixtures;

namespace {

// Coordinates where a sum can go wrong: signed zeros, the extremes of the
// doubles, subnormals, infinities (whose differences overflow or are NaN) and
// values whose sums round.
const double AWKWARD[] = {0.0,
                          -0.0,
                          1.0,
                          -2.25,
                          1.0 / 3.0,
                          1e16,
                          1.0 + std::numeric_limits<double>::epsilon(),
                          1e308,
                          -std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::min(),
                          -std::numeric_limits<double>::denorm_min(),
                          3 * std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};

uint64_t bitsOf(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// Every vector kernel this processor runs, and the one measureLanes chose,
// gives the portable kernel's distances and least distances bit for bit, and
// all give qelDist's, over every width, counts around the points each kernel
// takes at once, and every dimension up to two groups of eight and one more.
TEST(BruteLanes, VectorKernelsGiveThePortableDistancesBitForBit) {
  using qel_search::LaneKernel;
  using qel_search::LANES;
  std::vector<LaneKernel> kernels;
  for (LaneKernel kernel : {LaneKernel::AVX2, LaneKernel::AVX512}) {
    if (qel_search::lanesKernelRuns(kernel)) kernels.push_back(kernel);
  }
  if (kernels.empty()) {
    GTEST_SKIP() << "this processor has no vector kernel: every group runs the portable one";
  }
  EXPECT_EQ(qel_search::lanesKernel(), kernels.back());  // the widest one is chosen
  std::mt19937 random(2024);
  const int numAwkward = sizeof AWKWARD / sizeof AWKWARD[0];
  auto pick = [&] { return AWKWARD[random() % numAwkward]; };
  const int first = 2;  // the block starts inside the array
  for (int dim = 1; dim <= 17; dim++) {
    for (int count : {1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 31}) {
      for (int width : {8, 4, 2, 1}) {
        Points pts(first + count, dim);
        for (int i = 0; i < pts.n(); i++) {
          for (int j = 0; j < dim; j++) pts[i][j] = pick();
        }
        Points queries(width, dim);
        std::vector<double> lanes(static_cast<size_t>(dim) * width);
        for (int l = 0; l < width; l++) {
          for (int j = 0; j < dim; j++) lanes[j * width + l] = queries[l][j] = pick();
        }
        std::vector<double> portable(static_cast<size_t>(count) * LANES, -7.0);
        double portableLowest[LANES];
        qel_search::measureLanesWith(LaneKernel::PORTABLE, width, pts.pa(), first, count, dim,
                                     lanes.data(), portable.data(), portableLowest);
        for (int l = 0; l < width; l++) {
          for (int p = 0; p < count; p++) {
            EXPECT_EQ(bitsOf(portable[p * LANES + l]),
                      bitsOf(qelDist(dim, pts[first + p], queries[l])))
                << "dim " << dim << " count " << count << " width " << width << " lane " << l
                << " point " << p;
          }
        }
        for (int kernel = 0; kernel <= static_cast<int>(kernels.size()); kernel++) {
          bool dispatched = kernel == static_cast<int>(kernels.size());
          SCOPED_TRACE(
              ::testing::Message()
              << (dispatched ? "measureLanes" : qel_search::laneKernelName(kernels[kernel]))
              << " dim " << dim << " count " << count << " width " << width);
          std::vector<double> out(portable.size(), -7.0);
          double lowest[LANES];
          if (dispatched) {
            qel_search::measureLanes(width, pts.pa(), first, count, dim, lanes.data(), out.data(),
                                     lowest);
          } else {
            qel_search::measureLanesWith(kernels[kernel], width, pts.pa(), first, count, dim,
                                         lanes.data(), out.data(), lowest);
          }
          for (int l = 0; l < width; l++) {
            EXPECT_EQ(bitsOf(lowest[l]), bitsOf(portableLowest[l])) << "lane " << l;
            for (int p = 0; p < count; p++) {
              EXPECT_EQ(bitsOf(out[p * LANES + l]), bitsOf(portable[p * LANES + l]))
                  << "lane " << l << " point " << p;
            }
          }
        }
      }
    }
  }
}

}  // namespace
