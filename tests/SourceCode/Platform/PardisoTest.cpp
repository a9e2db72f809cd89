// The PARDISO interface over SuperLU: solutions against known answers, plain
// and transposed, many right-hand sides, the phases, the control entries and
// the error codes.

#include "Platform/Pardiso/Pardiso.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/SourceCode/Platform/SparseTestMatrices.h"

namespace {

using trux_test::TestCsr;

// One PARDISO handle with its control arrays, as a caller holds them.
class Handle {
public:
    // Each test drives PARDISO through this one object, changing iparm entries or the public
    // arrays between construction and the first call. The destructor gives the memory back, so a
    // failed ASSERT that leaves a test early still releases the handle.
    explicit Handle(int mtype = kPardisoRealNonsymmetric, int solver = kPardisoSparseDirect)
        : mtype_(mtype)
    {
        // pt, iparm and dparm have no initialisers, so they hold indeterminate values until this
        // call fills them. The result goes to initError instead of failing here, because some
        // tests expect the initialisation to be refused.
        PARDISOINIT(pt, &mtype_, &solver, iparm, dparm, &initError);
    }
    // The release needs no matrix or vectors and its result is dropped. It also runs after a test
    // has already released everything itself, so it relies on a second release being harmless.
    ~Handle() { call(kPardisoReleaseAll, nullptr, 0, nullptr, nullptr); }

    // Copies the matrix into the handle's own arrays and shifts the indices to base 1. As these
    // are copies, a test can damage ia or ja without changing the TestCsr it came from.
    void setMatrix(const TestCsr& a)
    {
        n = a.n;
        ia = a.oneBasedRowStart();
        ja = a.oneBasedColumn();
        values = a.value;
    }

    // Runs one phase. A matrix passed as a replaces the stored arrays first, while a null a keeps
    // them as they are; tests that edit ia, ja or values by hand must therefore pass null, or
    // their edits would be overwritten.
    int call(int phase, const TestCsr* a, int nrhs, const double* b, double* x)
    {
        if (a) setMatrix(*a);
        // Starts at a value that is no success code, so a call that left error unwritten would be
        // seen as a failure.
        int error = 99;
        PARDISO(pt, &maxfct, &mnum, &mtype_, &phase, &n, values.data(), ia.data(), ja.data(),
                nullptr, &nrhs, iparm, &msglvl, b, x, &error, dparm);
        return error;
    }

    // Analysis, factorization and solution in three calls.
    int solve(const TestCsr& a, const std::vector<double>& b, std::vector<double>& x, int nrhs = 1)
    {
        // b holds n * nrhs entries and x takes the same size. An entry that the solution phase
        // leaves unwritten stays NaN, which fails a check such as EXPECT_NEAR; a plain zero could
        // pass for an answer.
        x.assign(b.size(), std::numeric_limits<double>::quiet_NaN());
        // A non-zero code ends the sequence, so the caller gets the error of the first phase that
        // failed and x keeps its NaN entries.
        if (int e = call(kPardisoAnalysis, &a, nrhs, nullptr, nullptr)) return e;
        if (int e = call(kPardisoFactorization, &a, nrhs, nullptr, nullptr)) return e;
        return call(kPardisoSolution, &a, nrhs, b.data(), x.data());
    }

    // Entries are numbered from 1, as in the PARDISO convention: iparmEntry(35) is iparm[34]. k
    // must lie in 1..kPardisoParameterCount, as nothing checks it here.
    int& iparmEntry(int k) { return iparm[k - 1]; }
    double& dparmEntry(int k) { return dparm[k - 1]; }

