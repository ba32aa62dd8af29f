// Writes one of the benchmark's generated point sets as raw doubles, so that
// the R package and scipy read the very same points:
//
//   gen DIST N D ROLE row|col FILE
//
// ROLE 0 is data, 1 queries (see generatePoints); "col" is R's matrix layout.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "datagen/generated_points.h"

int main(int argc, char** argv) {
  Distribution dist;
  if (argc != 7 || !parseDistribution(argv[1], dist)) {
    std::fprintf(stderr, "usage: gen uniform|clustered|surface N D ROLE row|col FILE\n");
    return 2;
  }
  int n = static_cast<int>(std::atof(argv[2]));
  int d = std::atoi(argv[3]);
  Layout layout = std::string(argv[5]) == "col" ? Layout::COL_MAJOR : Layout::ROW_MAJOR;
  std::vector<double> pts = generatePoints(dist, n, d, std::atoi(argv[4]), layout);
  std::FILE* out = std::fopen(argv[6], "wb");
  if (out == nullptr || std::fwrite(pts.data(), sizeof(double), pts.size(), out) != pts.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "gen: cannot write %s\n", argv[6]);
    return 1;
  }
  return 0;
}
