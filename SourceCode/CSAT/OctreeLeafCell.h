#pragma once
// What one leaf box of the gamma-space octree needs to test points against
// the simplices of the ACSP_SIMPLEXES list: the coordinates of its 2^d
// corners, their indices on the corner grid of CSP_SimplexTable, and one
// barycentric matrix per simplex.
//
// Corner i of the box has coordinate k = lower[k] + digit k of i times the
// edge (the numbering of Octree::childBits).  The barycentric matrix of a
// simplex with corners s[0..d] is B = (M^T)^-1, M the (d + 1) x (d + 1)
// matrix whose row m is (corners[s[m]], 1); B is stored row-major, so that
//     lambda_m = B[m][d] + sum_k B[m][k] x_k
// gives the weights of the point x (sum lambda_m = 1, sum lambda_m
// corner_m = x).
//
// A leaf cell is built once, then only read: once it is in the store any
// number of threads may read it together.

#include <vector>

struct OctreeLeafCell {
    // d; edge 0 until built; 2^d rows of d zeros as corner grid indices; no
    // matrices or corners.
    explicit OctreeLeafCell(int d);

    int dim = 0;
    double edge = 0.0;
    // Grid index of every corner (2^d rows of d), equal for corners that
    // neighbouring leaves share.
    std::vector<std::vector<int>> cornerGrid;
    // One row-major (d + 1)^2 matrix per simplex, in list order.
    std::vector<std::vector<double>> matrices;
    // Coordinates of the corners (2^d rows of d).
    std::vector<std::vector<double>> corners;

    // Fills `matrices` from `corners` for every simplex of the list.  A
    // singular simplex is reported by the dense inverse (its matrix file and
    // message) and ends the run with exit code 1.
    void buildSimplexMatrices(const std::vector<std::vector<int>>& simplices);
};
