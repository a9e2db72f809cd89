/*
 * Drives PARDISO solves of a square CSR system through one handle and two control arrays that
 * persist between calls. The order is setParameters, setMatrix, factorize, solve: setMatrix and
 * factorize store their outcome in status_, and factorize and solve return a failure found there
 * without calling the library. Phases go through call, which leaves the library's code in error_
 * for checkError to print and translate. The matrix is used in place, so it must outlive the
 * factorize and solve calls made on it.
 */
#include "LinearSolvers/Pardiso4.h"

#include <algorithm>
#include <iostream>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "LinearSolvers/CsrMatrix.h"
#include "LinearSolvers/ParametersForLibrarySolvers.h"

namespace {

// Shifts the matrix's indices to one-based for the lifetime of the object.
class OneBasedIndices {
public:
    explicit OneBasedIndices(CsrMatrix& m) : m_(m) { shift(1); }
    ~OneBasedIndices() { shift(-1); }
    // A copy would undo the shift a second time when it is destroyed.
    OneBasedIndices(const OneBasedIndices&) = delete;
    OneBasedIndices& operator=(const OneBasedIndices&) = delete;

private:
    void shift(int by)
    {
        int* p = m_.rowPointerData();
        // There are n + 1 row pointers, hence the <=. Pointers 0, 2, 3 become 1, 3, 4, and the
        // shift by -1 restores them.
        for (int i = 0; i <= m_.n(); ++i) p[i] += by;
        int* c = m_.columnIndexData();
        for (int k = 0; k < m_.nnz(); ++k) c[k] += by;
    }
    CsrMatrix& m_;
};

constexpr double kIterativeKrylovTolerance = 1e-12;
constexpr double kIterativeDropTolerance = 1e-6;
constexpr double kIterativeFillBound = 10.0;

} // namespace

int initializePardisoControls(void* pt[], int mtype, int solver, int iparm[], double dparm[],
                              const PardisoIparmValues& configured)
{
    int error = kPardisoSuccess;
    PARDISOINIT(pt, &mtype, &solver, iparm, dparm, &error);
    reportPardisoError(error);
    // These must follow PARDISOINIT, which writes its own values into iparm. The configured table
    // is indexed by the one-based number itself and iparm by that number minus one, so
    // configured[12] lands in iparm[11].
    for (const PardisoIparmDefault& d : kPardisoIparmDefaults) iparm[d.number - 1] = configured[d.number];
    if (solver == kPardisoMultiRecursiveIterative) {
        std::cout << "Using Iterative Solver Strategy\n";
        dparm[kDparmKrylovTolerance - 1] = kIterativeKrylovTolerance;
        dparm[kDparmDropTolerance - 1] = kIterativeDropTolerance;
        dparm[kDparmFillBound - 1] = kIterativeFillBound;
    }
    return error;
}

void reportPardisoError(int error)
{
    if (error == kPardisoSuccess) return;
    std::cout << "Pardiso4 error: " << error << " --- " << pardisoErrorText(error);
    std::cout.flush();
}

Pardiso4::Pardiso4(ParametersForLibrarySolvers* parameters) : LibrarySolver(parameters)
{
    Pardiso4::setParameters(parameters);
}

Pardiso4::~Pardiso4()
{
    Logger::instance().channel(kDebugLevel) << "in ~Pardiso4()\n";
    // This release passes no matrix data: matrix_ only tells whether there is something to free,
    // and the matrix object is not read.
    if (matrix_) call(kPardisoReleaseAll, false, nullptr, nullptr);
    Logger::instance().channel(kDebugLevel) << "Pardiso4 destructed\n";
}

void Pardiso4::setParameters(ParametersForLibrarySolvers* parameters)
{
    // A new initialisation clears the handle: free what it holds first.
    if (matrix_) call(kPardisoReleaseAll, false, nullptr, nullptr);
    parameters_ = parameters;
    mtype_ = parameters->pardiso_mtype;
    maxfct_ = parameters->pardiso_maxfct;
    mnum_ = parameters->pardiso_mnum;
    msglvl_ = parameters->pardiso_msglvl;
    solverMode_ = parameters->pardiso_iparm[kIparmSolverKind];
    nrhs_ = 1;

    error_ = initializePardisoControls(pt_, mtype_, solverMode_, iparm_.data(), dparm_.data(),
                                       parameters->pardiso_iparm);
}

void Pardiso4::call(int phase, bool withMatrix, const double* b, double* x)
{
    phase_ = phase;
    // PARDISO takes its arguments by address, so a phase without a matrix or vectors still gets
    // valid addresses, with a dimension of 0.
    int scratchN = 0;
    int scratchIndex = 1;
    double scratchValue = 0.0;
    double scratchB = 0.0;
    double scratchX = 0.0;
    if (!b) b = &scratchB;
    if (!x) x = &scratchX;
    if (withMatrix) {
        int n = matrix_->n();
        // Lives until the end of this block, so the zero-based indices are back before call
        // returns, whatever error_ holds. Nothing else may read the matrix's indices in the
        // meantime.
        OneBasedIndices oneBased(*matrix_);
        PARDISO(pt_, &maxfct_, &mnum_, &mtype_, &phase_, &n, matrix_->valuesData(),
                matrix_->rowPointerData(), matrix_->columnIndexData(), nullptr, &nrhs_,
                iparm_.data(), &msglvl_, b, x, &error_, dparm_.data());
    } else {
        PARDISO(pt_, &maxfct_, &mnum_, &mtype_, &phase_, &scratchN, &scratchValue, &scratchIndex,
                &scratchIndex, nullptr, &nrhs_, iparm_.data(), &msglvl_, b, x, &error_,
                dparm_.data());
    }
}

