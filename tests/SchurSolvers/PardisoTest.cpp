// The library's PARDISO inner solver: plain and transposed solutions of
// random nonsymmetric matrices with three right-hand sides, iparm(12) set
// from the matrix mode at every solve, the phases of the direct and the
// iterative strategy, a singular matrix, the matrix arrays left as they were,
// releasing after the matrix is gone, and the memory figures.

#include "SchurSolvers/Pardiso.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SchurSolvers/CSRMatrixFormat.h"
#include "SchurSolvers/ParametersForLibrarySolvers.h"
#include "tests/SourceCode/LinearSolvers/LinearSolversTestSupport.h"

namespace {

using schur::CSRMatrixFormat;
using schur::ParametersForLibrarySolvers;
using trux_test::TestCsr;

// A library matrix over the test matrix's arrays (not owned).
struct BorrowedMatrix {
    // Copies the source first and then points m into that copy, so a temporary passed to the
    // constructor may die at once. The pointers in m hold only while this object lives and the
    // vectors in a keep their storage.
    explicit BorrowedMatrix(const TestCsr& source, int mode) : a(source)
    {
        m.rows = m.columns = a.n;
        m.nonzeros = a.nnz();
        m.rowPointers = a.rowStart.data();
        m.columnIndices = a.column.data();
        m.values = a.value.data();
        m.matrixMode = mode;
    }
    TestCsr a;
    CSRMatrixFormat m;
};

// Euclidean length, taken as the root of the vector's product with itself.
double norm(const std::vector<double>& v)
{
    return std::sqrt(trux_test::dot(v, v));
}

// max over the right-hand sides of |op(A) x_k - b_k| / |b_k|.
double relativeResidual(const TestCsr& a, bool transposed, const std::vector<double>& x,
                        const std::vector<double>& b, int nrhs)
{
    // Keeps the worst ratio over the right-hand sides, so one bad solution cannot hide behind good
    // ones.
    double worst = 0.0;
    for (int k = 0; k < nrhs; ++k) {
        // Right-hand sides and solutions lie one after another, each a.n long. With a.n = 3, k = 1
        // takes entries 3, 4 and 5.
        const std::vector<double> xk(x.begin() + k * a.n, x.begin() + (k + 1) * a.n);
        const std::vector<double> bk(b.begin() + k * a.n, b.begin() + (k + 1) * a.n);
        // The product comes from the test support's own routines on the test matrix, so the check
        // does not lean on the solver's view of the matrix or on its reported residual.
        std::vector<double> r = transposed ? trux_test::multiplyTransposed(a, xk) : trux_test::multiply(a, xk);
        for (int i = 0; i < a.n; ++i) r[i] -= bk[i];
        // Dividing by the length of b_k makes the limit independent of scale, but needs every
        // right-hand side to be nonzero.
        worst = std::max(worst, norm(r) / norm(bk));
    }
    return worst;
}

// Builds the solver with its constructor's printing swallowed. The solver keeps the address of the
// parameters, so the caller declares them before the solver and they are destroyed after it.
std::unique_ptr<schur::Pardiso> quietPardiso(ParametersForLibrarySolvers& parameters)
{
    std::unique_ptr<schur::Pardiso> p;
    trux_test::captureStdout([&] { p = std::make_unique<schur::Pardiso>(&parameters); });
    return p;
}

TEST(LibraryPardiso, RandomMatricesPlainAndTransposedWithThreeRightHandSides)
{
    constexpr int kRightHandSides = 3;
    for (unsigned seed : {1u, 2u, 3u}) {
        BorrowedMatrix matrix(trux_test::reservoirMatrix(7, 5, 3, seed, 2.0), schur::kApplyAsStored);
        const TestCsr& a = matrix.a;
        // The offset gives the right-hand sides a different seed from the matrix.
        const std::vector<double> b = trux_test::randomVector(a.n * kRightHandSides, seed + 10);
        ParametersForLibrarySolvers parameters;
        auto pardiso = quietPardiso(parameters);
        // Mode 1, then mode 0 with the same object: iparm(12) follows the
        // mode at every solve instead of staying at 1.
        for (int mode : {schur::kApplyTransposed, schur::kApplyAsStored}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " mode " << mode);
            // The mode is changed in the structure the solver is given, before initialize, so the
            // whole sequence of calls sees one mode.
            matrix.m.matrixMode = mode;
            std::vector<double> x(b.size(), 0.0);
            // Under the direct strategy initialize already runs the analysis, which the phase left
            // behind shows. The second pass repeats it on an object that still holds the first
            // pass's factors.
            pardiso->initialize(&matrix.m, kRightHandSides);
            EXPECT_EQ(pardiso->phase, kPardisoAnalysis);
            pardiso->factorize();
            EXPECT_EQ(pardiso->phase, kPardisoFactorization);
            const std::string output = trux_test::captureStdout([&] { pardiso->solve(x.data(), b.data()); });
            EXPECT_EQ(output, "");
            // Stops the test here on failure, since the residual of an unsolved x would say
            // nothing more.
            ASSERT_EQ(pardiso->error, kPardisoSuccess);
            // The mode constants have the same values as the entry, 1 for transposed and 0 for as
            // stored, so they compare directly.
            EXPECT_EQ(pardiso->iparmEntry(kIparmTransposed), mode);
            EXPECT_LT(relativeResidual(a, mode == schur::kApplyTransposed, x, b, kRightHandSides), 1e-10);
            // The 0-based arrays are handed over as they are.
            EXPECT_EQ(std::vector<int>(matrix.m.rowPointers, matrix.m.rowPointers + a.n + 1), a.rowStart);
            EXPECT_EQ(std::vector<int>(matrix.m.columnIndices, matrix.m.columnIndices + a.nnz()), a.column);
        }
    }
}

