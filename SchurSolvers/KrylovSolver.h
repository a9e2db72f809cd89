#pragma once
// The library's preconditioned Krylov solver: one right-hand side per
// solve, op(A) x = b with op(A) = A or A^T by the matrix's mode (the
// adjoint's Jacobian is in mode 1, so the solver works with A^T without
// transposing anything; it sees the operator only through multiply and
// residual).
//
// Built from the Jacobian, a method word, a preconditioner word and the
// parameter object (tolerance, maxiterations).  Method words, exact and
// case-sensitive, with their codes and routines (KrylovMethods.cpp):
//   1 "CGS@RIGHT"       CGS_RIGHT        workspace 9n
//   2 "CGS@LEFT"        CGS_LEFT         9n
//   3 "BICGSTAB@RIGHT"  BiCGStab_RIGHT   8n
//   4 "BICGSTAB@LEFT"   BiCGStab_LEFT    8n
//   5 "GMRES@RIGHT"     GMRES_RIGHT      n(m + 7) + (m + 4)(m + 1)
//   6 "GMRES@LEFT"      GMRES_LEFT       n(m + 7) + (m + 4)(m + 1)
//   7 "FGMRES"          FGMRES_RIGHT     n(2m + 7) + (m + 4)(m + 1)
// (n rows, m = maxIterations; sizes in doubles, computed in 64 bits).  Any
// other word writes the list ("krylovSolver can be either: ...") and ends
// the run with exit code 1, before the preconditioner word is looked at.
// Preconditioner words: "BILU0" (block ILU(0) on the Jacobian's pattern);
// "CPR" (the two-stage CPR.h, its pressure stage named by the parameters'
// librarysolver); anything else writes "Preconditioners implemented:" and
// the list, exit code 1.
//
// Calling order: initialize (either form; the preconditioner is
// initialised every time, the workspace is allocated once, at the first
// call, as one double array of the Allocator class "KrylovSolver") ->
// factorize (the preconditioner's) -> solve (x, b) any number of times, x
// the initial guess on entry.  After a solve `resid` holds the routine's
// final residual measure, `iterations` the iterations performed (the limit
// when it stopped on it) and `status` how it ended (KrylovStatus).  A solve
// that does not converge leaves its last iterate in x; reportConvergence
// names it only at a non-zero libraryVerboseLevel, and the caller reads
// `status`.
//
// Output: every routine leaves standard output in scientific notation with
// 16 digits; which lines each writes, at which level, is in
// KrylovMethods.cpp.  solve allocates nothing: the vectors live in the
// workspace.  One solve at a time per object; the vector kernels are
// OpenMP loops.

#include <cstdint>
#include <memory>
#include <string>

#include "SchurSolvers/TransposedSolverBase.h"

namespace schur {

class MatrixFormat;

enum KrylovMethod : int {
    kCGSRight = 1,
    kCGSLeft = 2,
    kBiCGStabRight = 3,
    kBiCGStabLeft = 4,
    kGMRESRight = 5,
    kGMRESLeft = 6,
    kFGMRESRight = 7,
};

// How a routine ended.
enum KrylovStatus : int {
    kKrylovConverged = 0,
    kKrylovIterationLimit = 1,
    kKrylovRhoBreakdown = 2,
    kKrylovOmegaBreakdown = 3,
};

// libraryVerboseLevel at which the end-of-solve report adds the mean
// residual reduction per iteration.
inline constexpr int kResidualReductionLevel = 3;

class KrylovSolver : public TransposedSolverBase {
public:
    KrylovSolver(Jacobian& jacobian, const std::string& krylovWord, const std::string& preconditionerWord,
                 ParametersForLibrarySolvers* parameters);
    ~KrylovSolver() override;

    void initialize(Jacobian* jacobian, int nRHS) override;
    void initialize(CSRMatrixFormat* matrix, int nRHS) override;
    // Keeps the pointer and copies tolerance and maxiterations again.
    void setParameters(ParametersForLibrarySolvers* newParameters) override;
    void factorize() override;
    void solve(double* x, const double* b) override;
    // The class's Allocator bytes + the matrix's + the preconditioner's.
    double memoryUsage() override;
    // "KrylovSolver: " right-aligned in 23, the class's megabytes, " MB";
    // then the matrix's and the preconditioner's lines.
    void printMemory() override;
    // Frees the workspace and destroys the preconditioner.
    void deallocate() override;

    // Nothing at libraryVerboseLevel 0.  Otherwise "<name> didn't converge "
    // when status is not 0, "residual reduction = <resid^(1/iterations)>"
    // at kResidualReductionLevel, and a line end.
    void reportConvergence(const char* name, int routineStatus) const;

    // Doubles of the workspace of `method` for n rows and m = maxIterations.
    static std::int64_t workspaceSize(int method, std::int64_t n, std::int64_t m);

    // The seven routines.  In: x the initial guess, `resid` the tolerance,
    // `iterations` the limit.  Out: x, `resid`, `iterations`; the result is
    // a KrylovStatus.
    int CGS_RIGHT(double* x, const double* b);
    int CGS_LEFT(double* x, const double* b);
    int BiCGStab_RIGHT(double* x, const double* b);
    int BiCGStab_LEFT(double* x, const double* b);
    int GMRES_RIGHT(double* x, const double* b);
    int GMRES_LEFT(double* x, const double* b);
    int FGMRES_RIGHT(double* x, const double* b);

    int krylovType = 0;
    double* work = nullptr;
    std::uint64_t classID = 0;
    MatrixFormat* matrix = nullptr;
    std::unique_ptr<TransposedSolverBase> preconditioner;
    double tolerance = 1e-8;
    double resid = 0.0;
    int maxIterations = 100;
    int iterations = 0;
    // The status of the last solve.
    int status = kKrylovConverged;
    // Iterations and solves since construction (the adjoint's reports).
    long totalIterations = 0;
    long totalSolves = 0;

private:
    // The GMRES family (GMRES_RIGHT, GMRES_LEFT, FGMRES_RIGHT) in one body,
    // and each left / right pair in one.
    int restartedGMRES(int method, double* x, const double* b);
    int conjugateGradientSquared(bool left, double* x, const double* b);
    int biConjugateGradientStabilized(bool left, double* x, const double* b);
    // Allocates the workspace for the matrix's rows, at the first call.
    void sizeWorkspace(MatrixFormat* operatorMatrix);
    int rows() const;
};

}  // namespace schur
