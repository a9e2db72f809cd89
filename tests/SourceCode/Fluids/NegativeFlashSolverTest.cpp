// Negative flash of library mixtures (Peng-Robinson) on feeds outside the
// two-phase region and outside the gas / oil / water tie-triangle: equal
// fugacities, the material balance and K = composition ratio, agreement
// with an independent textbook negative flash (tests/data/flash_reference);
// the Newton Jacobian against central differences of its residual, N =
// 2nc + 1, quadratic convergence; the stages' edge cases; the refused
// counts; no heap allocation after the first call.

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "FluidTestSetup.h"
#include "OutputCapture.h"
#include "Fluids/NegativeFlashSolver.h"

using namespace fluid_test;

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// One line of a reference file: nc names... P T z... then `values`.
struct ReferenceCase {
    std::vector<std::string> names;
    double p = 0.0, t = 0.0;
    std::vector<double> z;
    std::vector<double> values;
};

std::vector<ReferenceCase> referenceCases(const std::string& file, int fractions, int np)
{
    std::ifstream in(std::string(TRUX_SOURCE_DIR) + "/tests/data/flash_reference/" + file);
    std::vector<ReferenceCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        int nc = 0;
        s >> nc;
        ReferenceCase c;
        c.names.resize(sz(nc));
        c.z.resize(sz(nc));
        c.values.resize(sz(fractions + np * nc));
        for (std::string& n : c.names) s >> n;
        s >> c.p >> c.t;
        for (double& v : c.z) s >> v;
        for (double& v : c.values) s >> v;
        if (s) cases.push_back(c);
    }
    return cases;
}

// A record at (P, T) with overall composition z.
std::vector<ADscalar> recordOf(double p, double t, const std::vector<double>& z)
{
    std::vector<ADscalar> row = zeroRow();
    row[sz(L::PRES)] = p;
    row[sz(L::TEMP)] = t;
    for (std::size_t i = 0; i < z.size(); ++i) row[sz(L::ZC) + i] = z[i];
    return row;
}

double xcp(const std::vector<ADscalar>& row, int p, int i, int nc) { return row[sz(L::XCP + p * nc + i)].value; }
double fug(const std::vector<ADscalar>& row, int p, int i, int nc) { return row[sz(L::FUG + p * nc + i)].value; }
double nu(const std::vector<ADscalar>& row, int p) { return row[sz(L::NU + p)].value; }

// Fugacity equality to `tolerance` (relative to P), z = sum nu_p x_p to
// `balanceTolerance`, and K = x(list[k]) / x(list[0]).
void expectEquilibrium(const std::vector<ADscalar>& row, const std::vector<int>& list, const std::vector<double>& K,
                       int nc, double tolerance, double balanceTolerance = 1e-12)
{
    const double P = row[sz(L::PRES)].value;
    for (int i = 0; i < nc; ++i) {
        double balance = 0.0;
        for (int p : list) balance += nu(row, p) * xcp(row, p, i, nc);
        EXPECT_NEAR(balance, row[sz(L::ZC + i)].value, balanceTolerance) << "component " << i;
        for (std::size_t k = 1; k < list.size(); ++k) {
            EXPECT_NEAR((fug(row, list[k], i, nc) - fug(row, list[0], i, nc)) / P, 0.0, tolerance) << i;
            EXPECT_DOUBLE_EQ(K[(k - 1) * sz(nc) + sz(i)], xcp(row, list[k], i, nc) / xcp(row, list[0], i, nc)) << i;
        }
    }
}

} // namespace