TEST(LibraryPardiso, TransposedParameterHoldsInModeZero)
{
    BorrowedMatrix matrix(trux_test::reservoirMatrix(4, 4, 2, 5), schur::kApplyAsStored);
    ParametersForLibrarySolvers parameters;
    // The matrix asks for the plain system while the parameters ask for the transposed one. The
    // parameters' 1 must survive mode 0, hence the check against the transposed product below.
    parameters.pardiso_iparm[kIparmTransposed] = 1;
    auto pardiso = quietPardiso(parameters);
    const std::vector<double> b = trux_test::randomVector(matrix.a.n, 6);
    std::vector<double> x(b.size());
    pardiso->initialize(&matrix.m, 1);
    pardiso->factorize();
    pardiso->solve(x.data(), b.data());
    EXPECT_LT(relativeResidual(matrix.a, true, x, b, 1), 1e-10);
}

TEST(LibraryPardiso, SetUpFromTheParameters)
{
    ParametersForLibrarySolvers parameters;
    parameters.pardiso_msglvl = 0;
    parameters.pardiso_iparm[8] = 3;
    parameters.pardiso_iparm[10] = 8;
    std::unique_ptr<schur::Pardiso> pardiso;
    const std::string output = trux_test::captureStdout([&] { pardiso = std::make_unique<schur::Pardiso>(&parameters); });
    // A search from the end limited to position 0 can match only at the start, so this tests a
    // prefix.
    EXPECT_EQ(output.rfind("pparams = ", 0), 0u);
    EXPECT_EQ(pardiso->parameters, &parameters);
    EXPECT_EQ(pardiso->iparmEntry(8), 3);
    EXPECT_EQ(pardiso->iparmEntry(10), 8);
    // This entry and the next are not set by the test, yet must be 1 once the solver is built. The
    // next one matters because the matrix arrays count from 0.
    EXPECT_EQ(pardiso->iparmEntry(28), 1);
    EXPECT_EQ(pardiso->iparmEntry(kIparmZeroBasedIndices), 1);
    EXPECT_EQ(pardiso->solver, kPardisoSparseDirect);
    EXPECT_EQ(pardiso->nrhs, 1);
    // No matrix is attached until initialize, and deallocate makes no release call in that state.
    EXPECT_EQ(pardiso->matrix, nullptr);
}

TEST(LibraryPardiso, IterativeStrategyFactorizesInOneCallAndReportsTheResidual)
{
    BorrowedMatrix matrix(trux_test::reservoirMatrix(5, 4, 3, 8), schur::kApplyTransposed);
    ParametersForLibrarySolvers parameters;
    parameters.pardiso_iparm[kIparmSolverKind] = kPardisoMultiRecursiveIterative;
    std::unique_ptr<schur::Pardiso> pardiso;
    std::string output = trux_test::captureStdout([&] { pardiso = std::make_unique<schur::Pardiso>(&parameters); });
    EXPECT_NE(output.find("Using Iterative Solver Strategy\n"), std::string::npos);
    EXPECT_EQ(pardiso->dparmEntry(kDparmKrylovTolerance), 1e-12);
    EXPECT_EQ(pardiso->dparmEntry(kDparmDropTolerance), 1e-6);
    EXPECT_EQ(pardiso->dparmEntry(kDparmFillBound), 10.0);
    EXPECT_EQ(pardiso->solver, kPardisoMultiRecursiveIterative);

    // A marker value: if initialize called PARDISO, the phase would no longer be -99.
    pardiso->phase = -99;
    pardiso->initialize(&matrix.m, 1);
    EXPECT_EQ(pardiso->phase, -99);  // no call
    // The analysis that initialize left out happens here, joined with the factorization in a
    // single phase.
    pardiso->factorize();
    EXPECT_EQ(pardiso->phase, kPardisoAnalysisFactorization);
    const std::vector<double> b = trux_test::randomVector(matrix.a.n, 9);
    std::vector<double> x(b.size());
    output = trux_test::captureStdout([&] { pardiso->solve(x.data(), b.data()); });
    EXPECT_EQ(output.rfind("PARDISO multi-recursive residual = ", 0), 0u);
    // The solver's own figure is checked first, then the residual recomputed from the test matrix.
    EXPECT_LT(pardiso->dparmEntry(kDparmRelativeResidual), 1e-10);
    EXPECT_LT(relativeResidual(matrix.a, true, x, b, 1), 1e-10);
}

