// Generated point sets of the benchmark: reproducible from fixed seeds alone.
#ifndef VORN_BENCH_DATA_H
#define VORN_BENCH_DATA_H

#include <cstdint>
#include <string>
#include <vector>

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