// Two-phase negative flashes (vapour fraction below 0) of a three- and a
// five-component mixture from Wilson's K-values, the liquid as reference.
TEST(NegativeFlashSolver, TwoPhaseFeedOutsideTheEnvelopeMatchesAnIndependentNegativeFlash)
{
    const std::vector<ReferenceCase> cases = referenceCases("negative_two_phase.txt", 1, 2);
    ASSERT_EQ(cases.size(), 2u);
    const std::vector<int> list = {1, 0};  // reference: the liquid
    for (const ReferenceCase& c : cases) {
        const int nc = static_cast<int>(c.z.size());
        SCOPED_TRACE(::testing::Message() << nc << " components at " << c.p << " bar");
        freshInput(nc, 2, 1);
        EOSTestFluid fluid(c.names);
        NegativeFlashSolver solver(fluid, nc, 2, 100);
        std::vector<ADscalar> row = recordOf(c.p, c.t, c.z);
        std::vector<double> K(sz(nc));
        wilsonKValues(fluid.data, nc, c.p, c.t, K.data());
        int ssi = -1, newton = -1;
        ASSERT_EQ(solver.negativeFlash(2, list.data(), row.data(), K.data(), &ssi, &newton, 1, 1e-4, 1e-12), 0);
        EXPECT_GT(ssi, 0);
        const double V = c.values[0];
        ASSERT_LT(V, 0.0);  // the case is a negative flash
        EXPECT_NEAR(nu(row, 0), V, 1e-8);
        EXPECT_NEAR(nu(row, 1), 1.0 - V, 1e-8);
        for (int i = 0; i < nc; ++i) {
            EXPECT_NEAR(xcp(row, 0, i, nc), c.values[sz(1 + i)], 1e-8) << i;
            EXPECT_NEAR(xcp(row, 1, i, nc), c.values[sz(1 + nc + i)], 1e-8) << i;
        }
        expectEquilibrium(row, list, K, nc, 1e-12);
    }
}

// Gas / oil / water on methane, decane and water with a negative gas
// fraction: the tie-triangle found from nearly pure phases, and a negative
// flash from K-values of that start, both against the reference.
TEST(NegativeFlashSolver, ThreePhaseFeedOutsideTheTieTriangleMatchesAnIndependentNegativeFlash)
{
    const std::vector<ReferenceCase> cases = referenceCases("negative_three_phase.txt", 3, 3);
    ASSERT_EQ(cases.size(), 2u);
    const std::vector<int> list = {0, 1, 2};
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "at " << c.p << " bar, " << c.t << " K");
        const int nc = 3;
        freshInput(nc, 3, 1);
        EOSTestFluid fluid(c.names, 3);
        NegativeFlashSolver solver(fluid, nc, 3, 200);
        std::vector<ADscalar> row = recordOf(c.p, c.t, c.z);
        std::vector<double> K(sz(2 * nc));
        ASSERT_EQ(solver.solveThreePhaseTieSimplex(row.data(), K.data(), 3, list.data()), 0);
        ASSERT_LT(c.values[0], 0.0);  // a negative gas fraction
        for (int p = 0; p < 3; ++p) {
            EXPECT_NEAR(nu(row, p), c.values[sz(p)], 1e-8) << p;
            for (int i = 0; i < nc; ++i) EXPECT_NEAR(xcp(row, p, i, nc), c.values[sz(3 + p * nc + i)], 1e-8) << p;
        }
        // Newton stops on the fugacities (1e-8): the balance follows to
        // about that tolerance.
        expectEquilibrium(row, list, K, nc, 1e-8, 1e-8);

        // From K-values a little off the converged ones, initial split on.
        std::vector<ADscalar> again = recordOf(c.p, c.t, c.z);
        std::vector<double> start = K;
        for (double& k : start) k *= 1.2;
        int ssi = 0, newton = 0;
        ASSERT_EQ(solver.negativeFlash(3, list.data(), again.data(), start.data(), &ssi, &newton, 1, 1e-6, 1e-11), 0);
        for (int p = 0; p < 3; ++p) EXPECT_NEAR(nu(again, p), c.values[sz(p)], 1e-8) << p;
        expectEquilibrium(again, list, start, nc, 1e-11);
    }
}

