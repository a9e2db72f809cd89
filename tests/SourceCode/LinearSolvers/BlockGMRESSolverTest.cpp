// Block GMRES solver: exact preconditioner, trivial right-hand sides,
// iteration limits, refused settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <omp.h>
#include <unistd.h>

#include "Input/SimulatorData.h"
#include "LinearSolvers/BlockGMRESSolver.h"
#include "LinearSolvers/GMRES.h"
#include "LinearSolvers/SysMatwrapper.h"
#include "BlockSystemTestSupport.h"
#include "ResidentMemory.h"

using namespace trux_test;

namespace {

constexpr int kGmresBilu0 = 4;

// A chain of cells without secondary unknowns and without wells: the
// reduced matrix is block tridiagonal, where block ILU(0) is exact.
TestProblem chain(int cells, std::vector<int> implicitCount = {})
{
    std::vector<std::pair<int, int>> edges;
    for (int i = 0; i + 1 < cells; ++i) edges.push_back({i, i + 1});
    if (implicitCount.empty()) implicitCount.assign(static_cast<std::size_t>(cells), 2);
    return TestProblem(std::vector<int>(static_cast<std::size_t>(cells), kCellPrimaryOnly), edges, implicitCount,
                       {});
}

TEST(BlockGMRESSolver, ExactIluOnBlockTridiagonalConvergesInOneIteration)
{
    setThreadCount(1);
    for (auto counts : {std::vector<int>{}, std::vector<int>{2, 1, 2, 2, 1, 2, 1, 2}}) {
        TestProblem p = chain(8, counts);
        auto sys = p.makeSystem(kGmresBilu0);
        ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
        int iterations = -1;
        ASSERT_EQ(sys->solve(iterations), 1);
        EXPECT_EQ(iterations, 1);
        EXPECT_LT(p.maxError(sys->solution, p.exactUpdate()), 1e-12);
    }
}

TEST(BlockGMRESSolver, ZeroRightHandSideConvergesAtOnce)
{
    TestProblem p = chain(4);
    std::fill(p.rhs.begin(), p.rhs.end(), 0.0);
    p.writeResidual();
    auto sys = p.makeSystem(kGmresBilu0);
    ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
    int iterations = -1;
    EXPECT_EQ(sys->solve(iterations), 1);
    EXPECT_EQ(iterations, 0);
    for (int g = 0; g < p.N; ++g) EXPECT_EQ(sys->solution[p.stride[g]], 0.0);
}

TEST(BlockGMRESSolver, NoIterationAllowedIsNotConvergedWithTheWarning)
{
    TestProblem p = chain(4);
    auto sys = p.makeSystem(kGmresBilu0, 1e-12, 0);
    ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
    CoutCapture out;
    int iterations = -1;
    EXPECT_EQ(sys->solve(iterations), 32);
    EXPECT_EQ(iterations, 0);
    EXPECT_NE(out.text().find("\nWARNING: GMRES not converged, please increase value for the number of iterations "
                              "before restarting!\n"),
              std::string::npos)
        << out.text();
}

// A diagonal operator for the generic algorithm.
struct Diagonal {
    std::vector<double> d;
    void ax(const MV_Vector_double& x, MV_Vector_double& y) const
    {
        if (!y.isReference) y.newsize(x.size);
        for (int i = 0; i < x.size; ++i) y.data[i] = d[i] * x.data[i];
    }
};

TEST(GMRES_R, RestartCountsAndTrueResidualAfterACycle)
{
    Diagonal A{{1.0, 2.0, 3.0, 4.0, 5.0, 6.0}};
    Preconditioner identity;
    GmresWorkspace ws;
    MV_Vector_double b(6);
    for (int i = 0; i < 6; ++i) b.data[i] = 1.0;
    // Six distinct eigenvalues: exact after six steps; with m = 6 inside the
    // cycle, with m = 3 after the second cycle's true residual.
    {
        MV_Vector_double x(6);
        for (int i = 0; i < 6; ++i) x.data[i] = 0.0;
        int iterations = 50;
        double tol = 1e-10;
        EXPECT_EQ(GMRES_R(A, x, b, identity, ws, 6, iterations, tol, true), 0);
        EXPECT_LE(iterations, 6);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(x.data[i], 1.0 / (i + 1), 1e-9);
    }
    {
        MV_Vector_double x(6);
        for (int i = 0; i < 6; ++i) x.data[i] = 0.0;
        int iterations = 1;
        double tol = 1e-10;
        EXPECT_EQ(GMRES_R(A, x, b, identity, ws, 3, iterations, tol, true), 1);
        EXPECT_EQ(iterations, 1);  // not converged: the limit stays
        EXPECT_GT(tol, 1e-10);
    }
    {
        MV_Vector_double x(6);
        for (int i = 0; i < 6; ++i) x.data[i] = 0.0;
        int iterations = 50;
        double tol = 1e-10;
        EXPECT_EQ(GMRES_R(A, x, b, identity, ws, 0, iterations, tol, true), 1);  // m < 1 makes no step
    }
}

TEST(GMRES_R, BasisTakesMemoryOnlyForTheVectorsASolveWrites)
{
    // Three distinct eigenvalues: exact after three steps, while a restart
    // length of 100 reserves 203 vectors of 1.6 MB.
    const int n = 200000;
    const int restart = 100;
    Diagonal A{std::vector<double>(n)};
    MV_Vector_double b(n);
    for (int i = 0; i < n; ++i) {
        A.d[i] = 1.0 + i % 3;
        b.data[i] = 1.0;
    }
    Preconditioner identity;
    GmresWorkspace ws;
    MV_Vector_double x(n);
    for (int i = 0; i < n; ++i) x.data[i] = 0.0;
    int iterations = 50;
    double tol = 1e-10;
    ASSERT_EQ(GMRES_R(A, x, b, identity, ws, restart, iterations, tol, true), 0);
    EXPECT_LE(iterations, 3);
    for (int i = 0; i < n; i += 997) EXPECT_NEAR(x.data[i], 1.0 / A.d[i], 1e-9);

    const std::size_t vector = static_cast<std::size_t>(n) * sizeof(double);
    ASSERT_EQ(ws.basisSize(), static_cast<std::size_t>(2 * restart + 3) * n);
    const std::size_t resident = residentBytes(ws.basisData(), ws.basisSize());
    // V_0..V_3, Z_0..Z_2, w and r, with room for page rounding.
    EXPECT_GT(resident, 0u);
    EXPECT_LE(resident, 16 * vector) << resident / vector << " vectors of " << 2 * restart + 3;

    // Released between solves, the basis takes no memory, and the next
    // solve on it gives the same bits as on a fresh workspace.
    {
        ws.releaseBasis();
        EXPECT_LE(residentBytes(ws.basisData(), ws.basisSize()), 2 * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
        GmresWorkspace fresh;
        MV_Vector_double x1(n), x2(n);
        for (int i = 0; i < n; ++i) x1.data[i] = x2.data[i] = 0.0;
        int it1 = 50, it2 = 50;
        double tol1 = 1e-10, tol2 = 1e-10;
        ASSERT_EQ(GMRES_R(A, x1, b, identity, ws, restart, it1, tol1, true), 0);
        ASSERT_EQ(GMRES_R(A, x2, b, identity, fresh, restart, it2, tol2, true), 0);
        EXPECT_EQ(it1, it2);
        EXPECT_TRUE(std::equal(x1.data, x1.data + n, x2.data));
    }

    // A longer restart grows the storage: the written values are kept and
    // the new ones are 0, as for a zero-filled array.
    const double v0 = ws.V(0)[n / 2];
    ASSERT_NE(v0, 0.0);
    ws.prepare(n, restart);
    EXPECT_EQ(ws.basisSize(), static_cast<std::size_t>(2 * restart + 3) * n);
    ws.prepare(n, restart + 10);
    ASSERT_EQ(ws.basisSize(), static_cast<std::size_t>(2 * (restart + 10) + 3) * n);
    EXPECT_EQ(ws.basisData()[n / 2], v0);
    const double* tail = ws.basisData() + static_cast<std::size_t>(2 * restart + 3) * n;
    EXPECT_TRUE(std::all_of(tail, tail + 20 * static_cast<std::size_t>(n), [](double v) { return v == 0.0; }));
}

TEST(GMRES_R, SmallBasisKeepsItsPagesBetweenSolves)
{
    // 203 vectors of 160 KB (32 MB, a grid of some 10,000 cells): released
    // after every solve, its pages would fault in again at the next one.
    const int n = 20000;
    const int restart = 100;
    Diagonal A{std::vector<double>(n)};
    MV_Vector_double b(n), x(n);
    for (int i = 0; i < n; ++i) {
        A.d[i] = 1.0 + i % 3;
        b.data[i] = 1.0;
        x.data[i] = 0.0;
    }
    Preconditioner identity;
    GmresWorkspace ws;
    int iterations = 50;
    double tol = 1e-10;
    ASSERT_EQ(GMRES_R(A, x, b, identity, ws, restart, iterations, tol, true), 0);
    ASSERT_LT(ws.basisSize() * sizeof(double), ZeroGrownDoubles::kReleasedBytes);
    const std::size_t written = residentBytes(ws.basisData(), ws.basisSize());
    ws.releaseBasis();
    EXPECT_EQ(residentBytes(ws.basisData(), ws.basisSize()), written);
    EXPECT_GE(written, 8 * static_cast<std::size_t>(n) * sizeof(double));
}

// A non-symmetric tridiagonal operator for long vectors.
struct Tridiagonal {
    int n;
    void ax(const MV_Vector_double& x, MV_Vector_double& y) const
    {
        if (!y.isReference) y.newsize(x.size);
        for (int i = 0; i < n; ++i) {
            double v = (3.0 + (i % 7) * 0.25) * x.data[i];
            if (i > 0) v -= 1.2 * x.data[i - 1];
            if (i + 1 < n) v -= 0.7 * x.data[i + 1];
            y.data[i] = v;
        }
    }
};

// Solves A x = b from zero on `ws` (restart 8); the iterations in `iterations`.
std::vector<double> solveTridiagonal(const Tridiagonal& A, const MV_Vector_double& b, GmresWorkspace& ws,
                                     int& iterations)
{
    Preconditioner identity;
    MV_Vector_double x(A.n);
    for (int i = 0; i < A.n; ++i) x.data[i] = 0.0;
    iterations = 200;
    double tol = 1e-10;
    EXPECT_EQ(GMRES_R(A, x, b, identity, ws, 8, iterations, tol, true), 0);
    return std::vector<double>(x.data, x.data + A.n);
}

TEST(GMRES_R, LentStorageHoldsTheFirstVectorsAndIsLeftAloneAfterTheLoan)
{
    // Vectors of 4.8 MB; restart 8 (19 vectors) with restarts in between.
    const int n = 600000;
    const std::size_t vector = static_cast<std::size_t>(n) * sizeof(double);
    Tridiagonal A{n};
    MV_Vector_double b(n);
    for (int i = 0; i < n; ++i) b.data[i] = std::sin(0.01 * i) + 0.5;
    GmresWorkspace reference;
    int expectedIterations = 0;
    const std::vector<double> expected = solveTridiagonal(A, b, reference, expectedIterations);
    ASSERT_GT(expectedIterations, 8);

    // Room for two vectors in one region (whose start is off the 64-byte
    // boundary), for three in another, too little for one in a third; dead
    // values (NaN) that the solve must never read.
    const double nan = std::nan("");
    std::vector<double> first(2 * static_cast<std::size_t>(n) + 9, nan), second(3 * static_cast<std::size_t>(n) + 8, nan),
        small(static_cast<std::size_t>(n) - 1, nan);
    LentStorage lent;
    lent.add({first.data() + 1, first.size() - 1});
    lent.add({small.data(), small.size()});
    lent.add({second.data(), second.size()});

    GmresWorkspace ws;
    ws.lend(lent);
    int iterations = 0;
    EXPECT_EQ(solveTridiagonal(A, b, ws, iterations), expected);
    EXPECT_EQ(iterations, expectedIterations);
    EXPECT_EQ(ws.lentVectors(), 5);
    // r, w, V_0, Z_0 and V_1 went to the lent storage: their places in the
    // own basis are untouched, V_2 (past the loan) is written there.
    const auto ownPlace = [&](int j) { return ws.basisData() + static_cast<std::size_t>(j) * n; };
    // Each where it starts on a 64-byte boundary.
    const auto within = [&](const double* v, const std::vector<double>& region) {
        return v >= region.data() && v + n <= region.data() + region.size() &&
               reinterpret_cast<std::uintptr_t>(v) % 64 == 0;
    };
    EXPECT_TRUE(within(ws.r(), first) && within(ws.w(), first));
    EXPECT_TRUE(within(ws.V(0), second) && within(ws.Z(0), second) && within(ws.V(1), second));
    // (Their middles: a 2 MB page of a written neighbour may reach 2 MB in.)
    const std::size_t margin = (std::size_t(2) << 20) / sizeof(double);
    for (const int j : {0, 1, 9, 17, 18})
        EXPECT_EQ(residentBytes(ownPlace(j) + margin, n - 2 * margin), 0u) << j;
    EXPECT_GT(residentBytes(ownPlace(2), n), vector / 2);
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](double v) { return std::isnan(v); }));
    EXPECT_FALSE(std::isnan(second[n / 2]));

    // A release before a set-up gives the lent pages back too.
    ws.releaseBasis();
    EXPECT_LE(residentBytes(second.data(), second.size()), 2 * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));

    // After the loan the storage is left alone and the solve is unchanged.
    ws.endLoan();
    std::fill(first.begin(), first.end(), nan);
    std::fill(second.begin(), second.end(), nan);
    EXPECT_EQ(solveTridiagonal(A, b, ws, iterations), expected);
    EXPECT_EQ(ws.lentVectors(), 0);
    for (const std::vector<double>* region : {&first, &second})
        EXPECT_TRUE(std::all_of(region->begin(), region->end(), [](double v) { return std::isnan(v); }));
}

