// The batch entry that R calls through .C: every argument is a vector's address.
#ifndef VORN_HOST_GET_NN_2SET_H
#define VORN_HOST_GET_NN_2SET_H

extern "C" {

// data and query are column-major (numData x dim, numQuery x dim); nnIndex and
// nnDist receive numQuery x k results, query-major, indices 1-based (0: no point).
// searchType: 1 standard, 2 priority, 3 fixed-radius; useBdTree != 0: bd-tree.
void get_NN_2Set(double* data, double* query, int* dim, int* numData, int* numQuery, int* k,
                 double* eps, int* searchType, int* useBdTree, double* radius, int* nnIndex,
                 double* nnDist);
}

#endif
