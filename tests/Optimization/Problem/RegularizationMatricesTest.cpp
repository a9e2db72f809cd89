// Regularisation set-up and matrices: first and second differences against
// hand-written stencils on X-Y, X-Z and Y-Z grids, the ensemble term as the
// inverse of the sample covariance on its span, CM_READY, and the set-up's
// prior and refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "OutputCapture.h"
#include "ProblemTestSupport.h"

namespace {

using namespace problem_test;
using trux_test::literal;
using trux_test::stdoutToStderr;
using Rows = std::vector<std::vector<double>>;

// Builds small grids by hand, adds regularisation terms and compares the dense matrix that
// buildMatrices sums up with one worked out independently in each test. grid() comes first, since
// it sets the problem pointer and the cell list; entry() then appends terms, build() assembles
// them and W() reads the result. The record under test is the one shared instance, so a test that
// runs several cases assigns a fresh Regularization and calls grid() or sets the problem pointer
// again. Refusals run in a child process, because they end the program with an exit code.
class RegularizationMatrices : public HandBuiltProblemTest {
protected:
    void grid(int nx, int ny, int nz)
    {
        activeGrid(nx, ny, nz);
        const int n = nx * ny * nz;
        // One permeability control per cell: W() takes the size of this list as the matrix
        // dimension n, so it has to match the number of controls set below.
        problem->permCells.assign(d.grid.cellIndex.begin(), d.grid.cellIndex.end());
        setControls(std::vector<std::vector<double>>(static_cast<std::size_t>(n), {2.0}));
        s.propertyControlKind = kControlPERM;
        s.useRegularization = true;
        reg.problem = problem.get();
    }
    // The six lists are parallel and share one index per term, so they must grow together. The
    // defaults -1 and 1.0 put no limit on the singular values and ask for 100% of the variance.
    void entry(int type, double weight, const std::string& file = "", int samples = 1)
    {
        reg.entryTypes.push_back(type);
        reg.entryWeights.push_back(weight);
        reg.entryFiles.push_back(file);
        reg.entrySampleCounts.push_back(samples);
        reg.entrySingularValueCounts.push_back(-1);
        reg.entryVarianceFractions.push_back(1.0);
    }
    std::string build()
    {
        ::testing::internal::CaptureStdout();
        reg.buildMatrices();
        return ::testing::internal::GetCapturedStdout();
    }
    double W(int i, int j) const
    {
        const std::size_t n = problem->permCells.size();
        // Column-major storage: on six cells W(1, 2) is element 1 + 2 * 6 = 13.
        return reg.regularizationMatrix[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * n];
    }
    Regularization& reg = Regularization::instance();
};

TEST_F(RegularizationMatrices, DifferenceStencilsFollowTheTwoAxesLongerThanOne)
{
    // The same six cells in grid order on every cross-section: a run of 3
    // along the first long axis, 2 runs along the second.
    const Rows first{{-1, 1, 0, 0, 0, 0}, {0, -1, 1, 0, 0, 0}, {-1, 0, 0, 1, 0, 0},
                     {0, -1, 0, -1, 2, 0}, {0, 0, -1, 0, -1, 2}};
    // The diagonal counts the neighbours of a cell, 2 at a corner and 3 in the middle of a run, so
    // each row sums to zero and a constant field costs nothing. The first differences above have
    // five rows, as cell 0 has no predecessor.
    const Rows second{{2, -1, 0, -1, 0, 0}, {-1, 3, -1, 0, -1, 0}, {0, -1, 2, 0, 0, -1},
                      {-1, 0, 0, 2, -1, 0}, {0, -1, 0, -1, 3, -1}, {0, 0, -1, 0, -1, 2}};
    struct Case {
        int nx, ny, nz, type;
        const Rows& D;
    };
    for (const Case& c : {Case{3, 2, 1, Regularization::kFirstOrder, first},
                          Case{3, 1, 2, Regularization::kFirstOrder, first},
                          Case{1, 3, 2, Regularization::kFirstOrder, first},
                          Case{3, 2, 1, Regularization::kSecondOrder, second},
                          Case{3, 1, 2, Regularization::kSecondOrder, second},
                          Case{1, 3, 2, Regularization::kSecondOrder, second}}) {
        // entry() appends, so without a fresh record the terms of the earlier cases would be added
        // to this one.
        reg = Regularization();
        grid(c.nx, c.ny, c.nz);
        entry(c.type, 0.5);
        const std::string out = build();
        EXPECT_NE(out.find("Warning: 1st and 2nd order regularization for 2D case implemented\n"), std::string::npos);
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) {
                // Expected matrix: weight * (I + DᵀD). For the first differences column 0 holds -1
                // twice, so W(0, 0) = 0.5 * (1 + 2) = 1.5.
                double dtd = 0.0;
                for (const auto& row : c.D) dtd += row[i] * row[j];
                EXPECT_DOUBLE_EQ(W(i, j), 0.5 * ((i == j) + dtd))
                    << c.nx << "x" << c.ny << "x" << c.nz << " type " << c.type << " (" << i << "," << j << ")";
            }
    }
}

