/*
 * Runs PARDISO through one handle: analysis, factorization, solution and release all pass through
 * call, which hands over the shared control fields and leaves the result code in `error`.
 * setParameters fills the controls, initialize borrows the matrix, and factorize and solve follow
 * in that order. The solver kind decides whether the analysis runs in initialize or together with
 * the factorization. A non-null `matrix` also marks that there may be something to release, and
 * the matrix has to outlive the last solve.
 */
#include "SchurSolvers/Pardiso.h"

#include <algorithm>
#include <iomanip>
#include <iostream>

#include "LinearSolvers/Pardiso4.h"
#include "SchurSolvers/CSRMatrixFormat.h"
#include "SchurSolvers/MatrixFormat.h"
#include "SchurSolvers/ParametersForLibrarySolvers.h"

namespace schur {

namespace {

constexpr int kZeroBasedIndices = 1;

}  // namespace

Pardiso::Pardiso(ParametersForLibrarySolvers* parameters)
{
    Pardiso::setParameters(parameters);
}

Pardiso::~Pardiso()
{
    release(kPardisoReleaseAll);
}

void Pardiso::setParameters(ParametersForLibrarySolvers* newParameters)
{
    // Comes first because the release passes the old controls along with the handle. Clearing
    // `matrix` then turns further releases into no-ops until initialize supplies a new one.
    release(kPardisoReleaseAll);
    matrix = nullptr;
    parameters = newParameters;
    std::cout << "pparams = " << static_cast<const void*>(parameters) << "\n";
    maxfct = parameters->pardiso_maxfct;
    mnum = parameters->pardiso_mnum;
    mtype = parameters->pardiso_mtype;
    msglvl = parameters->pardiso_msglvl;
    solver = parameters->pardiso_iparm[kIparmSolverKind];
    nrhs = 1;
    perm = nullptr;
    error = initializePardisoControls(pt, mtype, solver, iparm.data(), dparm.data(), parameters->pardiso_iparm);
    // Has to follow initializePardisoControls, which is handed the same iparm array to fill.
    iparmEntry(kIparmZeroBasedIndices) = kZeroBasedIndices;
}

void Pardiso::call(int callPhase, bool withMatrix, const double* b, double* x)
{
    phase = callPhase;
    int scratchN = 0;
    int scratchIndex = 0;
    double scratchValue = 0.0;
    double scratchB = 0.0;
    double scratchX = 0.0;
    // Phases without vectors pass the address of a local dummy in place of null.
    if (!b) b = &scratchB;
    if (!x) x = &scratchX;
    if (withMatrix) {
        const int n = matrix->rows;
        PARDISO(pt, &maxfct, &mnum, &mtype, &phase, &n, matrix->values, matrix->rowPointers, matrix->columnIndices,
                perm, &nrhs, iparm.data(), &msglvl, b, x, &error, dparm.data());
    } else {
        PARDISO(pt, &maxfct, &mnum, &mtype, &phase, &scratchN, &scratchValue, &scratchIndex, &scratchIndex, perm,
                &nrhs, iparm.data(), &msglvl, b, x, &error, dparm.data());
    }
}

void Pardiso::release(int releasePhase)
{
    if (!matrix) return;
    // The release phases read no matrix argument: nothing of the borrowed
    // matrix is touched, and their codes are not reported.
    call(releasePhase, false, nullptr, nullptr);
}

void Pardiso::initialize(CSRMatrixFormat* newMatrix, int nRHS)
{
    matrix = newMatrix;
    rows_ = matrix->rows;
    nrhs = nRHS;
    // The iterative strategy makes no call here, so without this reset the code of an earlier call
    // would be reported again.
    error = kPardisoSuccess;
    if (!iterativeStrategy()) call(kPardisoAnalysis, true, nullptr, nullptr);
    reportPardisoError(error);
}

void Pardiso::factorize()
{
    call(iterativeStrategy() ? kPardisoAnalysisFactorization : kPardisoFactorization, true, nullptr, nullptr);
    reportPardisoError(error);
}

void Pardiso::solve(double* x, const double* b)
{
    // Set afresh at each solve, so the 1 of a transposed solve does not carry over to a later one
    // in another mode.
    iparmEntry(kIparmTransposed) =
        matrix->matrixMode == kApplyTransposed ? 1 : parameters->pardiso_iparm[kIparmTransposed];
    call(kPardisoSolution, true, b, x);
    if (iparmEntry(kIparmSolverKind) == kPardisoMultiRecursiveIterative)
        std::cout << "PARDISO multi-recursive residual = " << dparmEntry(kDparmRelativeResidual) << "\n";
    reportPardisoError(error);
    // Covers all right-hand sides: 1000 rows with nrhs 3 clear 3000 values. The cast keeps the
    // product out of int range limits.
    if (error != kPardisoSuccess) std::fill(x, x + static_cast<std::size_t>(rows_) * nrhs, 0.0);
}

void Pardiso::solveForward(double* x, const double* b)
{
    iparmEntry(kIparmSolveStage) = kPardisoForwardStage;
    solve(x, b);
    // Restored because the stage persists in iparm; a later plain solve would otherwise run only
    // the forward half.
    iparmEntry(kIparmSolveStage) = kPardisoFullSolve;
}

void Pardiso::solveBackward(double* x, const double* b)
{
    iparmEntry(kIparmSolveStage) = kPardisoBackwardStage;
    solve(x, b);
    iparmEntry(kIparmSolveStage) = kPardisoFullSolve;
}

double Pardiso::memoryUsage()
{
    // The larger of the analysis figure and the sum of the other two: 5000 against 2000 + 4000
    // gives 6000 kilobytes, returned as 6144000 bytes.
    const int kilobytes = std::max(iparmEntry(kIparmAnalysisMemory),
                                   iparmEntry(kIparmPermanentMemory) + iparmEntry(kIparmFactorMemory));
    return 1024.0 * kilobytes;
}

void Pardiso::printMemory()
{
    std::cout << std::setw(23) << "Pardiso: " << memoryUsage() / 1024.0 / 1024.0 << "MBs\n";
}

void Pardiso::deallocate()
{
    // `matrix` stays set, so the destructor or setParameters still makes the full release
    // afterwards.
    release(kPardisoReleaseFactors);
}

}  // namespace schur