namespace {

// A two-phase fixture: C1 / C3 / NC10 at 80 bar, 360 K, feed outside the
// envelope, liquid reference.
struct TwoPhaseFixture {
    TwoPhaseFixture() : fluid((freshInput(3, 2, 1), std::vector<std::string>{"C1", "C3", "NC10"})), solver(fluid, 3, 2, 100)
    {
        row = recordOf(80.0, 360.0, {0.2, 0.2, 0.6});
        wilsonKValues(fluid.data, 3, 80.0, 360.0, K.data());
        subset = {2, 1, 0};
    }
    // Values of the N residuals at the record's current unknowns.
    std::vector<double> residualValues(const int* mask)
    {
        solver.seedNewtonUnknowns(subset.data(), row.data(), mask);
        EXPECT_EQ(solver.evaluateNewtonResiduals(subset.data(), row.data(), mask), 0);
        std::vector<double> r;
        for (std::size_t k = 0; k < solver.newtonResiduals().size(); ++k) r.push_back(solver.newtonResiduals()[k].value);
        return r;
    }
    // The value of unknown k (in the Newton numbering with every mask 1).
    double& unknown(int k)
    {
        const int nc = 3, n = 2;
        if (k < n * nc) return row[sz(L::XCP + subset[sz(1 + k % n)] * nc + k / n)].value;
        return row[sz(L::NU + subset[sz(1 + k - n * nc)])].value;
    }

    EOSTestFluid fluid;
    NegativeFlashSolver solver;
    std::vector<ADscalar> row;
    std::vector<double> K = std::vector<double>(3);
    std::vector<int> subset;
};

} // namespace

// Two phases, three components: N = 2 nc + 1 = 7 unknowns and rows, and
// every Jacobian entry equals the central difference of its residual.
TEST(NegativeFlashSolver, NewtonJacobianMatchesCentralDifferencesOfTheResidual)
{
    TwoPhaseFixture f;
    int ssi = 0;
    ASSERT_EQ(f.solver.successiveSubstitution(f.subset.data(), f.row.data(), f.K.data(), 1e-2, &ssi, 1), 0);
    // Move away from the solution so that no residual is near zero.
    f.row[sz(L::XCP + 0)].value += 0.01;
    f.row[sz(L::NU + 1)].value = 1.05;
    const int* mask = f.solver.componentMask.data();
    const int N = f.solver.seedNewtonUnknowns(f.subset.data(), f.row.data(), mask);
    ASSERT_EQ(N, 2 * 3 + 1);
    ASSERT_EQ(f.solver.evaluateNewtonResiduals(f.subset.data(), f.row.data(), mask), 0);
    ASSERT_EQ(f.solver.newtonResiduals().size(), sz(N));
    std::vector<double> jacobian(sz(N * N));
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) jacobian[sz(r * N + c)] = f.solver.newtonResiduals()[sz(r)].derivative(sz(c));
    for (int c = 0; c < N; ++c) {
        const double h = 1e-6;
        const double saved = f.unknown(c);
        f.unknown(c) = saved + h;
        const std::vector<double> plus = f.residualValues(mask);
        f.unknown(c) = saved - h;
        const std::vector<double> minus = f.residualValues(mask);
        f.unknown(c) = saved;
        for (int r = 0; r < N; ++r) {
            const double fd = (plus[sz(r)] - minus[sz(r)]) / (2.0 * h);
            EXPECT_NEAR(jacobian[sz(r * N + c)], fd, 1e-6 * (1.0 + std::fabs(fd))) << "row " << r << ", column " << c;
        }
    }
}

// From a loose first stage the Newton measure falls quadratically:
// m_{k+1} <= C m_k^2 once it is below 1e-3.
TEST(NegativeFlashSolver, NewtonConvergesQuadratically)
{
    TwoPhaseFixture f;
    int ssi = 0, newton = 0;
    ASSERT_EQ(f.solver.negativeFlash(2, &f.subset[1], f.row.data(), f.K.data(), &ssi, &newton, 1, 3e-2, 1e-14), 0);
    const std::vector<double>& m = f.solver.newtonMeasures();
    ASSERT_GE(m.size(), 3u);
    ASSERT_EQ(m.size(), sz(newton + 1));
    std::ostringstream sequence;
    for (double v : m) sequence << v << " ";
    std::cout << "Newton residual sequence: " << sequence.str() << "\n";
    RecordProperty("newton_residuals", sequence.str());
    int quadraticSteps = 0;
    for (std::size_t k = 0; k + 1 < m.size(); ++k) {
        if (m[k] > 1e-3 || m[k + 1] < 1e-13) continue;
        EXPECT_LT(m[k + 1], 10.0 * m[k] * m[k]) << k;
        ++quadraticSteps;
    }
    EXPECT_GE(quadraticSteps, 1);
    expectEquilibrium(f.row, {1, 0}, f.K, 3, 1e-14);
}

