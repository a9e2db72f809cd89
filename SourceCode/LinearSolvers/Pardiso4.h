#pragma once
// The LibrarySolver over the PARDISO interface (Platform/Pardiso/Pardiso.h).
//
// Control values come from the ParametersForLibrarySolvers object:
// MAXFCT, MNUM, MTYPE, MSGLVL from pardiso_maxfct, pardiso_mnum,
// pardiso_mtype, pardiso_msglvl, and iparm(k) from pardiso_iparm[k] for the
// sixteen numbers of kPardisoIparmDefaults (the other entries keep
// PARDISOINIT's values).  pardiso_iparm[32] = 1 selects the iterative mode:
// "Using Iterative Solver Strategy\n" at set-up, dparm(2) = 1e-12,
// dparm(5) = 1e-6, dparm(7) = 10.0, and after every solve
// "PARDISO multi-recursive residual = <dparm(34)>\n" with iterations() from
// dparm(35).
//
// Phases per linear system: setMatrix runs the analysis (11) unless
// pardiso_iparm[32] is not 0; factorize the numerical factorization (22), or
// analysis and factorization (12) when pardiso_iparm[32] is not 0; solve the
// solution (33) of all right-hand sides at once.  With transposed() set,
// setMatrix makes iparm(12) 1 (A^T x = b) from then on; a pardiso_iparm[12]
// of 1 also gives transposed solutions.
//
// The CsrMatrix is handed over without a copy: its row pointers and column
// indices are shifted to one-based in place around every call that passes the
// matrix and shifted back before the call returns.
//
// Every non-zero PARDISO error is reported on standard output as
// "Pardiso4 error: <code> --- <text>" (the text of pardisoErrorText) and
// returned as a status: -4 SingularMatrix, -1 InvalidMatrix, -2 OutOfMemory,
// others LibraryError.  A solution with a NaN or an infinity is
// NonFiniteSolution.  Phases 0 and -1 are not reported.

#include <array>

#include "LinearSolvers/LibrarySolver.h"
#include "LinearSolvers/ParametersForLibrarySolvers.h"
#include "Platform/Pardiso/Pardiso.h"

// The set-up both PARDISO solvers of the program share: PARDISOINIT for
// `solver` (its error reported), then iparm(k) = configured[k] for the
// sixteen k of kPardisoIparmDefaults; with the iterative solver
// "Using Iterative Solver Strategy\n" and dparm(2) = 1e-12, dparm(5) = 1e-6,
// dparm(7) = 10.0.  Returns PARDISOINIT's error code.
int initializePardisoControls(void* pt[], int mtype, int solver, int iparm[], double dparm[],
                              const PardisoIparmValues& configured);
// "Pardiso4 error: <code> --- <pardisoErrorText(code)>" on standard output
// (flushed) for a non-zero code; nothing for 0.
void reportPardisoError(int error);

class Pardiso4 : public LibrarySolver {
public:
    explicit Pardiso4(ParametersForLibrarySolvers* parameters);
    // Writes "in ~Pardiso4()\n", releases everything PARDISO holds (phase -1,
    // once a matrix has been set) and writes "Pardiso4 destructed\n", at log
    // level 3.
    ~Pardiso4() override;

    // PARDISOINIT and the copy of the configured control values.  A handle
    // that already held a matrix is released first.
    void setParameters(ParametersForLibrarySolvers* parameters) override;
    LibrarySolverStatus setMatrix(CsrMatrix* matrix, int nRightHandSides) override;
    LibrarySolverStatus factorize() override;
    LibrarySolverStatus solve(double* x, const double* b) override;
    // The larger of iparm(15) and iparm(16) + iparm(17), in kilobytes.
    double memoryUsage() const override;
    // Frees the factors (phase 0), once a matrix has been set.
    void release() override;

    // The forward (iparm(26) = 1) and backward (2) stage of a solve: the
    // backward stage of the forward stage's result is the solution.
    virtual LibrarySolverStatus solveStage1(double* x, const double* b);
    virtual LibrarySolverStatus solveStage2(double* x, const double* b);

    // The control arrays by PARDISO's 1-based numbers, and the last error.
    int iparm(int k) const { return iparm_[k - 1]; }
    double dparm(int k) const { return dparm_[k - 1]; }
    int error() const { return error_; }

private:
    // One PARDISO call of `phase`; with the matrix (inside the one-based
    // shift) unless withMatrix is false.
    void call(int phase, bool withMatrix, const double* b, double* x);
    // Reports a non-zero error and turns it into a status.
    LibrarySolverStatus checkError();
    bool iterativeMode() const { return solverMode_ != kPardisoSparseDirect; }

    void* pt_[kPardisoHandleSize] = {};
    std::array<int, kPardisoParameterCount> iparm_{};
    std::array<double, kPardisoParameterCount> dparm_{};
    int maxfct_ = 1;
    int mnum_ = 1;
    int mtype_ = kPardisoRealNonsymmetric;
    int msglvl_ = 0;
    int phase_ = 0;
    int error_ = 0;
    int nrhs_ = 1;
    int solverMode_ = kPardisoSparseDirect;
    LibrarySolverStatus status_ = LibrarySolverStatus::InvalidMatrix;
};