TEST_F(RegularizationMatrices, OneDimensionalStencilsAndTheSumOfWeightedTerms)
{
    // 1 x 1 x 4: a chain along z.  FIRST (weight 1) + SECOND (weight 2) +
    // ZERO_ORDER (weight 3) + MULTI_MODAL (nothing).
    grid(1, 1, 4);
    entry(Regularization::kFirstOrder, 1.0);
    entry(Regularization::kSecondOrder, 2.0);
    entry(Regularization::kZeroOrder, 3.0);
    entry(Regularization::kMultiModal, 7.0);
    build();
    const Rows first{{-1, 1, 0, 0}, {0, -1, 1, 0}, {0, 0, -1, 1}};
    // On a chain only the two inner cells have a second-difference row, unlike the 2D stencil,
    // which has a row for the border cells too.
    const Rows second{{-1, 2, -1, 0}, {0, -1, 2, -1}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // The three terms each bring their weight on the diagonal. W(0, 0) is then 6 + 1 from
            // the first differences + 2 * 1 from the second = 9; a contribution of MULTI_MODAL
            // with its weight 7 would show here.
            double expected = (i == j) * (1.0 + 2.0 + 3.0);
            for (const auto& row : first) expected += row[i] * row[j];
            for (const auto& row : second) expected += 2.0 * row[i] * row[j];
            EXPECT_DOUBLE_EQ(W(i, j), expected) << i << "," << j;
        }
}

TEST_F(RegularizationMatrices, EnsembleTermTimesTheSampleCovarianceIsTheProjectorOntoItsSpan)
{
    grid(3, 1, 1);
    // Four log samples mean + a_j u1 + b_j u2 with orthogonal patterns.
    const double mean[3] = {0.1, 0.2, -0.3};
    const double u1[3] = {0.6, 0.8, 0.0};
    const double u2[3] = {0.0, 0.0, 1.0};
    // Both coefficient rows sum to zero and are orthogonal to each other, so the sample mean is
    // exactly the chosen mean and the centred samples have rank 2.
    const double a[4] = {2, 2, -2, -2};
    const double b[4] = {1, -1, 1, -1};
    std::vector<std::vector<double>> X(3, std::vector<double>(4));
    for (int j = 0; j < 4; ++j) {
        std::ostringstream text;
        // 17 significant digits let a double survive the way through text, which the 1e-9
        // comparison below relies on.
        text.precision(17);
        for (int i = 0; i < 3; ++i) {
            X[i][j] = mean[i] + a[j] * u1[i] + b[j] * u2[i];
            text << X[i][j] << "\n";
        }
        // The samples are numbered from 1 behind the name given to the entry. The temporary stream
        // closes at the end of the statement, so the files are complete before build() reads them.
        std::ofstream("regEnsembleSample" + std::to_string(j + 1) + ".dat") << text.str();
    }
    entry(Regularization::kCmEnsemble, 1.0, "regEnsembleSample", 4);
    const std::string out = build();
    // The build replaces the -1 of the entry by the rank it found: four samples, but only two
    // directions with variance.
    EXPECT_EQ(reg.entrySingularValueCounts[0], 2);
    EXPECT_NE(out.find("reducing number of singular values to 2,\npreserving 100% of total variance!"),
              std::string::npos)
        << out;
    // C = Xc Xcᵀ / 3; W C must be u1 u1ᵀ + u2 u2ᵀ.
    double C[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 4; ++j) C[i][k] += (X[i][j] - mean[i]) * (X[k][j] - mean[k]) / 3.0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
            // C is singular here, so W C cannot be the identity; it is the projector onto the
            // sample span, with 0.6 * 0.6 = 0.36 at (0, 0) and 0.6 * 0.8 = 0.48 at (0, 1).
            double wc = 0.0;
            for (int l = 0; l < 3; ++l) wc += W(i, l) * C[l][k];
            EXPECT_NEAR(wc, u1[i] * u1[k] + u2[i] * u2[k], 1e-9) << i << "," << k;
        }

    // The fresh record drops the first entry and the problem pointer, so the pointer is set again.
    // A covariance divides by samples - 1, which is zero for one sample.
    reg = Regularization();
    reg.problem = problem.get();
    entry(Regularization::kCmEnsemble, 1.0, "regEnsembleSample", 1);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            reg.buildMatrices();
        },
        testing::ExitedWithCode(255), literal("Error: REGPERM needs at least two samples, 1 given!"));
}

