#pragma once
// Phase fractions of n phases from K-values and the overall composition by
// nested bisection inside the negative-flash window: the region where every
// reference-phase mole fraction stays positive, so that fractions may leave
// [0, 1].  Serves the multiphase Rachford-Rice solver of the flash and the
// negative flash; each names its own stopping rule.
//
// m = n - 1 unknowns beta_0 .. beta_{m-1}; beta_c belongs to the (c+1)-th
// listed phase, the reference phase takes 1 - sum beta.  K[c nc + i] is the
// K-value of component i in listed phase c+1 over the reference phase.
//   t_i(beta) = 1 + sum_c beta_c (K_c,i - 1)   (|t_i| < 1e-32 taken as +1e-32)
//   F_c(beta) = sum_i (1 - K_c,i) z_i / t_i    (increasing in beta_c)
// The window is t_i > 0 for every i; the solution has F_c = 0 for every c.
//
// Vertices: every combination S of d = 1 .. m components, in increasing d
// and lexicographic order, defines the point where t_i = 0 for i in S:
// beta_0 .. beta_{d-1} = inverse(M_S) e, M_S[r][c] = K_c,S_r - 1,
// e_r = -1 - sum_{c >= d} (K_c,S_r - 1) beta_c (the outer fractions held).
// A vertex is feasible when t_i > 0 for every component outside S.  Level
// L (0 .. m-1) owns beta_L; on entry it spans its bounds over the feasible
// vertices of size L + 1, then bisects beta_L, solving the inner levels
// afresh at each trial value, with F_L < 0 taken at the lower end until the
// lower end has moved.
//
// Failures are results, never an exit: a singular subset matrix (its
// largest remaining pivot g has g + 1 == 1), a level without a feasible
// vertex, and under the Rachford-Rice rule a level that does not settle.
//
// All storage is sized by the constructor for up to maxPhases phases; the
// subset list of fewer phases is a prefix of it.  One object per solver,
// used by one thread.

#include <vector>

enum PhaseFractionWindowResult : int {
    kWindowSolved = 0,
    // A subset matrix could not be inverted.
    kWindowSingularSubset = -1,
    // Every vertex of a level lies outside the window: it has no bounds.
    kWindowNoFeasibleVertex = -2,
    // Rachford-Rice rule: a level did not settle within the step limit, or
    // its residual is NaN.
    kWindowNotSettled = -3,
};

enum class WindowStoppingRule {
    // Bisect while high - low > tolerance and fewer than the step limit
    // have been made; the fractions of the last evaluation stand.  A window
    // already no wider than the tolerance keeps its last vertex.
    AbsoluteWidth,
    // After every step: settled when |1 - low/high| <= tolerance (relative
    // to the larger end that is not tiny) and |F| < 1e-4 at the trial value;
    // not settled after the step limit.
    RelativeWidthAndResidual,
};

class PhaseFractionWindow {
public:
    PhaseFractionWindow(int nc, int maxPhases);

    // Sum over d = 1 .. np - 1 of C(nc, d), saturating above a million.
    static long long subsetCount(int nc, int np);

    // F_c at the given fractions (m = np - 1 of them).
    static double levelResidual(int c, int nc, int np, const double* K, const double* z, const double* fractions);

    // In-place inversion of the row-major n x n matrix by Gauss-Jordan
    // elimination with complete pivoting (pivots: 2n ints); false at the
    // first pivot g with g + 1 == 1 (nothing reported).
    static bool invertSubsetMatrix(int n, double* a, int* pivots);

    // The subset list of n phases and the inverse of every subset matrix
    // for K.  kWindowSingularSubset at the first singular matrix (the later
    // inverses are then not formed).
    int prepareWindowVertices(int n, const double* K);

    // Solves levels `level` down to 0 in place for the K of the last
    // prepareWindowVertices; fractions() holds the result.  Level -1
    // returns at once.
    int solveNestedPhaseFractions(const double* z, int level, double tolerance, int iterationLimit,
                                  WindowStoppingRule rule);

    // beta of the last solve (m entries) and its (low, high) pair per level.
    std::vector<double>& fractions() { return fractions_; }
    const std::vector<double>& bounds() const { return bounds_; }
    int subsetArrayLength() const { return listLength_; }
    const std::vector<int>& subsets() const { return subsets_; }

private:
    // Count pass (fill = false) or fill pass of the combinations of `size`
    // components starting at component `first`.
    void enumerateComponentSubsets(int first, int depth, int size, bool fill);
    bool collectVertexBounds(int level);
    bool evaluateVertex(const int* subset, int d, const double* inverse, bool first);
    int bisectLevel(int level);

    int nc_;
    int maxPhases_;
    int n_ = 0;  // phases of the current problem
    int m_ = 0;  // n_ - 1
    int listLength_ = 0;
    int filledFor_ = -1;  // phase count the subset list was filled for
    std::vector<int> subsets_;
    std::vector<int> subsetBuffer_;
    std::vector<double> inverses_;
    std::vector<double> matrixWork_;
    std::vector<int> pivotWork_;
    std::vector<double> vertexRhs_;
    std::vector<double> bounds_;
    std::vector<double> fractions_;
    // The problem of the current solve.
    const double* K_ = nullptr;
    const double* z_ = nullptr;
    double tol_ = 0.0;
    int limit_ = 0;
    WindowStoppingRule rule_ = WindowStoppingRule::AbsoluteWidth;
};
