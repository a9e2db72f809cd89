// One SuperLU factorization of the PARDISO layer: the solves of A^T x = b
// (our own loops over SuperLU's supernodes) and of A x = b (SuperLU's
// dgstrs) on the same factors, with and without equilibration, and the
// solves with the single-precision copy of the factors (U held by the rows
// of its supernodes, the parts that hardly act left out), also of factors
// made in single precision.

#include "Platform/Pardiso/SuperLUFactors.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Platform/Pardiso/Pardiso.h"
#include "tests/SourceCode/Platform/SparseTestMatrices.h"

namespace {

using pardiso_layer::ColumnOrdering;
using pardiso_layer::SolveReport;
using pardiso_layer::SolveRequest;
using pardiso_layer::SparsePattern;
using pardiso_layer::SuperLUFactors;

// |b - op(A) x| / |b| for right-hand side k of the stacked vectors.
double relativeResidual(const trux_test::TestCsr& a, bool transposed, const std::vector<double>& x,
                        const std::vector<double>& b, int k)
{
    const std::size_t n = static_cast<std::size_t>(a.n);
    const std::vector<double> xk(x.begin() + k * n, x.begin() + (k + 1) * n);
    const std::vector<double> ax = transposed ? trux_test::multiplyTransposed(a, xk) : trux_test::multiply(a, xk);
    double r = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        r += (b[k * n + i] - ax[i]) * (b[k * n + i] - ax[i]);
        bb += b[k * n + i] * b[k * n + i];
    }
    return std::sqrt(r / bb);
}

std::vector<double> solved(SuperLUFactors& f, const SparsePattern& p, bool transposed, int nrhs,
                           const std::vector<double>& b, bool rounded)
{
    SolveRequest request;
    request.transposed = transposed;
    request.nrhs = nrhs;
    request.roundedFactors = rounded;
    SolveReport report;
    std::vector<double> x(b.size());
    f.solve(p, request, b.data(), x.data(), report);
    return x;
}

TEST(SuperLUFactors, PlainAndTransposedSolvesOnOneFactorization)
{
    // Rows scaled over two orders of magnitude, as a Jacobian's equations
    // are.
    const trux_test::TestCsr a = trux_test::reservoirMatrix(14, 11, 3, 21, 2.0);
    std::vector<int> scratch;
    SparsePattern p;
    ASSERT_TRUE(p.assign(a.n, a.rowStart.data(), a.column.data(), 0, scratch));
    p.order(ColumnOrdering::kNestedDissection);
    const int nrhs = 3;
    const std::vector<double> b = trux_test::randomVector(a.n * nrhs, 5);
    for (bool equilibrate : {false, true}) {
        SCOPED_TRACE(equilibrate ? "equilibrated" : "not scaled");
        SuperLUFactors f;
        ASSERT_EQ(f.factorize(p, a.value.data(), equilibrate), kPardisoSuccess);
        for (bool transposed : {false, true}) {
            SCOPED_TRACE(transposed ? "transposed" : "plain");
            const std::vector<double> x = solved(f, p, transposed, nrhs, b, false);
            for (int k = 0; k < nrhs; ++k) {
                // (Threshold pivoting on a matrix of rows of different
                // scales: residuals of 1e-12 to 2e-10.)
                EXPECT_LT(relativeResidual(a, transposed, x, b, k), 1e-9) << k;
                // One right-hand side alone gives the same bits.
                const std::vector<double> bk(b.begin() + k * a.n, b.begin() + (k + 1) * a.n);
                const std::vector<double> xk = solved(f, p, transposed, 1, bk, false);
                EXPECT_TRUE(std::equal(xk.begin(), xk.end(), x.begin() + k * a.n)) << k;
            }
            // Without a rounded copy a rounded solve is the solve itself.
            EXPECT_EQ(solved(f, p, transposed, nrhs, b, true), x);
        }
        // The rounded factors solve A^T x = b to single precision: close,
        // not exact; the plain solve ignores them.
        f.keepRoundedCopy();
        const std::vector<double> rounded = solved(f, p, true, nrhs, b, true);
        for (int k = 0; k < nrhs; ++k) {
            const double r = relativeResidual(a, true, rounded, b, k);
            EXPECT_LT(r, 1e-3) << k;
            EXPECT_GT(r, 1e-12) << k;
        }
        EXPECT_EQ(solved(f, p, true, nrhs, b, false), solved(f, p, true, nrhs, b, false));
        EXPECT_LT(relativeResidual(a, true, solved(f, p, true, nrhs, b, false), b, 0), 1e-9);
        // Released factors hold no copy.
        f.release();
        EXPECT_FALSE(f.valid());
    }
}