    // Carries the solver's state from one phase to the next, so the same array has to be passed to
    // each call of a sequence.
    void* pt[kPardisoHandleSize];
    int iparm[kPardisoParameterCount];
    double dparm[kPardisoParameterCount];
    int initError = 99;
    // maxfct is the number of factorizations of one pattern that the handle may hold, and mnum
    // selects one of them, counted from 1. An mnum of 2 with maxfct at 1 is rejected.
    int maxfct = 1;
    int mnum = 1;
    int msglvl = 0;
    // Stays 0, with empty arrays, until a matrix is set; releasing an unused handle passes exactly
    // that.
    int n = 0;
    std::vector<int> ia, ja;
    std::vector<double> values;

private:
    // Not const and kept as a member because PARDISO takes the matrix type by address on every
    // call, not just at initialisation.
    int mtype_;
};

using trux_test::kKnownCases;
using trux_test::KnownCase;

// Each 3x3 case carries separate right-hand sides and answers for A x = b and A^T x = b, so a
// solver that ignored the transposed entry would be caught wherever the two differ.
TEST(Pardiso, KnownAnswersPlainAndTransposed)
{
    for (const KnownCase& c : kKnownCases) {
        SCOPED_TRACE(c.name);
        const TestCsr a = trux_test::fromDense(3, c.dense);
        for (int transposed = 0; transposed <= 1; ++transposed) {
            Handle h;
            ASSERT_EQ(h.initError, kPardisoSuccess);
            h.iparmEntry(kIparmTransposed) = transposed;
            std::vector<double> x;
            ASSERT_EQ(h.solve(a, transposed ? c.transposed : c.plain, x), kPardisoSuccess);
            const std::vector<double>& expected = transposed ? c.xt : c.x;
            // The tolerance is relative to each expected entry: an answer of 2 allows an error of
            // 2e-13, and an answer of 0 would have to be met exactly.
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(x[i], expected[i], 1e-13 * std::abs(expected[i])) << "transposed " << transposed;
        }
    }
}

// Covers the ways of joining phases: all three in one call, analysis followed by a joint
// factorization and solution, and a joint analysis and factorization followed by the solution.
TEST(Pardiso, OneCallPhasesGiveTheSameSolution)
{
    const TestCsr a = trux_test::fromDense(3, kKnownCases[1].dense);
    const std::vector<double>& b = kKnownCases[1].plain;
    for (int phase : {kPardisoAnalysisFactorizationSolution, kPardisoFactorizationSolution}) {
        Handle h;
        std::vector<double> x(3, 0.0);
        // This phase starts at the factorization, so it needs an analysis already in the handle;
        // the other one does its own.
        if (phase == kPardisoFactorizationSolution) {
            ASSERT_EQ(h.call(kPardisoAnalysis, &a, 1, nullptr, nullptr), kPardisoSuccess);
        }
        ASSERT_EQ(h.call(phase, &a, 1, b.data(), x.data()), kPardisoSuccess);
        EXPECT_LT(trux_test::maxAbsDifference(x.data(), kKnownCases[1].x), 1e-13);
    }
    Handle h;
    std::vector<double> x(3, 0.0);
    ASSERT_EQ(h.call(kPardisoAnalysisFactorization, &a, 1, nullptr, nullptr), kPardisoSuccess);
    ASSERT_EQ(h.call(kPardisoSolution, &a, 1, b.data(), x.data()), kPardisoSuccess);
    EXPECT_LT(trux_test::maxAbsDifference(x.data(), kKnownCases[1].x), 1e-13);
}

// (A x, y) = (x, A^T y) with x solved from A x = f and y from A^T y = g:
// (f, y) = (x, g), and the residuals are small.
TEST(Pardiso, PlainAndTransposedSolutionsAreAdjoint)
{
    // A failure shows here without a known answer: x and y come from separate handles and separate
    // right-hand sides, and only a matching pair of A and A^T solves satisfies the identity.
    for (unsigned seed : {1u, 2u, 3u}) {
        const TestCsr a = trux_test::reservoirMatrix(12, 9, 3, seed, 4.0);
        const std::vector<double> f = trux_test::randomVector(a.n, seed + 10);
        const std::vector<double> g = trux_test::randomVector(a.n, seed + 20);
        std::vector<double> x, y;
        Handle plain;
        ASSERT_EQ(plain.solve(a, f, x), kPardisoSuccess);
        Handle transposed;
        transposed.iparmEntry(kIparmTransposed) = 1;
        ASSERT_EQ(transposed.solve(a, g, y), kPardisoSuccess);

        const std::vector<double> ax = trux_test::multiply(a, x);
        const std::vector<double> aty = trux_test::multiplyTransposed(a, y);
        // The bound works out as 1e-5 times the largest entry of f, whereas the transposed
        // residual below has the fixed bound 1e-9.
        EXPECT_LT(trux_test::maxAbsDifference(ax.data(), f), 1e-9 * trux_test::maxAbs(f) * 1e4);
        EXPECT_LT(trux_test::maxAbsDifference(aty.data(), g), 1e-9);
        const double fy = trux_test::dot(f, y);
        const double xg = trux_test::dot(x, g);
        // The added 1.0 keeps the tolerance from shrinking to nothing when the products are close
        // to zero: fy = 0 allows 1e-9 and fy = 99 allows 1e-7.
        EXPECT_NEAR(fy, xg, 1e-9 * (std::abs(fy) + 1.0));
    }
}

TEST(Pardiso, ManyRightHandSidesInOneCall)
{
    const TestCsr a = trux_test::reservoirMatrix(8, 7, 2, 5);
    const int nrhs = 6;
    for (int transposed = 0; transposed <= 1; ++transposed) {
        std::vector<double> b;
        // The right-hand sides lie one after another in b, number k filling entries k * n up to (k
        // + 1) * n. Each has its own seed, so solutions stored in the wrong order would not pass.
        for (int k = 0; k < nrhs; ++k) {
            const std::vector<double> bk = trux_test::randomVector(a.n, 100 + k);
            b.insert(b.end(), bk.begin(), bk.end());
        }
        Handle all;
        all.iparmEntry(kIparmTransposed) = transposed;
        std::vector<double> x;
        ASSERT_EQ(all.solve(a, b, x, nrhs), kPardisoSuccess);
        for (int k = 0; k < nrhs; ++k) {
            const std::vector<double> bk(b.begin() + k * a.n, b.begin() + (k + 1) * a.n);
            const std::vector<double> xk(x.begin() + k * a.n, x.begin() + (k + 1) * a.n);
            // Multiplying each solution back needs no reference solution, and checking them one by
            // one tells which right-hand side went wrong.
            const std::vector<double> back =
                transposed ? trux_test::multiplyTransposed(a, xk) : trux_test::multiply(a, xk);
            EXPECT_LT(trux_test::maxAbsDifference(back.data(), bk), 1e-10) << "rhs " << k;
        }
    }
}

// The analysis is expected to accept all these matrices, even those with NaN or infinite values;
// the zero pivot is reported by the factorization, which is where the values matter.
TEST(Pardiso, SingularMatricesFailWithZeroPivot)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        std::vector<double> dense;
    } cases[] = {
        {"zero row", {1, 2, 0, 0, 0, 0, 3, 0, 4}},
        {"zero column", {1, 0, 2, 3, 0, 4, 5, 0, 6}},
        {"two rows on one column", {1, 0, 0, 2, 0, 0, 3, 4, 5}},
        {"explicit zeros in a column", {1, 0, 2, 3, 0, 4, 5, 0, 6}},
        {"third row the sum of the others", {1, 2, 3, 4, 5, 6, 5, 7, 9}},
        {"rank one", {1, 2, 3, 2, 4, 6, 3, 6, 9}},
        {"NaN entry", {1, 0, 0, 0, nan, 0, 0, 0, 1}},
        {"infinite entry", {1, 0, 0, 0, inf, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Scaling works from the size of the entries, so a zero row or column, or a NaN, could
        // take another path with it on. Both settings must end in the same error code.
        for (int scaling = 0; scaling <= 1; ++scaling) {
            TestCsr a = trux_test::fromDense(3, c.dense);
            // The dense values equal those of the "zero column" case, so the matrix is rebuilt by
            // hand to keep the zeros in its pattern. The conversion to std::string makes this a
            // comparison of text, not of pointers.
            if (std::string(c.name) == "explicit zeros in a column") {
                // Column 1 stored with zero values in every row.
                a = TestCsr{};
                for (int i = 0; i < 3; ++i) {
                    a.add(0, c.dense[3 * i]);
                    a.add(1, 0.0);
                    a.add(2, c.dense[3 * i + 2]);
                    a.endRow();
                }
            }
            Handle h;
            h.iparmEntry(kIparmScaling) = scaling;
            std::vector<double> b{1, 1, 1}, x(3, 0.0);
            ASSERT_EQ(h.call(kPardisoAnalysis, &a, 1, nullptr, nullptr), kPardisoSuccess);
            EXPECT_EQ(h.call(kPardisoFactorization, &a, 1, nullptr, nullptr), kPardisoZeroPivot);
            // No factors are left to solve with.
            EXPECT_EQ(h.call(kPardisoSolution, &a, 1, b.data(), x.data()),
                      kPardisoInputInconsistent);
            // The combined phase repeats the analysis and factorization itself, so on the same
            // handle it reports the zero pivot again and not the missing factors.
            EXPECT_EQ(h.call(kPardisoAnalysisFactorizationSolution, &a, 1, b.data(), x.data()),
                      kPardisoZeroPivot);
        }
    }
}

TEST(Pardiso, InconsistentInputIsRejected)
{
    const TestCsr a = trux_test::fromDense(3, kKnownCases[0].dense);
    std::vector<double> b{1, 1, 1}, x(3, 0.0);
    {
        Handle h;
        // The matrix is stored first and then damaged; the null matrix in the call below keeps the
        // damaged arrays in place.
        h.setMatrix(a);
        // Row starts in base 1 must begin with 1.
        h.ia[0] = 0;
        EXPECT_EQ(h.call(kPardisoAnalysis, nullptr, 1, nullptr, nullptr), kPardisoInputInconsistent);
    }
    {
        Handle h;
        h.setMatrix(a);
        h.ja[1] = 4;  // column out of range
        EXPECT_EQ(h.call(kPardisoAnalysis, nullptr, 1, nullptr, nullptr), kPardisoInputInconsistent);
    }
    {
        Handle h;
        h.setMatrix(a);
        h.ja[1] = h.ja[0];  // the same column twice in a row
        EXPECT_EQ(h.call(kPardisoAnalysis, nullptr, 1, nullptr, nullptr), kPardisoInputInconsistent);
    }
    {
        Handle h;
        // maxfct is still 1, so the handle has no second factorization to select.
        h.mnum = 2;
        EXPECT_EQ(h.call(kPardisoAnalysis, &a, 1, nullptr, nullptr), kPardisoInputInconsistent);
    }
    // Phase numbers outside the accepted set must give the input error even though the matrix and
    // vectors are valid.
    for (int phase : {1, 21, 31, 34, 331}) {
        Handle h;
        EXPECT_EQ(h.call(phase, &a, 1, b.data(), x.data()), kPardisoInputInconsistent) << phase;
    }
    {
        Handle h;
        h.iparmEntry(kIparmUserPermutation) = 1;
        EXPECT_EQ(h.call(kPardisoAnalysis, &a, 1, nullptr, nullptr), kPardisoInputInconsistent);
    }
    {
        Handle h;
        // The entry is a choice between 0 and 1 in the other tests; another number is refused
        // instead of being read as "transposed".
        h.iparmEntry(kIparmTransposed) = 3;
        EXPECT_EQ(h.call(kPardisoAnalysis, &a, 1, nullptr, nullptr), kPardisoInputInconsistent);
    }
    {
        // A factorization needs the pattern of the analysis.
        Handle h;
        ASSERT_EQ(h.call(kPardisoAnalysis, &a, 1, nullptr, nullptr), kPardisoSuccess);
        const TestCsr other = trux_test::fromDense(3, kKnownCases[1].dense);
        EXPECT_EQ(h.call(kPardisoFactorization, &other, 1, nullptr, nullptr),
                  kPardisoInputInconsistent);
        // The refused call must leave the stored analysis intact, so the matrix it was made for
        // can still be factorised without a new analysis.
        EXPECT_EQ(h.call(kPardisoFactorization, &a, 1, nullptr, nullptr), kPardisoSuccess);
    }
    {
        // Solution before factorization, factorization before analysis.
        Handle h;
        // One handle runs through both wrong orders: the refused factorization must not block the
        // analysis after it, and the analysis alone must not be enough for a solution.
        EXPECT_EQ(h.call(kPardisoFactorization, &a, 1, nullptr, nullptr), kPardisoInputInconsistent);
        ASSERT_EQ(h.call(kPardisoAnalysis, &a, 1, nullptr, nullptr), kPardisoSuccess);
        EXPECT_EQ(h.call(kPardisoSolution, &a, 1, b.data(), x.data()), kPardisoInputInconsistent);
    }
}

TEST(Pardiso, OnlyRealUnsymmetricAndStructurallySymmetricTypes)
{
    const TestCsr a = trux_test::fromDense(3, kKnownCases[0].dense);
    std::vector<double> x;
    {
        Handle h(kPardisoRealStructurallySymmetric);
        EXPECT_EQ(h.initError, kPardisoSuccess);
        ASSERT_EQ(h.solve(a, kKnownCases[0].plain, x), kPardisoSuccess);
        EXPECT_LT(trux_test::maxAbsDifference(x.data(), kKnownCases[0].x), 1e-13);
    }
    for (int mtype : {2, -2, 3, 4, -4, 6, 13}) {
        Handle h(mtype);
        EXPECT_EQ(h.initError, kPardisoInputInconsistent) << mtype;
        // solve returns the error of its analysis call, so this shows that the type is checked
        // again there and not only at initialisation. The destructor then still has to cope with a
        // handle whose type was refused.
        EXPECT_EQ(h.solve(a, kKnownCases[0].plain, x), kPardisoInputInconsistent) << mtype;
    }
}

TEST(Pardiso, InitialisationFillsTheDefaults)
{
    Handle h(kPardisoRealNonsymmetric, kPardisoMultiRecursiveIterative);
    EXPECT_EQ(h.initError, kPardisoSuccess);
    for (void* p : h.pt) EXPECT_EQ(p, nullptr);
    // Pairs of a 1-based entry number and its expected default: {10, 13} means iparm(10) = 13.
    // Changing a default in the interface means changing this table, and other tests build on
    // these values, such as iparm(2) = 2 for the ordering.
    const std::pair<int, int> defaults[] = {{1, 1}, {2, 2}, {3, 1}, {4, 0},  {5, 0},  {8, 0},
                                            {10, 13}, {11, 1}, {12, 0}, {13, 0}, {21, 1}, {26, 0},
                                            {32, 1}};
    for (auto [k, v] : defaults) EXPECT_EQ(h.iparmEntry(k), v) << "iparm(" << k << ")";
    for (double d : h.dparm) EXPECT_EQ(d, 0.0);
}

TEST(Pardiso, ForwardThenBackwardStageIsTheFullSolution)
{
    const TestCsr a = trux_test::reservoirMatrix(6, 5, 3, 7, 3.0);
    const int nrhs = 2;
    std::vector<double> b = trux_test::randomVector(nrhs * a.n, 77);
    for (int transposed = 0; transposed <= 1; ++transposed) {
        for (int scaling = 0; scaling <= 1; ++scaling) {
            Handle h;
            h.iparmEntry(kIparmTransposed) = transposed;
            h.iparmEntry(kIparmScaling) = scaling;
            std::vector<double> full;
            ASSERT_EQ(h.solve(a, b, full, nrhs), kPardisoSuccess);
            std::vector<double> middle(b.size()), x(b.size());
            // The stage is set only now, after h.solve has analysed and factorised, so both
            // partial solutions below reuse the factors that gave full.
            h.iparmEntry(kIparmSolveStage) = kPardisoForwardStage;
            ASSERT_EQ(h.call(kPardisoSolution, &a, nrhs, b.data(), middle.data()), kPardisoSuccess);
            h.iparmEntry(kIparmSolveStage) = kPardisoBackwardStage;
            // The output of the forward stage is the right-hand side of the backward one. With
            // scaling or transposition on, each permutation and scale factor must be applied in
            // exactly one of the stages, or x would differ from full.
            ASSERT_EQ(h.call(kPardisoSolution, &a, nrhs, middle.data(), x.data()), kPardisoSuccess);
            EXPECT_LT(trux_test::maxAbsDifference(x.data(), full), 1e-10 * trux_test::maxAbs(full))
                << "transposed " << transposed << " scaling " << scaling;
        }
    }
}

TEST(Pardiso, SeveralFactorizationsOfOnePattern)
{
    const TestCsr a = trux_test::reservoirMatrix(5, 5, 2, 11);
    TestCsr twice = a;
    // Only the values change, so the one analysis below serves both matrices.
    for (double& v : twice.value) v *= 2.0;
    const std::vector<double> b = trux_test::randomVector(a.n, 3);

    Handle h;
    h.maxfct = 2;
    ASSERT_EQ(h.call(kPardisoAnalysis, &a, 1, nullptr, nullptr), kPardisoSuccess);
    h.mnum = 1;
    ASSERT_EQ(h.call(kPardisoFactorization, &a, 1, nullptr, nullptr), kPardisoSuccess);
    h.mnum = 2;
    ASSERT_EQ(h.call(kPardisoFactorization, &twice, 1, nullptr, nullptr), kPardisoSuccess);
    std::vector<double> x1(a.n), x2(a.n);
    h.mnum = 1;
    ASSERT_EQ(h.call(kPardisoSolution, &a, 1, b.data(), x1.data()), kPardisoSuccess);
    h.mnum = 2;
    // The call passes the values of a, though factorization 2 was made from twice. The solution
    // must come from the stored factors that mnum selects, not from the values handed over.
    ASSERT_EQ(h.call(kPardisoSolution, &a, 1, b.data(), x2.data()), kPardisoSuccess);
    // From A x1 = b and 2A x2 = b follows x1 = 2 x2: where x1 has 6, x2 has 3. Mixing up the two
    // stored factorizations would break this factor.
    for (int i = 0; i < a.n; ++i) EXPECT_NEAR(x1[i], 2.0 * x2[i], 1e-12 * (1 + std::abs(x1[i])));

    // Releasing the factors of matrix 2 leaves matrix 1 usable.
    ASSERT_EQ(h.call(kPardisoReleaseFactors, nullptr, 1, nullptr, nullptr), kPardisoSuccess);
    // mnum is still 2 from the solution before the release, so it is factorization 2 that was
    // dropped and is now refused.
    EXPECT_EQ(h.call(kPardisoSolution, &a, 1, b.data(), x2.data()), kPardisoInputInconsistent);
    h.mnum = 1;
    EXPECT_EQ(h.call(kPardisoSolution, &a, 1, b.data(), x2.data()), kPardisoSuccess);
    // The same factors and the same right-hand side must give the same bits, so the difference is
    // exactly zero and needs no tolerance.
    EXPECT_EQ(trux_test::maxAbsDifference(x2.data(), x1), 0.0);
    // A new factorization after the release works again.
    h.mnum = 2;
    ASSERT_EQ(h.call(kPardisoFactorization, &twice, 1, nullptr, nullptr), kPardisoSuccess);
    EXPECT_EQ(h.call(kPardisoSolution, &a, 1, b.data(), x2.data()), kPardisoSuccess);
}

TEST(Pardiso, ReleaseAllClearsTheHandle)
{
    const TestCsr a = trux_test::fromDense(3, kKnownCases[0].dense);
    Handle h;
    std::vector<double> x;
    ASSERT_EQ(h.solve(a, kKnownCases[0].plain, x), kPardisoSuccess);
    EXPECT_NE(h.pt[0], nullptr);
    EXPECT_GT(h.iparmEntry(kIparmFactorMemory), 0);
    ASSERT_EQ(h.call(kPardisoReleaseAll, nullptr, 0, nullptr, nullptr), kPardisoSuccess);
    EXPECT_EQ(h.pt[0], nullptr);
    EXPECT_EQ(h.iparmEntry(kIparmFactorMemory), 0);
    // Releasing again, or releasing a handle that never analysed, is harmless.
    EXPECT_EQ(h.call(kPardisoReleaseAll, nullptr, 0, nullptr, nullptr), kPardisoSuccess);
    Handle fresh;
    EXPECT_EQ(fresh.call(kPardisoReleaseFactors, nullptr, 0, nullptr, nullptr), kPardisoSuccess);
    // Releasing an unused handle must not create any state in it.
    EXPECT_EQ(fresh.pt[0], nullptr);
}

TEST(Pardiso, ReportsMemoryNonzerosAndFlopsOnRequest)
{
    const TestCsr a = trux_test::reservoirMatrix(10, 10, 2, 4);
    Handle h;
    // A negative value asks for the count; the solver overwrites it with the result.
    h.iparmEntry(kIparmFactorNonzeros) = -1;
    h.iparmEntry(kIparmFactorMflops) = -1;
    ASSERT_EQ(h.call(kPardisoAnalysis, &a, 1, nullptr, nullptr), kPardisoSuccess);
    EXPECT_GT(h.iparmEntry(kIparmAnalysisMemory), 0);
    // Only the analysis has run, so no factor memory can be reported yet.
    EXPECT_EQ(h.iparmEntry(kIparmFactorMemory), 0);
    ASSERT_EQ(h.call(kPardisoFactorization, &a, 1, nullptr, nullptr), kPardisoSuccess);
    // The factors cover the pattern of A plus any fill, so their count cannot be below that of A.
    EXPECT_GE(h.iparmEntry(kIparmFactorNonzeros), a.nnz());
    EXPECT_GE(h.iparmEntry(kIparmFactorMflops), 0);
    EXPECT_GT(h.iparmEntry(kIparmFactorMemory), 0);
    EXPECT_GT(h.iparmEntry(kIparmPermanentMemory), h.iparmEntry(kIparmAnalysisMemory));
    EXPECT_EQ(h.iparmEntry(kIparmPerturbedPivots), 0);

    // Without a request the entries are left alone.
    Handle quiet;
    quiet.iparmEntry(kIparmFactorNonzeros) = 0;
    ASSERT_EQ(quiet.call(kPardisoAnalysisFactorization, &a, 1, nullptr, nullptr), kPardisoSuccess);
    EXPECT_EQ(quiet.iparmEntry(kIparmFactorNonzeros), 0);
}

TEST(Pardiso, RefinementAndResidualReport)
{
    const TestCsr a = trux_test::reservoirMatrix(10, 8, 3, 9, 6.0);
    const std::vector<double> b = trux_test::randomVector(a.n, 12);
    // The iterative solver kind is what turns on the dparm report; the direct handle at the end of
    // the test leaves those entries at 0.
    Handle h(kPardisoRealNonsymmetric, kPardisoMultiRecursiveIterative);
    h.iparmEntry(kIparmMaxRefinementSteps) = 3;
    std::vector<double> x;
    ASSERT_EQ(h.solve(a, b, x), kPardisoSuccess);
    EXPECT_LE(h.iparmEntry(kIparmRefinementStepsMade), 3);
    EXPECT_GE(h.dparmEntry(kDparmIterations), 1.0);
    // The first solution counts as one iteration and each refinement step as one more: 3 steps
    // give 4.
    EXPECT_EQ(h.dparmEntry(kDparmIterations), 1.0 + h.iparmEntry(kIparmRefinementStepsMade));
    // The reported residual is the true one (both are at rounding level, so
    // the order of the sums shows).
    std::vector<double> r = trux_test::multiply(a, x);
    for (int i = 0; i < a.n; ++i) r[i] -= b[i];
    const double relative = std::sqrt(trux_test::dot(r, r) / trux_test::dot(b, b));
    // Both numbers are mostly rounding error, so they are only asked to agree within a quarter:
    // 4e-16 would accept 3e-16 to 5e-16.
    EXPECT_NEAR(h.dparmEntry(kDparmRelativeResidual), relative, 0.25 * relative);
    EXPECT_LT(relative, 1e-8);

    // The direct solver kind reports nothing in dparm.
    Handle direct;
    ASSERT_EQ(direct.solve(a, b, x), kPardisoSuccess);
    EXPECT_EQ(direct.dparmEntry(kDparmRelativeResidual), 0.0);
    EXPECT_EQ(direct.dparmEntry(kDparmIterations), 0.0);
    EXPECT_EQ(direct.iparmEntry(kIparmRefinementStepsMade), 0);
}

TEST(Pardiso, OrderingsAndScalingGiveTheSameSolution)
{
    const TestCsr a = trux_test::reservoirMatrix(9, 9, 2, 21, 5.0);
    const std::vector<double> b = trux_test::randomVector(a.n, 8);
    std::vector<double> reference;
    // Solved with the default entries, so the loop below includes one combination that repeats
    // this set-up.
    Handle first;
    ASSERT_EQ(first.solve(a, b, reference), kPardisoSuccess);
    for (int ordering : {0, 2, 3}) {
        for (int scaling : {0, 1}) {
            Handle h;
            h.iparmEntry(kIparmOrdering) = ordering;
            h.iparmEntry(kIparmScaling) = scaling;
            std::vector<double> x;
            ASSERT_EQ(h.solve(a, b, x), kPardisoSuccess);
            EXPECT_LT(trux_test::maxAbsDifference(x.data(), reference),
                      1e-9 * trux_test::maxAbs(reference))
                << "ordering " << ordering << " scaling " << scaling;
        }
    }
}

// The nested-dissection ordering (iparm(2) = 2, the default, and 3), with
// its diagonal pivots, keeps fewer factor entries than COLAMD on a grid
// matrix and gives the same solution.
TEST(Pardiso, NestedDissectionKeepsLessFillThanColamd)
{
    const TestCsr a = trux_test::reservoirMatrix(40, 40, 2, 17);
    const std::vector<double> b = trux_test::randomVector(a.n, 3);
    // Returns the factor's entry count and leaves the solution in x. It uses EXPECT_EQ because the
    // ASSERT macros return without a value, which a function that returns int does not allow.
    const auto factorEntries = [&](int ordering, std::vector<double>& x) {
        Handle h;
        h.iparmEntry(kIparmOrdering) = ordering;
        h.iparmEntry(kIparmFactorNonzeros) = -1;
        EXPECT_EQ(h.solve(a, b, x), kPardisoSuccess);
        return h.iparmEntry(kIparmFactorNonzeros);
    };
    std::vector<double> colamd, nested, metis3;
    const int colamdEntries = factorEntries(1, colamd);
    const int nestedEntries = factorEntries(2, nested);
    // Orderings 3 and 2 must give the same count exactly, as both stand for the nested dissection.
    EXPECT_EQ(factorEntries(3, metis3), nestedEntries);
    // Asks for a clear gain, not just a smaller count: against 1000 entries with COLAMD, 799
    // passes and 800 fails.
    EXPECT_LT(nestedEntries, colamdEntries * 0.8) << colamdEntries;
    EXPECT_LT(trux_test::maxAbsDifference(nested.data(), colamd), 1e-9 * trux_test::maxAbs(colamd));
}

TEST(Pardiso, DefaultsInPlaceOfTuningEntriesButTheSystemAsAsked)
{
    const TestCsr a = trux_test::fromDense(3, kKnownCases[1].dense);
    Handle h;
    // With this entry at 0 the solver puts its defaults in place of the tuning entries, so the 5
    // refinement steps asked for below are dropped and none are made. The transposed entry is
    // still obeyed, since it decides which system is solved and not how.
    h.iparmEntry(kIparmUseOwnValues) = 0;
    h.iparmEntry(kIparmMaxRefinementSteps) = 5;
    h.iparmEntry(kIparmTransposed) = 1;
    std::vector<double> x;
    ASSERT_EQ(h.solve(a, kKnownCases[1].transposed, x), kPardisoSuccess);
    EXPECT_LT(trux_test::maxAbsDifference(x.data(), kKnownCases[1].xt), 1e-13);
    EXPECT_EQ(h.iparmEntry(kIparmRefinementStepsMade), 0);
}

TEST(Pardiso, EmptyMatrixIsSolvedTrivially)
{
    TestCsr empty;
    Handle h;
    std::vector<double> x;
    // n is 0 and b and x have no entries, so their data pointers may be null; all three phases
    // still have to succeed.
    EXPECT_EQ(h.solve(empty, {}, x), kPardisoSuccess);
}

TEST(Pardiso, StatisticsLineOnlyWithMessageLevelOne)
{
    const TestCsr a = trux_test::fromDense(3, kKnownCases[0].dense);
    for (int level : {0, 1}) {
        Handle h;
        h.msglvl = level;
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(h.call(kPardisoAnalysisFactorization, &a, 1, nullptr, nullptr), kPardisoSuccess);
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (level == 0) {
            EXPECT_EQ(out, "");
        } else {
            // rfind with position 0 can match only at the start, so this tests the beginning of
            // the line. The count after "nnz(L+U) = " is left open, as it depends on the ordering.
            EXPECT_EQ(out.rfind("PARDISO (SuperLU): n = 3, nnz(A) = 7, nnz(L+U) = ", 0), 0u) << out;
        }
    }
}

TEST(Pardiso, HandlesOnDifferentThreadsAreIndependent)
{
    constexpr int kSystems = 8;
    std::vector<TestCsr> matrices;
    // parallel has its full size before the threads start, so each iteration writes only to its
    // own element and nothing is reallocated under another thread.
    std::vector<std::vector<double>> rhs, sequential(kSystems), parallel(kSystems);
    for (int s = 0; s < kSystems; ++s) {
        matrices.push_back(trux_test::reservoirMatrix(12, 10, 3, 50 + s, 2.0));
        rhs.push_back(trux_test::randomVector(matrices.back().n, 60 + s));
    }
    for (int s = 0; s < kSystems; ++s) {
        Handle h;
        ASSERT_EQ(h.solve(matrices[s], rhs[s], sequential[s]), kPardisoSuccess);
    }
    // Failures are summed and checked after the loop, because an ASSERT returns from the function
    // and a return may not leave an OpenMP region.
    int failures = 0;
#pragma omp parallel for schedule(static) num_threads(4) reduction(+ : failures)
    for (int s = 0; s < kSystems; ++s) {
        Handle h;
        failures += h.solve(matrices[s], rhs[s], parallel[s]) != kPardisoSuccess;
    }
    EXPECT_EQ(failures, 0);
    // The vectors are compared for exact equality: a handle's result may not depend on which
    // thread ran it or on what the others did. Entries left at NaN would fail too, since NaN
    // differs from itself.
    for (int s = 0; s < kSystems; ++s) EXPECT_EQ(parallel[s], sequential[s]) << "system " << s;
}

TEST(Pardiso, ErrorTexts)
{
    // Besides the known codes, the table probes their edges: 0, the positive 3, -9 just past -8,
    // and -99 and -104 on either side of the -100 group all give an empty text.
    const std::pair<int, const char*> texts[] = {
        {-1, "input inconsistent\n"},
        {-2, "not enough memory\n"},
        {-3, "reordering problem\n"},
        {-4, "zero pivot, numerical factorization or iterative refinement problem\n"},
        {-5, "unclassified (internal) error\n"},
        {-6, "preordering failed (matrix type 11, 13 only)\n"},
        {-7, "diagonal matrix problem\n"},
        {-8, "32 bit integer overflow problem\n"},
        {-100, "Reached maximum number of Krylov-subspace iteration in iterative solver.\n"},
        {-101, "No sufficient convergence in Krylov-subspace iteration within 25 iterations.\n"},
        {-102, "Error in Krylov-subspace iteration.\n"},
        {-103, "Break-Down in Krylov-subspace iteration.\n"},
        {0, ""},
        {-9, ""},
        {-50, ""},
        {-99, ""},
        {-104, ""},
        {3, ""},
    };
    for (auto [code, text] : texts) EXPECT_EQ(pardisoErrorText(code), text) << code;
}

} // namespace