LibrarySolverStatus Pardiso4::checkError()
{
    if (error_ == kPardisoSuccess) return LibrarySolverStatus::Success;
    reportPardisoError(error_);
    switch (error_) {
    case kPardisoZeroPivot: return LibrarySolverStatus::SingularMatrix;
    case kPardisoInputInconsistent: return LibrarySolverStatus::InvalidMatrix;
    case kPardisoNotEnoughMemory: return LibrarySolverStatus::OutOfMemory;
    default: return LibrarySolverStatus::LibraryError;
    }
}

LibrarySolverStatus Pardiso4::setMatrix(CsrMatrix* matrix, int nRightHandSides)
{
    // The iterative mode makes no library call here, so without this reset checkError would report
    // the code of an earlier call.
    error_ = kPardisoSuccess;
    // The null test comes first because the others read the matrix. Zero right-hand sides are
    // accepted. A rejected matrix is not stored, and the InvalidMatrix status keeps factorize and
    // solve from running.
    if (!matrix || matrix->n() != matrix->m() || !matrix->isComplete() || nRightHandSides < 0) {
        std::cout << "Pardiso4 error: invalid matrix\n";
        return status_ = LibrarySolverStatus::InvalidMatrix;
    }
    matrix_ = matrix;
    nrhs_ = nRightHandSides;
    if (!iterativeMode()) call(kPardisoAnalysis, true, nullptr, nullptr);
    if (transposed_) iparm_[kIparmTransposed - 1] = 1;
    return status_ = checkError();
}

LibrarySolverStatus Pardiso4::factorize()
{
    if (status_ != LibrarySolverStatus::Success) return status_;
    call(iterativeMode() ? kPardisoAnalysisFactorization : kPardisoFactorization, true, nullptr,
         nullptr);
    // A failure stays in status_ and blocks solve until setMatrix succeeds again.
    return status_ = checkError();
}

LibrarySolverStatus Pardiso4::solve(double* x, const double* b)
{
    // A direct solve counts as one iteration; the iterative solver's own count replaces this
    // below.
    iterations_ = 1;
    if (status_ != LibrarySolverStatus::Success) return status_;
    call(kPardisoSolution, true, b, x);
    if (iparm_[kIparmSolverKind - 1] == kPardisoMultiRecursiveIterative) {
        iterations_ = static_cast<int>(dparm_[kDparmIterations - 1]);
        std::cout << "PARDISO multi-recursive residual = " << dparm_[kDparmRelativeResidual - 1]
                  << "\n";
    }
    // Kept in a local instead of status_, so a failed solve does not block the next right-hand
    // side from being tried with the same factors.
    const LibrarySolverStatus status = checkError();
    if (status != LibrarySolverStatus::Success) return status;
    // Widened before the multiplication, because the product can exceed int: 50,000,000 rows with
    // 50 right-hand sides make 2,500,000,000 values.
    const std::size_t count = static_cast<std::size_t>(matrix_->n()) * nrhs_;
    if (checkSolution(x, count) != LibrarySolverStatus::Success) {
        std::cout << "Pardiso4 error: the solution is not finite\n";
        return LibrarySolverStatus::NonFiniteSolution;
    }
    return LibrarySolverStatus::Success;
}

LibrarySolverStatus Pardiso4::solveStage1(double* x, const double* b)
{
    // solve passes the stage on through iparm_, so it is set for this one call and put back even
    // after an error; otherwise the next plain solve would do the forward half only. x receives an
    // intermediate vector, to be given to solveStage2 as b.
    iparm_[kIparmSolveStage - 1] = kPardisoForwardStage;
    const LibrarySolverStatus status = solve(x, b);
    iparm_[kIparmSolveStage - 1] = kPardisoFullSolve;
    return status;
}

LibrarySolverStatus Pardiso4::solveStage2(double* x, const double* b)
{
    iparm_[kIparmSolveStage - 1] = kPardisoBackwardStage;
    const LibrarySolverStatus status = solve(x, b);
    iparm_[kIparmSolveStage - 1] = kPardisoFullSolve;
    return status;
}

double Pardiso4::memoryUsage() const
{
    // With 500 for the analysis and 200 + 400 for permanent and factor memory the result is 600:
    // the two phases' needs are compared, not added.
    return static_cast<double>(std::max(iparm(kIparmAnalysisMemory),
                                        iparm(kIparmPermanentMemory) + iparm(kIparmFactorMemory)));
}

void Pardiso4::release()
{
    if (matrix_) call(kPardisoReleaseFactors, false, nullptr, nullptr);
}
