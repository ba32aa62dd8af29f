// Basic vocabulary of VORN: points, indices, L1 distances and their sentinels.
#ifndef VORN_CORE_TYPES_H
#define VORN_CORE_TYPES_H

#include <cfloat>
#include <cstddef>
#include <cstdint>

typedef double QELcoord;
typedef QELcoord* QELpt;    // dim contiguous coordinates; dim travels separately
typedef QELpt* QELptArray;  // one entry per point
typedef int32_t QELindex;   // position of a point in a QELptArray
typedef QELindex* QELindexArray;
typedef double QELdistance;  // an L1 distance: a plain sum of |differences|
typedef QELdistance* QELdistanceArray;

enum QELbool { QELfalse = 0, QELtrue = 1 };

enum QELerr { QELerrWarning = 0, QELerrFatal = 1 };

// "No distance yet": finite on purpose, so products with error factors stay comparable.
const QELdistance QEL_DIST_MAX = DBL_MAX;
// "No point": fills a result place together with QEL_DIST_MAX.
const QELindex QEL_NO_INDEX = -1;

#endif
