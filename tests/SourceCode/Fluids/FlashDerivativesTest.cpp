// Flash derivatives by the implicit-function rule on a methane / n-decane
// mixture (Peng-Robinson): the derivatives of a converged two-phase split
// with respect to pressure, temperature and overall composition against
// finite differences of re-converged flashes; one present phase; no
// dependencies; a singular flash Jacobian reported to the caller.

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "FluidTestSetup.h"
#include "FluidTables/ComponentData.h"
#include "FluidTables/CubicEOS.h"
#include "Fluids/EOSPhase.h"
#include "Fluids/InverseFunction.h"

using namespace fluid_test;

namespace {

// Two-phase equation-of-state fluid of C1 and NC10: phase 0 vapour (largest
// root), phase 1 liquid.
class BinaryEOSFluid : public EOSTestFluid {
public:
    BinaryEOSFluid() : EOSTestFluid({"C1", "NC10"}) {}
};

struct Split {
    double y[2], x[2], vapour;
};

// Successive substitution on the K-values with an exact Rachford-Rice
// solve, to equal fugacities within 1e-15.
Split flashBinary(BinaryEOSFluid& f, double p, double t, double z0)
{
    const double z[2] = {z0, 1.0 - z0};
    double k[2];
    wilsonKValues(f.data, 2, p, t, k);
    Split s{};
    std::vector<ADscalar> xv(2), yv(2), fx(2), fy(2);
    f.computeCoefficients(p, t);
    for (int iteration = 0; iteration < 5000; ++iteration) {
        double lo = 0.0, hi = 1.0;
        for (int i = 0; i < 200; ++i) {
            const double v = 0.5 * (lo + hi);
            double g = 0.0;
            for (int c = 0; c < 2; ++c) g += z[c] * (k[c] - 1.0) / (1.0 + v * (k[c] - 1.0));
            (g > 0.0 ? lo : hi) = v;
        }
        s.vapour = 0.5 * (lo + hi);
        for (int c = 0; c < 2; ++c) {
            s.x[c] = z[c] / (1.0 + s.vapour * (k[c] - 1.0));
            s.y[c] = k[c] * s.x[c];
            xv[c] = s.x[c];
            yv[c] = s.y[c];
        }
        solveEOS(f.phase(0), yv.data(), p, fy.data());
        solveEOS(f.phase(1), xv.data(), p, fx.data());
        double change = 0.0;
        for (int c = 0; c < 2; ++c) {
            const double r = fx[c].value / fy[c].value;
            k[c] *= r;
            change = std::max(change, std::fabs(r - 1.0));
        }
        if (change < 1e-15) break;
    }
    return s;
}

class FlashDerivativesTest : public ::testing::Test {
protected:
    void SetUp() override { freshInput(2, 2, 1); }

    // The converged split at (p, t, z0) in a row whose pressure, temperature
    // and first overall fraction are unknowns 0, 1 and 2.
    static std::vector<ADscalar> flashedRow(BinaryEOSFluid& f, double p, double t, double z0)
    {
        const Split s = flashBinary(f, p, t, z0);
        std::vector<ADscalar> row = zeroRow();
        row[L::PRES] = p;
        row[L::PRES].makeIndependent(0);
        row[L::TEMP] = t;
        row[L::TEMP].makeIndependent(1);
        row[L::ZC + 0] = z0;
        row[L::ZC + 0].makeIndependent(2);
        row[L::ZC + 1] = 1.0 - z0;
        row[L::ZC + 1].makeIndependent(2, -1.0);
        for (int c = 0; c < 2; ++c) {
            row[L::XCP + 0 * 2 + c] = s.y[c];
            row[L::XCP + 1 * 2 + c] = s.x[c];
        }
        row[L::NU + 0] = s.vapour;
        row[L::NU + 1] = 1.0 - s.vapour;
        return row;
    }
};

const std::vector<int> kBothPhases = {0, 1};

} // namespace