// iparm(35) = 1 takes the caller's 0-based arrays as they are: the same
// solution as the 1-based call, the arrays unchanged after every phase; a
// value other than 0 or 1 is input the layer rejects.
TEST(Pardiso, ZeroBasedIndicesAreReadAsTheyAre)
{
    const TestCsr a = trux_test::reservoirMatrix(4, 3, 3, 11);
    const std::vector<double> b = trux_test::randomVector(a.n, 12);
    Handle oneBased;
    std::vector<double> expected;
    ASSERT_EQ(oneBased.solve(a, b, expected), kPardisoSuccess);

    Handle zeroBased;
    zeroBased.iparmEntry(kIparmZeroBasedIndices) = 1;
    // The members are set directly because setMatrix would shift the indices to base 1. The calls
    // in the loop pass a null matrix for the same reason.
    zeroBased.n = a.n;
    zeroBased.ia = a.rowStart;
    zeroBased.ja = a.column;
    zeroBased.values = a.value;
    std::vector<double> x(b.size(), 0.0);
    for (int phase : {kPardisoAnalysis, kPardisoFactorization, kPardisoSolution}) {
        ASSERT_EQ(zeroBased.call(phase, nullptr, 1, b.data(), x.data()), kPardisoSuccess) << phase;
        // PARDISO works on these very arrays, so a shift to base 1 in place that was not undone
        // would show here, after the phase that did it.
        EXPECT_EQ(zeroBased.ia, a.rowStart) << phase;
        EXPECT_EQ(zeroBased.ja, a.column) << phase;
    }
    EXPECT_LT(trux_test::maxAbsDifference(x.data(), expected), 1e-13);

    // The 0-based arrays read as 1-based do not start at 1.
    Handle unmarked;
    unmarked.n = a.n;
    unmarked.ia = a.rowStart;
    unmarked.ja = a.column;
    unmarked.values = a.value;
    EXPECT_EQ(unmarked.call(kPardisoAnalysis, nullptr, 1, nullptr, nullptr), kPardisoInputInconsistent);
    // The handle already holds a valid analysis and factors, so the refusal must come from
    // checking the entry again in this phase.
    zeroBased.iparmEntry(kIparmZeroBasedIndices) = 2;
    EXPECT_EQ(zeroBased.call(kPardisoFactorization, nullptr, 1, nullptr, nullptr), kPardisoInputInconsistent);
}