// `a` without the couplings above the diagonal whose row and column sum to a
// multiple of `every` (the diagonal kept): a structurally unsymmetric
// pattern, whose supernodes' rows reach unequal sets of columns.
trux_test::TestCsr withoutSomeUpperCouplings(const trux_test::TestCsr& a, int every)
{
    trux_test::TestCsr b;
    for (int i = 0; i < a.n; ++i) {
        for (int k = a.rowStart[i]; k < a.rowStart[i + 1]; ++k) {
            const int j = a.column[k];
            if (j > i && (i + j) % every == 0) continue;
            b.add(j, a.value[k]);
        }
        b.endRow();
    }
    return b;
}

TEST(SuperLUFactors, RoundedSolvesFollowTheFactorsOnEveryPattern)
{
    // The rounded solve is the double one with the factors' values rounded
    // to single precision, less the parts below kDroppedFactorPart of the
    // pivots they connect: its solution differs from the double one by
    // about that times the condition, never by a misplaced entry (that
    // would be of the order of the solution itself).
    const trux_test::TestCsr symmetric = trux_test::reservoirMatrix(17, 13, 2, 11, 1.0);
    const trux_test::TestCsr unsymmetric = withoutSomeUpperCouplings(trux_test::reservoirMatrix(17, 13, 2, 12, 1.0), 3);
    // Few wide supernodes whose rows reach more columns than there are
    // supernodes.
    const trux_test::TestCsr wide = trux_test::reservoirMatrix(4, 3, 4, 13, 1.0);
    struct Case {
        const char* name;
        const trux_test::TestCsr* a;
        ColumnOrdering ordering;
    };
    const Case cases[] = {
        {"symmetric pattern, nested dissection", &symmetric, ColumnOrdering::kNestedDissection},
        {"unsymmetric pattern, nested dissection", &unsymmetric, ColumnOrdering::kNestedDissection},
        {"unsymmetric pattern, partial pivoting", &unsymmetric, ColumnOrdering::kColamd},
        {"few wide supernodes", &wide, ColumnOrdering::kNestedDissection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const trux_test::TestCsr& a = *c.a;
        std::vector<int> scratch;
        SparsePattern p;
        ASSERT_TRUE(p.assign(a.n, a.rowStart.data(), a.column.data(), 0, scratch));
        p.order(c.ordering);
        SuperLUFactors f;
        ASSERT_EQ(f.factorize(p, a.value.data(), false), kPardisoSuccess);
        const std::vector<double> b = trux_test::randomVector(2 * a.n, 8);
        const std::vector<double> exact = solved(f, p, true, 2, b, false);
        f.keepRoundedCopy();
        const std::vector<double> rounded = solved(f, p, true, 2, b, true);
        double difference = 0.0;
        for (std::size_t i = 0; i < exact.size(); ++i) difference = std::max(difference, std::abs(rounded[i] - exact[i]));
        EXPECT_LT(difference, 1e-4 * trux_test::maxAbs(exact));
        EXPECT_GT(difference, 0.0);
        EXPECT_EQ(solved(f, p, true, 2, b, true), rounded);

        // Factorized in single precision: the same fill, and a rounded
        // copy that solves to about single precision.  Every elimination
        // step rounds, so it is further from the exact solve than the
        // rounded copy of the double factors (ten to a hundred times on
        // these matrices), but far nearer than a misplaced entry would
        // leave it.  The factors serve no other solve (NaN).
        SuperLUFactors single;
        ASSERT_EQ(single.factorizeInSingle(p, a.value.data()), kPardisoSuccess);
        EXPECT_TRUE(single.singlePrecision());
        EXPECT_EQ(single.factorNonzeros(), f.factorNonzeros());
        single.keepRoundedCopy();
        const std::vector<double> fromSingle = solved(single, p, true, 2, b, true);
        double singleDifference = 0.0;
        for (std::size_t i = 0; i < exact.size(); ++i)
            singleDifference = std::max(singleDifference, std::abs(fromSingle[i] - exact[i]));
        EXPECT_LT(singleDifference, 1e-3 * trux_test::maxAbs(exact));
        EXPECT_GT(singleDifference, 0.0);
        for (bool transposed : {false, true}) {
            const std::vector<double> refused = solved(single, p, transposed, 1, b, false);
            EXPECT_TRUE(std::all_of(refused.begin(), refused.begin() + a.n, [](double v) { return std::isnan(v); }))
                << transposed;
        }
        // Released, then factorized in double precision again.
        ASSERT_EQ(single.factorize(p, a.value.data(), false), kPardisoSuccess);
        EXPECT_FALSE(single.singlePrecision());
        EXPECT_EQ(solved(single, p, true, 2, b, false), exact);
    }
}

TEST(SuperLUFactors, SinglePrecisionRefusesValuesBeyondItsRange)
{
    // A value that is finite in double precision but not in single: no
    // factors, as for a value that is not finite.
    trux_test::TestCsr a = trux_test::reservoirMatrix(5, 4, 1, 3, 1.0);
    a.value[a.rowStart[2]] = 1e39;
    std::vector<int> scratch;
    SparsePattern p;
    ASSERT_TRUE(p.assign(a.n, a.rowStart.data(), a.column.data(), 0, scratch));
    p.order(ColumnOrdering::kNestedDissection);
    SuperLUFactors f;
    EXPECT_EQ(f.factorizeInSingle(p, a.value.data()), kPardisoZeroPivot);
    EXPECT_FALSE(f.valid());
    EXPECT_EQ(f.factorize(p, a.value.data(), false), kPardisoSuccess);
}

} // namespace