TEST(GMRES_R, LongVectorsGiveTheSerialIterationsOnEveryTeamSize)
{
    // Long enough for the vector work to be split over the threads (one
    // region per Gram-Schmidt step and per update), with restarts.
    const int n = 3 * gmres_detail::kParallelThreshold;
    Tridiagonal A{n};
    Preconditioner identity;
    MV_Vector_double b(n);
    for (int i = 0; i < n; ++i) b.data[i] = std::sin(0.01 * i) + 0.5;
    const int team = omp_get_max_threads();
    std::vector<int> counts;
    std::vector<std::vector<double>> solutions;
    for (int threads : {1, 2, 5}) {
        omp_set_num_threads(threads);
        GmresWorkspace ws;
        MV_Vector_double x(n);
        for (int i = 0; i < n; ++i) x.data[i] = 0.0;
        int iterations = 200;
        double tol = 1e-10;
        ASSERT_EQ(GMRES_R(A, x, b, identity, ws, 8, iterations, tol, true), 0) << threads;
        counts.push_back(iterations);
        solutions.emplace_back(x.data, x.data + n);
        MV_Vector_double r(n);
        A.ax(x, r);
        double worst = 0.0;
        for (int i = 0; i < n; ++i) worst = std::max(worst, std::fabs(r.data[i] - b.data[i]));
        EXPECT_LT(worst, 1e-8) << threads;
    }
    omp_set_num_threads(team);
    for (std::size_t k = 1; k < counts.size(); ++k) {
        EXPECT_EQ(counts[k], counts[0]);
        double difference = 0.0;
        for (int i = 0; i < n; ++i) difference = std::max(difference, std::fabs(solutions[k][i] - solutions[0][i]));
        EXPECT_LT(difference, 1e-9);
    }
}

