// The copy from R's column-major matrices to the library's row-major points.
#ifndef VORN_HOST_TRANSPOSE_H
#define VORN_HOST_TRANSPOSE_H

// Row i of the n x d column-major matrix x becomes point i of to, which holds
// n points of d coordinates one after the other.
void qelTransposeRows(const double* x, int n, int d, double* to);

#endif