namespace {

// The rounded solves of `b` (one right-hand side) with the run's OpenMP
// threads set to `threads`.
std::vector<double> roundedOnThreads(SuperLUFactors& f, const SparsePattern& p, const std::vector<double>& b,
                                     int threads)
{
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    std::vector<double> x = solved(f, p, true, 1, b, true);
    omp_set_num_threads(before);
    return x;
}

TEST(SuperLUFactors, RoundedSolvesSplitOverTwoThreadsAsOnOne)
{
    // Grids large enough that the nested dissection's top separators hold
    // supernodes whose dense products the two threads share.  The
    // unsymmetric pattern's factors have dependencies beyond the tree of
    // the first ones, which the split must find.
    const trux_test::TestCsr symmetric = trux_test::reservoirMatrix(64, 48, 3, 31, 1.0);
    const trux_test::TestCsr unsymmetric = withoutSomeUpperCouplings(trux_test::reservoirMatrix(64, 48, 3, 32, 1.0), 3);
    const std::pair<const char*, const trux_test::TestCsr*> cases[] = {{"symmetric pattern", &symmetric},
                                                                       {"unsymmetric pattern", &unsymmetric}};
    for (const auto& [name, matrix] : cases) {
        SCOPED_TRACE(name);
        const trux_test::TestCsr& a = *matrix;
        std::vector<int> scratch;
        SparsePattern p;
        ASSERT_TRUE(p.assign(a.n, a.rowStart.data(), a.column.data(), 0, scratch));
        p.order(ColumnOrdering::kNestedDissection);
        SuperLUFactors f;
        ASSERT_EQ(f.factorize(p, a.value.data(), false), kPardisoSuccess);
        f.keepRoundedCopy();
        const pardiso_layer::SupernodeSplit& split = f.split();
        ASSERT_TRUE(split.valid());
        EXPECT_GT(split.sharedProducts, 0);
        // Every supernode in one of the three lists, once.
        std::vector<int> all(split.parts[0]);
        all.insert(all.end(), split.parts[1].begin(), split.parts[1].end());
        all.insert(all.end(), split.serial.begin(), split.serial.end());
        std::sort(all.begin(), all.end());
        for (std::size_t k = 0; k < all.size(); ++k) ASSERT_EQ(all[k], static_cast<int>(k));
        EXPECT_FALSE(split.serial.empty());

        const std::vector<double> b = trux_test::randomVector(a.n, 9);
        const std::vector<double> exact = solved(f, p, true, 1, b, false);
        const std::vector<double> one = roundedOnThreads(f, p, b, 1);
        const std::vector<double> two = roundedOnThreads(f, p, b, 2);
        EXPECT_EQ(one, two);
        double difference = 0.0;
        for (std::size_t i = 0; i < exact.size(); ++i) difference = std::max(difference, std::abs(two[i] - exact[i]));
        EXPECT_LT(difference, 1e-4 * trux_test::maxAbs(exact));
        // Solved again from within a parallel region (one thread then).
        std::vector<double> nested;
#pragma omp parallel num_threads(2)
        {
#pragma omp single
            nested = solved(f, p, true, 1, b, true);
        }
        EXPECT_EQ(nested, one);
    }
}

} // namespace
