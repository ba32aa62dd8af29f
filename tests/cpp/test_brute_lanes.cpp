// The brute-force lane kernel chosen for this processor gives, bit for bit,
// the distances of the portable one and of qelDist.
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

// The kernel chosen for this processor gives the portable kernel's distances
// and least distances bit for bit, and both give qelDist's, over every width,
// counts around the points the AVX2 kernel takes at once, and odd dimensions.
TEST(BruteLanes, DispatchedKernelGivesThePortableDistancesBitForBit) {
  if (!qel_brute::lanesUseAvx2()) {
    GTEST_SKIP() << "this processor has no AVX2: the dispatched kernel is the portable one";
  }
  std::mt19937 random(2024);
  const int numAwkward = sizeof AWKWARD / sizeof AWKWARD[0];
  auto pick = [&] { return AWKWARD[random() % numAwkward]; };
  const int first = 2;  // the block starts inside the array
  for (int dim : {1, 2, 3, 5, 7, 16, 17}) {
    for (int count : {1, 3, 4, 5, 8, 9, 31}) {
      for (int width : {8, 4, 2, 1}) {
        SCOPED_TRACE(::testing::Message()
                     << "dim " << dim << " count " << count << " width " << width);
        Points pts(first + count, dim);
        for (int i = 0; i < pts.n(); i++) {
          for (int j = 0; j < dim; j++) pts[i][j] = pick();
        }
        Points queries(width, dim);
        std::vector<double> lanes(static_cast<size_t>(dim) * width);
        for (int l = 0; l < width; l++) {
          for (int j = 0; j < dim; j++) lanes[j * width + l] = queries[l][j] = pick();
        }
        std::vector<double> out(static_cast<size_t>(count) * qel_brute::LANES, -7.0);
        std::vector<double> portable(out);
        double lowest[qel_brute::LANES];
        double portableLowest[qel_brute::LANES];
        qel_brute::measureLanes(width, pts.pa(), first, count, dim, lanes.data(), out.data(),
                                lowest);
        qel_brute::measureLanesPortable(width, pts.pa(), first, count, dim, lanes.data(),
                                        portable.data(), portableLowest);
        for (int l = 0; l < width; l++) {
          EXPECT_EQ(bitsOf(lowest[l]), bitsOf(portableLowest[l])) << "lane " << l;
          for (int p = 0; p < count; p++) {
            double d = out[p * qel_brute::LANES + l];
            EXPECT_EQ(bitsOf(d), bitsOf(portable[p * qel_brute::LANES + l])) << "lane " << l;
            EXPECT_EQ(bitsOf(d), bitsOf(qelDist(dim, pts[first + p], queries[l])))
                << "lane " << l << " point " << p;
          }
        }
      }
    }
  }
}

}  // namespace
