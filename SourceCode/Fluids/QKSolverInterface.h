#pragma once
// The dense linear step of the flash Newton loops.
//
// A caller writes its n residual equations as ADscalar values whose
// derivatives are taken with respect to its unknowns 0 .. n-1; `solve`
// copies them into a dense row-major Jacobian (entry (r, c) at r n + c) and
// a residual, eliminates without row or column exchanges and returns the
// Newton step s: the caller applies u <- u - s[u].
//
// Every pivot, the last one included, must be finite and at least 1e-64 in
// magnitude (a NaN pivot fails that test), and the step must come out
// finite: otherwise `solve` logs "Linear Solver FAILED... a zero pivot",
// returns false and leaves the step untouched, so that no non-finite step
// is ever handed back as a success.
//
// The two arrays are allocated once by the constructor and rebuilt by every
// solve; one object serves one thread.

#include <vector>

#include "ovrix/AD.h"

// Results of solveDenseSystem.
enum DenseSolveResult : int {
    kDenseSolved = 0,
    // A pivot below 1e-64 in magnitude, not finite, or a non-finite step.
    kDenseZeroPivot = 1,
};

// Smallest magnitude a pivot of the unpivoted elimination may have.
constexpr double kDensePivotThreshold = 1e-64;

// Unpivoted Gaussian elimination of the row-major n x n `jacobian` with
// right-hand side `residual`, both overwritten; the solution goes to
// `solution` only when every pivot passed and every entry is finite.
int solveDenseSystem(double* jacobian, double* residual, double* solution, int n);

// Writes the derivative blocks of one equation into its Jacobian row of n
// columns: block b fills columns 4b .. 4b+3, cut at column n; blocks at or
// beyond column n are ignored.  Columns no block names are not touched.
void copyDerivativeRow(const ovrix::ADderivatives& blocks, double* row, int n);

class QKSolverInterface {
public:
    explicit QKSolverInterface(int n);
    QKSolverInterface(const QKSolverInterface&) = delete;
    QKSolverInterface& operator=(const QKSolverInterface&) = delete;

    // Newton step of the mN equations `inProblem` into `solution` (mN
    // doubles).  True when the step was computed; false on a failed pivot
    // or a non-finite step (solution untouched).
    bool solve(const ovrix::ADscalar* inProblem, int size, double* solution);
    bool solve(const std::vector<ovrix::ADscalar>& inProblem, double* solution)
    {
        return solve(inProblem.data(), static_cast<int>(inProblem.size()), solution);
    }

    // Serves systems of n unknowns from now on; n at most the size the
    // object was built with (larger ends the run through the container
    // check), so the arrays are never reallocated.
    void setSize(int n);

    int mN;
    int capacityN;
    std::vector<double> residual;
    std::vector<double> jacobian;
};