// Stage edge cases: one substitution is always made; a limit of 0 fails at
// once; an already converged start takes no Newton step and only resets
// the dependent fraction; K is the ratio of the converged compositions.
TEST(NegativeFlashSolver, StageEdgeCases)
{
    TwoPhaseFixture f;
    int ssi = -1, newton = -1;
    ASSERT_EQ(f.solver.negativeFlash(2, &f.subset[1], f.row.data(), f.K.data(), &ssi, &newton, 1, 1e-4, 1e-12), 0);

    // Equilibrium already: initialSplit 0 still substitutes once; Newton
    // makes no step; the dependent fraction becomes 1 minus the other.
    f.row[sz(L::NU + 0)].value = 42.0;
    const double x00 = f.row[sz(L::XCP)].value;
    ASSERT_EQ(f.solver.successiveSubstitution(f.subset.data(), f.row.data(), f.K.data(), 1e-4, &ssi, 0), 0);
    EXPECT_EQ(ssi, 1);
    EXPECT_NEAR(f.row[sz(L::XCP)].value, x00, 1e-8);  // the split's window width
    const double kept = f.row[sz(L::XCP)].value;
    f.row[sz(L::NU + 0)].value = 42.0;  // the dependent fraction (last listed)
    ASSERT_EQ(f.solver.newtonSolve(f.subset.data(), f.row.data(), 1e-6, &newton, f.solver.componentMask.data()), 0);
    EXPECT_EQ(newton, 0);
    EXPECT_EQ(f.row[sz(L::XCP)].value, kept);
    EXPECT_DOUBLE_EQ(f.row[sz(L::NU + 0)].value, 1.0 - f.row[sz(L::NU + 1)].value);

    // Iteration limit 0: both stages fail at once with zero iterations.
    f.solver.iterationLimit = 0;
    ssi = newton = -1;
    EXPECT_EQ(f.solver.successiveSubstitution(f.subset.data(), f.row.data(), f.K.data(), 1e-4, &ssi, 1), -1);
    EXPECT_EQ(ssi, 0);
    EXPECT_EQ(f.solver.newtonSolve(f.subset.data(), f.row.data(), 1e-6, &newton, f.solver.componentMask.data()), -1);
    EXPECT_EQ(newton, 0);
    EXPECT_TRUE(f.solver.newtonMeasures().empty());  // no fugacity evaluation
}

