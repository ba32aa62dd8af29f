// Writing a tree's dump at a chosen precision.
#ifndef VORN_IO_DUMP_H
#define VORN_IO_DUMP_H

#include <limits>
#include <ostream>

#include "tree/kd_tree.h"

// Enough significant digits for every double to read back bit for bit.
const int QEL_EXACT_PRECISION = std::numeric_limits<double>::max_digits10;

// Writes the dump that Dump writes, with real values at `precision` significant
// digits (at least 1) instead of 15, and leaves the stream's precision as it
// was. At QEL_EXACT_PRECISION the tree reads back with bit-identical
// coordinates, cuts and bounds.
void qelDumpTree(QELkd_tree& tree, QELbool withPoints, std::ostream& out, int precision);

#endif