TEST(LibraryPardiso, SingularMatrixReportsZeroPivotAndLeavesNoStaleSolution)
{
    // Two equal rows.
    BorrowedMatrix matrix(trux_test::fromDense(3, {1, 2, 3, 1, 2, 3, 0, 1, 4}), schur::kApplyTransposed);
    ParametersForLibrarySolvers parameters;
    auto pardiso = quietPardiso(parameters);
    pardiso->initialize(&matrix.m, 1);
    std::string output = trux_test::captureStdout([&] { pardiso->factorize(); });
    EXPECT_EQ(pardiso->error, kPardisoZeroPivot);
    EXPECT_EQ(output, "Pardiso4 error: -4 --- zero pivot, numerical factorization or iterative refinement problem\n");
    const std::vector<double> b = {1, 2, 3};
    // The sevens stand for an old solution. Solving after the failed factorization must overwrite
    // them with zeros and still report an error.
    std::vector<double> x = {7, 7, 7};
    output = trux_test::captureStdout([&] { pardiso->solve(x.data(), b.data()); });
    EXPECT_NE(pardiso->error, kPardisoSuccess);
    EXPECT_EQ(x, (std::vector<double>{0, 0, 0}));
}

TEST(LibraryPardiso, ReleasingReadsNothingOfTheMatrix)
{
    // Held by pointer so that the test can destroy the matrix while the solver lives on.
    auto matrix = std::make_unique<BorrowedMatrix>(trux_test::reservoirMatrix(3, 3, 2, 4), schur::kApplyAsStored);
    ParametersForLibrarySolvers parameters;
    auto pardiso = quietPardiso(parameters);
    const std::vector<double> b = trux_test::randomVector(matrix->a.n, 1);
    std::vector<double> x(b.size());
    pardiso->initialize(&matrix->m, 1);
    pardiso->factorize();
    pardiso->solve(x.data(), b.data());
    // The matrix and its arrays go first, as the Jacobian's named arrays may.
    matrix.reset();
    // The solver still made its analysis and factors from arrays that no longer exist, so the
    // release must work without reading them. The phase below proves that the release call was
    // really made.
    pardiso->deallocate();
    EXPECT_EQ(pardiso->phase, kPardisoReleaseFactors);
    // The destructor runs after an explicit release and must cope with the missing matrix as well.
    pardiso.reset();
}

TEST(LibraryPardiso, NoReleaseCallWithoutAMatrix)
{
    ParametersForLibrarySolvers parameters;
    auto pardiso = quietPardiso(parameters);
    // The marker must survive, showing that deallocate skips the release call when no matrix was
    // ever attached.
    pardiso->phase = -99;
    pardiso->deallocate();
    EXPECT_EQ(pardiso->phase, -99);
}

TEST(LibraryPardiso, MemoryFigures)
{
    ParametersForLibrarySolvers parameters;
    auto pardiso = quietPardiso(parameters);
    pardiso->iparmEntry(kIparmAnalysisMemory) = 3000;
    pardiso->iparmEntry(kIparmPermanentMemory) = 1000;
    pardiso->iparmEntry(kIparmFactorMemory) = 2500;
    // The figure is the larger of the analysis memory and the sum of the permanent and factor
    // memory, in kilobytes: max(3000, 1000 + 2500) = 3500, times 1024 is 3584000 bytes.
    EXPECT_EQ(pardiso->memoryUsage(), 3584000.0);
    // 3584000 bytes divided by 1024 twice is 3.41797.
    EXPECT_EQ(trux_test::captureStdout([&] { pardiso->printMemory(); }), "              Pardiso: 3.41797MBs\n");
    // Now the analysis peak wins: max(4000, 3500) = 4000, and 4000 * 1024 = 4096000.
    pardiso->iparmEntry(kIparmAnalysisMemory) = 4000;
    EXPECT_EQ(pardiso->memoryUsage(), 4096000.0);
}

TEST(LibraryPardiso, ForwardThenBackwardStageIsTheSolution)
{
    BorrowedMatrix matrix(trux_test::reservoirMatrix(4, 3, 2, 12), schur::kApplyTransposed);
    ParametersForLibrarySolvers parameters;
    auto pardiso = quietPardiso(parameters);
    const std::vector<double> b = trux_test::randomVector(matrix.a.n, 13);
    std::vector<double> y(b.size()), x(b.size());
    pardiso->initialize(&matrix.m, 1);
    pardiso->factorize();
    // The forward stage leaves an intermediate vector in y, which is of use only as the right-hand
    // side of the backward stage.
    pardiso->solveForward(y.data(), b.data());
    pardiso->solveBackward(x.data(), y.data());
    // The stage entry must be back at the full solve, or a later plain solve would carry out only
    // one stage.
    EXPECT_EQ(pardiso->iparmEntry(kIparmSolveStage), kPardisoFullSolve);
    EXPECT_LT(relativeResidual(matrix.a, true, x, b, 1), 1e-10);
}

}  // namespace