TEST_F(RegularizationMatrices, ReadyCovarianceIsInvertedAndTriplesOutsideAreSkipped)
{
    grid(2, 1, 1);
    // Triples are row, column and value, counted from 1. The off-diagonal value is given once and
    // fills both halves; row 3 does not exist on two cells and must leave the matrix unchanged.
    std::ofstream("regCm.txt") << "1 1 4\n2 2 0.5\n1 2 1\n3 1 9\n";
    entry(Regularization::kCmReady, 1.0, "regCm.txt");
    build();
    // [[4, 1], [1, 0.5]]⁻¹ = [[0.5, -1], [-1, 4]] / 1.
    EXPECT_NEAR(W(0, 0), 0.5, 1e-12);
    EXPECT_NEAR(W(0, 1), -1.0, 1e-12);
    EXPECT_NEAR(W(1, 0), -1.0, 1e-12);
    EXPECT_NEAR(W(1, 1), 4.0, 1e-12);
}

TEST_F(RegularizationMatrices, GridsThatDoNotFitEndTheRun)
{
    struct Case {
        int nx, ny, nz, controls;
        const char* message;
    };
    for (const Case& c : {Case{3, 3, 3, 27, "Error: 1st and 2nd order regularization implemented for 1D or 2D only!"},
                          Case{3, 2, 1, 5, "Error: inconsistency found while constructing 1st or 2nd order\n"}}) {
        reg = Regularization();
        grid(c.nx, c.ny, c.nz);
        // The second case keeps 5 controls for 6 cells, so the stencil and the control list
        // disagree; the first keeps its 27 and fails for its three long axes.
        problem->permCells.resize(static_cast<std::size_t>(c.controls));
        entry(Regularization::kFirstOrder, 1.0);
        EXPECT_EXIT(
            {
                stdoutToStderr();
                reg.buildMatrices();
            },
            testing::ExitedWithCode(1), literal(c.message));
    }
}

TEST_F(RegularizationMatrices, SetupSwitchesTheLogarithmOnStoresThePriorAndBuildsOnce)
{
    grid(2, 1, 1);
    entry(Regularization::kZeroOrder, 1.0);
    reg.problem = problem.get();
    ::testing::internal::CaptureStdout();
    reg.setupDamping();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Warning: Log-scale parameterization is activated as Regularization is chosen!\n"),
              std::string::npos);
    EXPECT_TRUE(reduction.logScale && reduction.mappingActive);
    // The prior is the logarithm of the control values at set-up, here ln 2 for both cells.
    EXPECT_EQ(problem->initialControlValues, (std::vector<double>{std::log(2.0), std::log(2.0)}));
    EXPECT_DOUBLE_EQ(W(1, 1), 1.0);
    // A second call: the prior again, no warning, no new matrix or sheet.
    ::testing::internal::CaptureStdout();
    reg.setupDamping();
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");

    s.propertyControlKind = kControlTRAN;
    EXPECT_EXIT(
        {
            stdoutToStderr();
            reg.setupDamping();
        },
        testing::ExitedWithCode(255), literal("Regularization has not been defined for TRAN controls yet!\n"));
    // The TRAN controls are still set, so this call returns only because regularisation is off; an
    // exit here would end the whole test program.
    s.useRegularization = false;
    reg.setupDamping();
}

} // namespace