TEST_F(FlashDerivativesTest, TwoPhaseSplitMatchesFiniteDifferences)
{
    BinaryEOSFluid f;
    const double p = 100.0, t = 350.0, z0 = 0.6;
    std::vector<ADscalar> row = flashedRow(f, p, t, z0);
    const Split s = flashBinary(f, p, t, z0);
    ASSERT_GT(s.vapour, 0.05);
    ASSERT_LT(s.vapour, 0.95);
    ASSERT_GT(s.y[0], s.x[0] + 0.1);

    EXPECT_EQ(f.compute_dz(row.data(), kBothPhases), kFlashDerivativesDone);
    EXPECT_EQ(f.flashUnknownMap, (std::vector<int>{L::XCP, L::XCP + 1, L::XCP + 2, L::XCP + 3, L::NU}));
    // At the converged split the fugacities of the two phases agree.
    const ovrix::ADvector_T& fug = InverseFunction::fugacities();
    for (int c = 0; c < 2; ++c) EXPECT_NEAR(fug[c].value / fug[2 + c].value, 1.0, 1e-12) << c;

    // Central differences of re-converged flashes.
    auto entry = [&](const Split& q, int k) {
        return k < 2 ? q.y[k] : k < 4 ? q.x[k - 2] : k == 4 ? q.vapour : 1.0 - q.vapour;
    };
    const int columns[6] = {L::XCP, L::XCP + 1, L::XCP + 2, L::XCP + 3, L::NU, L::NU + 1};
    const double steps[3] = {1e-3, 1e-3, 1e-6};
    for (int v = 0; v < 3; ++v) {
        const double h = steps[v];
        const Split up = flashBinary(f, p + (v == 0 ? h : 0), t + (v == 1 ? h : 0), z0 + (v == 2 ? h : 0));
        const Split down = flashBinary(f, p - (v == 0 ? h : 0), t - (v == 1 ? h : 0), z0 - (v == 2 ? h : 0));
        for (int k = 0; k < 6; ++k) {
            const double fd = (entry(up, k) - entry(down, k)) / (2.0 * h);
            EXPECT_NEAR(row[columns[k]].derivative(static_cast<std::uint64_t>(v)), fd, 1e-6 * std::fabs(fd) + 1e-9)
                << "entry " << k << " by variable " << v;
        }
    }
    // The last phase fraction closes the sum, value and derivatives.
    EXPECT_NEAR(row[L::NU + 1].value, 1.0 - s.vapour, 1e-15);
    for (int v = 0; v < 3; ++v)
        EXPECT_EQ(row[L::NU + 1].derivative(static_cast<std::uint64_t>(v)),
                  -row[L::NU].derivative(static_cast<std::uint64_t>(v)));
}

// One present phase: its composition is the overall one (dx/dz = 1, the
// other derivatives explicit zeros) and its fraction is exactly 1.
TEST_F(FlashDerivativesTest, OnePresentPhase)
{
    BinaryEOSFluid f;
    std::vector<ADscalar> row = flashedRow(f, 300.0, 350.0, 0.3);
    row[L::XCP + 2] = 0.3;
    row[L::XCP + 3] = 0.7;
    row[L::NU + 1] = 0.4;
    row[L::NU + 1].makeIndependent(3);
    EXPECT_EQ(f.compute_dz(row.data(), {1}), kFlashDerivativesDone);
    EXPECT_EQ(f.flashUnknownMap, (std::vector<int>{L::XCP + 2, L::XCP + 3}));
    EXPECT_NEAR(row[L::XCP + 2].derivative(2), 1.0, 1e-15);
    EXPECT_NEAR(row[L::XCP + 3].derivative(2), -1.0, 1e-15);
    EXPECT_EQ(row[L::XCP + 2].derivative(0), 0.0);
    ASSERT_EQ(row[L::XCP + 2].derivatives.size(), 1u);  // the block of all three unknowns, zeros stored
    EXPECT_EQ(row[L::NU + 1].value, 1.0);
    EXPECT_TRUE(row[L::NU + 1].isConstant());
}

