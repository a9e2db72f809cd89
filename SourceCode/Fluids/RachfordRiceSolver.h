#pragma once
// Phase fractions of three or more phases from K-values and the overall
// composition: the multiphase Rachford-Rice equations, solved by nested
// bisection inside bounds taken from the vertices of the region where every
// reference-phase composition stays positive (the negative-flash window:
// fractions may leave [0, 1]).
//
// np phases, phaseOrder[0] the reference phase, m = np - 1 further phases.
// K[c nc + i] (K_c,i) is the K-value of component i in phase phaseOrder[c+1]
// over the reference phase.  Unknowns nu_0 .. nu_{m-1}; the reference
// fraction is 1 - sum nu_c.  With
//   t_i(nu) = 1 + sum_c nu_c (K_c,i - 1)   (|t_i| < 1e-32 taken as +1e-32)
//   g_c(nu) = sum_i (1 - K_c,i) z_i / t_i
// the solution has g_c = 0 for every c.
//
// Bounds: every subset S of d = 1 .. m components defines the vertex where
// t_i = 0 for i in S (nu_0 .. nu_{d-1} from the inverse of
// D[r][c] = K_c,S_r - 1, the outer fractions held); the feasible vertices
// (t_i > 0 for every other component) span the bounds of the inner levels.
// Level k bisects nu_k, solving the inner levels afresh at each trial value.
//
// Size limit: the subset list holds sum_{d=1..m} C(nc, d) entries, at most
// 102 (three phases: nc <= 13; four phases: nc <= 8).  The constructor
// refuses larger counts with exit code 1, so nothing is refused inside a
// cell loop.  All storage is sized in the constructor.
// One solver per flash workspace, used by one thread.

#include <vector>

class RachfordRiceSolver {
public:
    // Refuses (fatal, exit code 1) counts whose subset list exceeds the limit.
    RachfordRiceSolver(int np, int nc);

    // Number of subsets for nc components and np phases, and whether the
    // solver serves those counts.
    static long long subsetCount(int nc, int np);
    static bool servesCounts(int nc, int np);

    // Fractions into nu (np entries by phase: nu[phaseOrder[c+1]] = nu_c,
    // nu[phaseOrder[0]] = 1 - sum).  False when a subset matrix is singular,
    // a level does not converge within the step limit, or its residual is
    // NaN; also for counts other than those of the constructor.
    bool solve(int np, const int* phaseOrder, int nc, const double* K, const double* z, double* nu, double tol);

    // g_c at the given fractions.
    static double levelResidual(int c, int nc, int np, const double* K, const double* z, const double* fractions);

    // In-place Gauss-Jordan inversion of the n x n matrix (row stride
    // `stride`) with complete pivoting; pivots needs 2n ints.  False (after
    // "Matrix D can't be inversed ----" on standard output) when the largest
    // remaining entry g has g + 1 == 1.
    static bool invertGaussJordan(int n, double* a, int stride, int* pivots);

    // Bisection step limit of each level, and the subset-list limit.
    static constexpr int kLimit = 100;
    static constexpr int kMaxSubsets = kLimit + 2;

    // Bounds of the last solve: (lower, upper) per level.
    const std::vector<double>& bounds() const { return bounds_; }

private:
    bool getNuBounds(int np, int nc, const double* K);
    void enumerateSubsets(int first, int depth, int size, int nc, bool fill);
    void collectVertexBounds(int level);
    void evaluateVertex(const int* subset, int d, const double* inverse, bool& first);
    bool bisectLevel(int level);

    int np_, nc_, m_;
    std::vector<double> vertexRhs_;
    std::vector<double> inverses_;
    std::vector<int> subsets_;
    int listCounter_ = 0;
    std::vector<int> subsetBuffer_;
    std::vector<double> matrixWork_;
    std::vector<int> pivotWork_;
    std::vector<double> bounds_;
    std::vector<double> fractions_;
    // The problem of the current solve.
    const double* K_ = nullptr;
    const double* z_ = nullptr;
    double tol_ = 0.0;
};
