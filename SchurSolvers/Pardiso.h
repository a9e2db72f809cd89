#pragma once
// The transposed-system library's sparse direct solver: the PARDISO
// interface (Platform/Pardiso/Pardiso.h) behind TransposedSolverBase.
//
// The Schur-complement solver uses it for its reduced matrix J_pp, with all
// right-hand sides of an adjoint step in one solve.  Control values come from
// the library's ParametersForLibrarySolvers: MAXFCT, MNUM, MTYPE, MSGLVL from
// pardiso_maxfct, pardiso_mnum, pardiso_mtype, pardiso_msglvl, the solver
// selector of PARDISOINIT from pardiso_iparm[32] (0 sparse direct, 1
// iterative strategy), and iparm(k) from pardiso_iparm[k] for the sixteen k
// of kPardisoIparmDefaults.
//
// Phases: initialize (matrix form) keeps the matrix and runs the analysis
// (11) for nRHS right-hand sides, except with the iterative strategy;
// factorize runs the numerical factorization (22), or analysis and
// factorization (12) with the iterative strategy; solve (33) solves all
// right-hand sides, stored one after the other.  At every solve iparm(12)
// is set from the matrix: 1 (A^T x = b) when its matrixMode is 1, the
// parameter's pardiso_iparm[12] otherwise.  With the iterative strategy a
// solve writes "PARDISO multi-recursive residual = <dparm(34)>\n".
//
// The matrix is borrowed and passed as it is: 0-based (iparm(35) = 1), never
// shifted or written.  Releasing (deallocate: phase 0; destructor: phase -1,
// both only once a matrix was given) reads nothing of the matrix, which may
// be gone by then.
//
// Failures: every non-zero PARDISO code is written as "Pardiso4 error:
// <code> --- <text>" and kept in `error` (0 after a successful call); the
// object never ends the process.  A solve after a failed factorization or
// with a failed call leaves x all zeros, so that no stale value passes for a
// solution; the caller reads `error`.

#include <array>

#include "Platform/Pardiso/Pardiso.h"
#include "SchurSolvers/TransposedSolverBase.h"

namespace schur {

class Pardiso : public TransposedSolverBase {
public:
    explicit Pardiso(ParametersForLibrarySolvers* parameters);
    ~Pardiso() override;

    // Writes "pparams = <address>\n", then PARDISOINIT and the configured
    // control values.  A handle that held a matrix is released first.
    void setParameters(ParametersForLibrarySolvers* parameters) override;
    void initialize(CSRMatrixFormat* matrix, int nRHS) override;
    void factorize() override;
    void solve(double* x, const double* b) override;
    // 1024 * max(iparm(15), iparm(16) + iparm(17)): PARDISO's figures are
    // kilobytes.
    double memoryUsage() override;
    // "Pardiso: " right-aligned in 23, max(iparm(15), iparm(16) + iparm(17))
    // / 1024, "MBs\n".
    void printMemory() override;
    // Frees the factors (phase 0) once a matrix was given.
    void deallocate() override;

    // Only the forward (iparm(26) = 1) or backward (2) stage of a solve.
    void solveForward(double* x, const double* b);
    void solveBackward(double* x, const double* b);

    // By PARDISO's 1-based numbers.
    int& iparmEntry(int k) { return iparm[k - 1]; }
    double& dparmEntry(int k) { return dparm[k - 1]; }

    CSRMatrixFormat* matrix = nullptr;
    void* pt[kPardisoHandleSize] = {};
    std::array<int, kPardisoParameterCount> iparm{};
    std::array<double, kPardisoParameterCount> dparm{};
    int maxfct = 1;
    int mnum = 1;
    int mtype = kPardisoRealNonsymmetric;
    int msglvl = 0;
    int phase = 0;
    // Code of the last PARDISO or PARDISOINIT call.
    int error = kPardisoSuccess;
    int* perm = nullptr;
    int nrhs = 1;
    int solver = kPardisoSparseDirect;

private:
    // One call of `phase`, with the matrix unless withMatrix is false.
    void call(int phase, bool withMatrix, const double* b, double* x);
    void release(int releasePhase);
    bool iterativeStrategy() const { return solver == kPardisoMultiRecursiveIterative; }

    // Rows of the matrix when it was given (for the zeroing of x).
    int rows_ = 0;
};

}  // namespace schur