// Independents without derivatives: nothing to carry, the unknowns keep
// theirs; the last fraction is still recomputed.
TEST_F(FlashDerivativesTest, NoDependencies)
{
    BinaryEOSFluid f;
    std::vector<ADscalar> row = flashedRow(f, 100.0, 350.0, 0.6);
    for (int c : {L::PRES, L::TEMP, L::ZC, L::ZC + 1}) row[c].clearDerivatives();
    row[L::XCP + 1].makeIndependent(40, 7.0);
    row[L::NU + 0].makeIndependent(41, 2.0);
    row[L::NU + 1] = 0.123;
    EXPECT_EQ(f.compute_dz(row.data(), kBothPhases), kFlashDerivativesDone);
    EXPECT_EQ(row[L::XCP + 1].derivative(40), 7.0);
    EXPECT_EQ(row[L::NU + 1].value, 1.0 - row[L::NU + 0].value);
    EXPECT_EQ(row[L::NU + 1].derivative(41), -2.0);
}

// Identical phase compositions leave the phase fraction undetermined: the
// flash Jacobian is singular.  The failure reaches the caller and the row
// keeps what it had.
TEST_F(FlashDerivativesTest, SingularJacobianIsReported)
{
    const auto cwd = std::filesystem::current_path();
    const auto scratch = std::filesystem::temp_directory_path() / "trux_flash_singular";
    std::filesystem::create_directories(scratch);
    std::filesystem::current_path(scratch);

    BinaryEOSFluid f;
    std::vector<ADscalar> row = flashedRow(f, 100.0, 350.0, 0.6);
    for (int c = 0; c < 2; ++c) {
        row[L::XCP + c] = row[L::ZC + c].value;
        row[L::XCP + 2 + c] = row[L::ZC + c].value;
        row[L::XCP + c].makeIndependent(30, 5.0);
    }
    row[L::NU + 0] = 0.5;
    row[L::NU + 1] = 0.25;
    const std::vector<ADscalar> before = row;
    EXPECT_EQ(f.compute_dz(row.data(), kBothPhases), kFlashJacobianSingular);
    for (std::size_t i = 0; i < row.size(); ++i) {
        EXPECT_EQ(row[i].value, before[i].value) << i;
        EXPECT_EQ(row[i].derivatives.size(), before[i].derivatives.size()) << i;
    }
    EXPECT_EQ(row[L::XCP + 1].derivative(30), 5.0);
    EXPECT_EQ(row[L::NU + 1].value, 0.25);

    std::filesystem::current_path(cwd);
    std::filesystem::remove_all(scratch);
}

// Flash derivatives computed concurrently, each thread with its own fluid,
// give those of one fluid alone: the residual's context and fugacity store
// are per thread.
TEST_F(FlashDerivativesTest, OneFluidPerThread)
{
    constexpr int kCells = 24;
    std::vector<std::vector<ADscalar>> rows;
    {
        BinaryEOSFluid f;
        for (int c = 0; c < kCells; ++c) rows.push_back(flashedRow(f, 60.0 + 4.0 * c, 350.0, 0.6));
    }
    std::vector<std::vector<ADscalar>> alone = rows, together = rows;
    {
        BinaryEOSFluid f;
        for (auto& row : alone) ASSERT_EQ(f.compute_dz(row.data(), kBothPhases), kFlashDerivativesDone);
    }
    int failures = 0;
#pragma omp parallel num_threads(4) reduction(+ : failures)
    {
        ovrix::ADworkspace::initializeThisThread();
        BinaryEOSFluid f;
#pragma omp for schedule(static)
        for (int c = 0; c < kCells; ++c)
            failures += f.compute_dz(together[static_cast<size_t>(c)].data(), kBothPhases) != kFlashDerivativesDone;
    }
    EXPECT_EQ(failures, 0);
    for (int c = 0; c < kCells; ++c) {
        for (int column : {L::XCP, L::XCP + 1, L::XCP + 2, L::XCP + 3, L::NU, L::NU + 1}) {
            const ADscalar& a = alone[static_cast<size_t>(c)][static_cast<size_t>(column)];
            const ADscalar& b = together[static_cast<size_t>(c)][static_cast<size_t>(column)];
            EXPECT_EQ(a.value, b.value);
            for (std::uint64_t v = 0; v < 3; ++v) EXPECT_EQ(a.derivative(v), b.derivative(v)) << c << " " << column;
        }
    }
}