// On one thread a Gram-Schmidt step updates w and sums the next dot product
// in one pass; the result must be that of the textbook passes (each dot
// product summed in index order, then w -= h V_k) to the bit, for the first
// step, later steps, and vectors of odd length.
TEST(GMRES_R, OneThreadGramSchmidtStepIsThatOfSeparatePasses)
{
    struct Case {
        int n;
        int step;
    };
    const int team = omp_get_max_threads();
    omp_set_num_threads(1);
    for (const Case c : {Case{1, 0}, Case{7, 0}, Case{7, 1}, Case{33, 4}, Case{1001, 6}}) {
        SCOPED_TRACE("n " + std::to_string(c.n) + ", step " + std::to_string(c.step));
        GmresWorkspace ws;
        ws.prepare(c.n, c.step + 1);
        std::vector<std::vector<double>> basis;
        for (int k = 0; k <= c.step; ++k) {
            double* v = ws.V(k);
            for (int j = 0; j < c.n; ++j) v[j] = std::sin(0.37 * (j + 1) * (k + 2)) + 0.01 * k;
            basis.emplace_back(v, v + c.n);
        }
        std::vector<double> w(static_cast<std::size_t>(c.n)), expected(w.size());
        for (int j = 0; j < c.n; ++j) w[j] = expected[j] = std::cos(0.11 * j) + 1.5;
        std::vector<double> h;
        for (int k = 0; k <= c.step; ++k) {
            double s = 0.0;
            for (int j = 0; j < c.n; ++j) s += expected[j] * basis[k][j];
            h.push_back(s);
            for (int j = 0; j < c.n; ++j) expected[j] += -s * basis[k][j];
        }
        double norm = 0.0;
        for (int j = 0; j < c.n; ++j) norm += expected[j] * expected[j];
        norm = std::sqrt(norm);

        gmres_detail::orthogonalize(ws, w.data(), c.step, c.n);
        for (int k = 0; k <= c.step; ++k) EXPECT_EQ(ws.H(k, c.step), h[k]) << "k " << k;
        EXPECT_EQ(ws.H(c.step + 1, c.step), norm);
        for (int j = 0; j < c.n; ++j) {
            EXPECT_EQ(w[j], expected[j]) << "entry " << j;
            EXPECT_EQ(ws.V(c.step + 1)[j], (1.0 / norm) * expected[j]) << "entry " << j;
        }
    }
    omp_set_num_threads(team);
}

