#pragma once
// Nested-factorisation pressure stage of the CPR preconditioner on the CPU
// (first-stage kind 3, linear solver GMRES_CPRNF).
//
// setupFromA lays the pressure matrix out as a NestedMatrix (the structure
// built by the first call, or the first call after requestNewStructure)
// and factorises it: every line's tridiagonal block, its diagonal
// corrected colour by colour by the row sums of the couplings to the
// previous colour with relaxation 0.9.  In block form, with T_c the line
// blocks of colour c (outside entries lumped into the diagonal with 0.7)
// and L_c, U_c its couplings to colours c - 1 and c + 1,
//   T~_0 = T_0,  T~_c = T_c - diag(L_c T~_{c-1}^-1 (0.9 U_{c-1} 1)),
// and the preconditioner is M = (T~ + L) T~^-1 (T~ + U); solveAllColors
// applies M^-1 by a forward sweep over the colours and a backward one.
// Under the wrapping colourings (methods 0-2) the couplings between the
// first and the last colour are left out of M (the product keeps them).
//
// solve(rhs, x) scatters rhs (cell order) into nested order, runs
// BiCGSTAB from zero to the relative residual 0.2 within 48 iterations
// preconditioned by solveAllColors, gathers the result into x (resized to
// n unless it is a view) and adds the iterations to nfIterations (48 when
// it stopped at the limit or broke down).  Before any set-up it returns
// zeros.
//
// Timers "  NF setup" and "  NF solve"; the copy times of the matrix and of
// the vectors are kept apart.  The destructor prints "Total NF iterations
// = %d", "Total RHS/solution vector copy time = %.4fs" and "Total nested
// matrix copy time = %.4fs" to standard output.
//
// Memory: the structure, the factors, the local vectors and BiCGSTAB's work
// vectors are sized by the set-up that builds the structure; later set-ups
// and solves allocate nothing.  factorize and solveAllColors each run as
// one parallel region with one barrier per colour (lines of a colour are
// shared out statically); they use the factor object's `pivot` as scratch,
// so one caller at a time.

#include <cstdint>
#include <vector>

#include "Common/MVVector.h"
#include "LinearSolvers/NestedMatrix.h"
#include "LinearSolvers/Preconditioner.h"
#include "LinearSolvers/PressureBiCGSTAB.h"
#include "LinearSolvers/SolverTimer.h"

class NestedFactorization {
public:
    // Factors of the matrix's current values (see the header comment).
    void factorize();

    Timer matrixCopyTicks;
    // Per own position of domain 0: scratch (pivots of the colour being
    // factorised, the row sums of the factorisation and the line vectors of
    // the backward sweep), 1 / pivot and inversePivot times the upper
    // coupling.
    std::vector<double> pivot;
    std::vector<double> inversePivot;
    std::vector<double> upperFactor;
    int nColors = 4;
    const int* colorOffsets = nullptr;
    int nz = 1;
    NestedMatrix matrix;
};

// out = M^-1 in for local vectors of M's own positions (in is unchanged).
void solveAllColors(NestedFactorization& M, double* out, const double* in);

class MPNFPre : public Preconditioner {
public:
    // n active cells of the nx x ny x nz grid; activeCellIndex (nx ny nz
    // entries, I + nx J + nx ny k) is copied.  An index that does not
    // number the n cells once each is an internal error (exit -1).
    MPNFPre(int n, int nx, int ny, int nz, const int* activeCellIndex);
    ~MPNFPre() override;
    MPNFPre(const MPNFPre&) = delete;
    MPNFPre& operator=(const MPNFPre&) = delete;

    // 1 when this call built the structure, else 0.  A matrix whose row or
    // nonzero count differs from the structure's is an internal error.
    int setupFromA(CompRowMatrix& A) override;
    void solve(const MV_Vector_double& rhs, MV_Vector_double& x) override;
    // The next set-up builds the structure anew (the pressure matrix's
    // pattern has changed).
    void requestNewStructure() { factorization.matrix.needsStructure = true; }

    int n;
    int nfIterations = 0;
    SolverTimer setupTicks;
    SolverTimer solveTicks;
    Timer vectorCopyTicks;
    NestedFactorization factorization;
    MV_Vector_double xLocal;
    MV_Vector_double bLocal;
    BiCGSTABWorkspace work;

    static constexpr int kColors = 4;
    static constexpr double kTolerance = 0.2;
    static constexpr int kIterationLimit = 48;

private:
    std::vector<int> activeCells_;
};