// A phase outside the subset gets fraction 0 (not what an earlier call
// left) and keeps its compositions.
TEST(NegativeFlashSolver, PhaseOutsideTheSubsetGetsFractionZero)
{
    freshInput(3, 3, 1);
    EOSTestFluid fluid({"C1", "C3", "NC10"}, 3);
    NegativeFlashSolver solver(fluid, 3, 3, 100);
    std::vector<ADscalar> row = recordOf(80.0, 360.0, {0.2, 0.2, 0.6});
    row[sz(L::NU + 2)] = 7.0;
    for (int i = 0; i < 3; ++i) row[sz(L::XCP + 2 * 3 + i)] = 0.25 + i;
    const int list[2] = {1, 0};
    std::vector<double> K(3);
    wilsonKValues(fluid.data, 3, 80.0, 360.0, K.data());
    int ssi = 0, newton = 0;
    ASSERT_EQ(solver.negativeFlash(2, list, row.data(), K.data(), &ssi, &newton, 1, 1e-4, 1e-10), 0);
    EXPECT_EQ(row[sz(L::NU + 2)].value, 0.0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(row[sz(L::XCP + 2 * 3 + i)].value, 0.25 + i);
}

// A K-value of exactly 1 makes a subset matrix singular: the phase split
// and so the stage fail instead of using an inverse that was never formed.
TEST(NegativeFlashSolver, SingularSubsetMatrixFailsTheSplit)
{
    TwoPhaseFixture f;
    f.K[1] = 1.0;
    std::vector<double> fractions(2, -5.0);
    const double z[3] = {0.2, 0.2, 0.6};
    EXPECT_EQ(f.solver.computePhaseSplit(2, &f.subset[1], f.K.data(), z, f.row.data() + L::XCP, fractions.data()),
              kWindowSingularSubset);
    EXPECT_EQ(fractions[0], -5.0);
    int ssi = 0;
    EXPECT_EQ(f.solver.successiveSubstitution(f.subset.data(), f.row.data(), f.K.data(), 1e-4, &ssi, 1), -1);
}

// The window data, the subset matrices and the Newton system are sized by
// the constructor: a second flash allocates nothing.
TEST(NegativeFlashSolver, RepeatedFlashesAllocateNothing)
{
    if (!trux_test::allocationCountAvailable()) GTEST_SKIP() << "allocation counting not linked";
    TwoPhaseFixture f;
    int ssi = 0, newton = 0;
    const std::vector<double> start = f.K;
    ASSERT_EQ(f.solver.negativeFlash(2, &f.subset[1], f.row.data(), f.K.data(), &ssi, &newton, 1, 1e-4, 1e-10), 0);
    f.K = start;
    const std::size_t before = trux_test::allocationCount();
    const int result = f.solver.negativeFlash(2, &f.subset[1], f.row.data(), f.K.data(), &ssi, &newton, 1, 1e-4, 1e-10);
    EXPECT_EQ(trux_test::allocationCount(), before);
    EXPECT_EQ(result, 0);
    EXPECT_GT(ssi, 1);
}

// More phases than components: refused when the solver (and so its fluid)
// is built, naming both counts.
TEST(NegativeFlashSolverDeathTest, MorePhasesThanComponentsIsRefused)
{
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            freshInput(2, 3, 1);
            EOSTestFluid fluid({"C1", "NC10"}, 3);
            NegativeFlashSolver solver(fluid, 2, 3, 100);
        },
        ::testing::ExitedWithCode(1),
        "Negative flash: a fluid of 3 phases and 2 components is refused: the negative flash needs at least two "
        "phases and at least as many components as phases \\(each phase starts nearly pure in a component of its "
        "own\\). Exit...\n");
}

// With three components each listed phase starts at 0.98 of its own
// component and 0.01 of the others (seen with an iteration limit of 0, which
// fails the first stage before it changes them), K the ratio of the starts;
// a phase list that is not 2 to np distinct phases of the fluid fails.
TEST(NegativeFlashSolver, TieSimplexStartsNearlyPureAndPhaseListsAreChecked)
{
    freshInput(3, 3, 1);
    EOSTestFluid fluid({"C1", "NC10", "H2O"}, 3);
    NegativeFlashSolver solver(fluid, 3, 3, 0);
    std::vector<ADscalar> row = recordOf(100.0, 350.0, {0.1, 0.5, 0.4});
    const int list[3] = {0, 1, 2};
    std::vector<double> K(6, 0.0);
    EXPECT_EQ(solver.solveThreePhaseTieSimplex(row.data(), K.data(), 3, list), -1);
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(xcp(row, p, i, 3), p == i ? 0.98 : 0.01) << p << " " << i;
    EXPECT_DOUBLE_EQ(K[0], 0.01 / 0.98);  // phase 1 over phase 0, component 0
    EXPECT_DOUBLE_EQ(K[1], 0.98 / 0.01);
    EXPECT_DOUBLE_EQ(K[5], 0.98 / 0.01);  // phase 2 over phase 0, component 2

    solver.iterationLimit = 100;
    int ssi = 0, newton = 0;
    const int single[1] = {0};
    const int repeated[2] = {1, 1};
    const int outside[2] = {0, 3};
    EXPECT_EQ(solver.negativeFlash(1, single, row.data(), K.data(), &ssi, &newton, 1, 1e-4, 1e-8), -1);
    EXPECT_EQ(solver.negativeFlash(2, repeated, row.data(), K.data(), &ssi, &newton, 1, 1e-4, 1e-8), -1);
    EXPECT_EQ(solver.negativeFlash(2, outside, row.data(), K.data(), &ssi, &newton, 1, 1e-4, 1e-8), -1);
    EXPECT_EQ(solver.solveThreePhaseTieSimplex(row.data(), K.data(), 2, repeated), -1);
}