TEST(BlockGMRESSolverDeathTest, RestartBelowOneIsRefused)
{
    EXPECT_EXIT(
        {
            stdoutToStderr();
            BlockGMRESSolver(1, 1e-6, 10, 0, SimulatorData::instance());
        }, ::testing::ExitedWithCode(1),
                "GMRES restart length must be at least 1");
}

TEST(BlockGMRESSolverDeathTest, WrongPreconditionerTypeEndsWithAFailureCode)
{
    EXPECT_EXIT(
        {
            stdoutToStderr();
            BlockGMRESSolver solver(9, 1e-6, 10, 5, SimulatorData::instance());
            solver.createPreconditioner();
        },
        ::testing::ExitedWithCode(255), "Wrong preconditioner choice for BlockGMRESSolver");
}

TEST(BlockGMRESSolver, IdentityTypeCopiesItsInput)
{
    BlockGMRESSolver solver(0, 1e-6, 10, 5, SimulatorData::instance());
    solver.createPreconditioner();
    EXPECT_EQ(solver.systemPreconditioner(), nullptr);
    MV_Vector_double in(3), out;
    for (int i = 0; i < 3; ++i) in.data[i] = i + 0.5;
    solver.preconditioner->solve(in, out);
    ASSERT_EQ(out.size, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out.data[i], i + 0.5);
}

}  // namespace