// The residual's own Jacobian in the split unknowns (compositions and the
// first phase fraction) against central differences of its values.
TEST_F(FlashDerivativesTest, ResidualJacobianMatchesFiniteDifferencesInCompositionsAndFraction)
{
    BinaryEOSFluid f;
    const std::vector<ADscalar> row = flashedRow(f, 100.0, 350.0, 0.6);
    InverseFunction::setContext(&f, &kBothPhases, 4);
    ovrix::ADvector_T S(3), X(5), R(5);
    S[0] = 100.0;
    S[1] = 350.0;
    S[2] = 0.6;
    std::vector<double> u = {row[L::XCP + 0].value, row[L::XCP + 1].value, row[L::XCP + 2].value,
                             row[L::XCP + 3].value, row[L::NU + 0].value};
    // Off the converged split, so that no row is zero.
    u[0] += 1e-3;
    u[3] -= 2e-3;
    u[4] += 0.01;
    const auto values = [&](const std::vector<double>& at) {
        for (int k = 0; k < 5; ++k) X[static_cast<size_t>(k)] = at[static_cast<size_t>(k)];
        EXPECT_EQ(InverseFunction::eval(R, S, X), 0);
        std::vector<double> r(5);
        for (int k = 0; k < 5; ++k) r[static_cast<size_t>(k)] = R[static_cast<size_t>(k)].value;
        return r;
    };
    for (int k = 0; k < 5; ++k) {
        X[static_cast<size_t>(k)] = u[static_cast<size_t>(k)];
        X[static_cast<size_t>(k)].makeIndependent(static_cast<std::uint64_t>(k));
    }
    ASSERT_EQ(InverseFunction::eval(R, S, X), 0);
    std::vector<std::vector<double>> jacobian(5, std::vector<double>(5));
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) jacobian[static_cast<size_t>(r)][static_cast<size_t>(c)] = R[static_cast<size_t>(r)].derivative(static_cast<std::uint64_t>(c));
    for (int c = 0; c < 5; ++c) {
        const double h = 1e-6;
        std::vector<double> up = u, down = u;
        up[static_cast<size_t>(c)] += h;
        down[static_cast<size_t>(c)] -= h;
        const std::vector<double> rp = values(up), rm = values(down);
        for (int r = 0; r < 5; ++r) {
            const double fd = (rp[static_cast<size_t>(r)] - rm[static_cast<size_t>(r)]) / (2.0 * h);
            const double ad = jacobian[static_cast<size_t>(r)][static_cast<size_t>(c)];
            EXPECT_NEAR(ad, fd, 1e-6 * (1.0 + std::fabs(fd))) << "row " << r << " column " << c;
        }
    }
}

// A present phase whose cubic solve fails: eval reports it and leaves NaN
// fugacities instead of those of the previous call, and compute_dz fails
// with the row untouched.
TEST_F(FlashDerivativesTest, FailedCubicSolveIsReportedNotReplacedByStaleFugacities)
{
    BinaryEOSFluid f;
    std::vector<ADscalar> good = flashedRow(f, 100.0, 350.0, 0.6);
    ASSERT_EQ(f.compute_dz(good.data(), kBothPhases), kFlashDerivativesDone);
    ASSERT_TRUE(std::isfinite(InverseFunction::fugacities()[2].value));

    std::vector<ADscalar> row = flashedRow(f, 100.0, 350.0, 0.6);
    row[L::XCP + 2] = std::numeric_limits<double>::quiet_NaN();  // phase 1 has no root
    const std::vector<ADscalar> before = row;
    EXPECT_EQ(f.compute_dz(row.data(), kBothPhases), kFlashEOSSolveFailed);
    const ovrix::ADvector_T& fug = InverseFunction::fugacities();
    EXPECT_TRUE(std::isfinite(fug[0].value));
    EXPECT_TRUE(std::isnan(fug[2].value));
    EXPECT_TRUE(std::isnan(fug[3].value));
    for (std::size_t i = 0; i < row.size(); ++i) {
        EXPECT_EQ(row[i].derivatives.size(), before[i].derivatives.size()) << i;
        if (!std::isnan(before[i].value)) {
            EXPECT_EQ(row[i].value, before[i].value) << i;
        }
    }
}
