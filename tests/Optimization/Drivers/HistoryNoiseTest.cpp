// Noise models, the saturation filter, the noise report and noise templates.

#include "Optimization/Drivers/HistoryNoise.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "tests/SourceCode/Common/CommonTestSupport.h"
#include "Layout/PhaseIndices.h"
#include "Input/GridData.h"
#include "Optimization/Problem/RandomGenerator.h"
#include "Optimization/Problem/Regularization.h"

namespace {

// GoogleTest builds a new fixture object for each test, so a test may change `reg`, as the
// REALISTIC and FANCY cases do, without affecting the next one. The generator used by the template
// tests is not part of the fixture, which is why they seed it themselves.
class HistoryNoise : public trux_test::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // The filter tests rely on this numbering: they fill s[0] as gas and s[1] as oil, and
        // expect s[2] to be what these two leave of 1.
        setPhaseIndices(0, 1, 2);
        reg.rateNoiseStd = 0.1;
        reg.rateNoiseStdMin = 1.0;
        reg.rateNoiseStdMax = 50.0;
        reg.pressureNoiseStd = 2.5;
        reg.gasSaturationNoiseStd = 0.05;
        reg.liquidSaturationNoiseStd = 0.02;
    }
    Regularization reg;
};

TEST_F(HistoryNoise, RateDeviationsAreRelativeWithinTheirBounds)
{
    // The deviation is 0.1 times the magnitude of the rate, so the sign does not matter: 0.1 x 300
    // = 30, which lies inside [1, 50].
    EXPECT_DOUBLE_EQ(get_noise_std(reg, "rate", -300.0), 30.0);
    EXPECT_DOUBLE_EQ(get_noise_std(reg, "rate", 300.0), 30.0);
    // 0.1 x 5 = 0.5 is raised to the lower bound 1, and in the next check 0.1 x 1000 = 100 is cut
    // to the upper bound 50.
    EXPECT_EQ(get_noise_std(reg, "rate", -5.0), 1.0);
    EXPECT_EQ(get_noise_std(reg, "rate", -1000.0), 50.0);
    // A zero rate is the exception to the lower bound: it gets deviation 0, not 1.
    EXPECT_EQ(get_noise_std(reg, "rate", 0.0), 0.0);
    EXPECT_EQ(get_noise_std(reg, "pres", 123.0), 2.5);
}

TEST_F(HistoryNoise, SaturationDeviationsBySimpleAndRealisticModels)
{
    // Under the SIMPLE model the value passed in plays no part; the kind alone picks the gas or
    // the liquid parameter.
    EXPECT_EQ(get_noise_std(reg, "sat_gas", 0.6), 0.05);
    EXPECT_EQ(get_noise_std(reg, "sat_oil", 0.6), 0.02);
    reg.saturationNoiseModel = "REALISTIC";
    // Sg = 0.2, porosity 0.25: (1 - Sg)(1 - phi) = 0.6.
    EXPECT_DOUBLE_EQ(get_noise_std(reg, "sat_gas", (1.0 - 0.2) * (1.0 - 0.25)), 0.05 * 0.6);
    // REALISTIC scales the parameter by the magnitude of the value, so -0.6 gives the same factor
    // as 0.6.
    EXPECT_DOUBLE_EQ(get_noise_std(reg, "sat_oil", -0.6), 0.02 * 0.6);
}

TEST_F(HistoryNoise, UnknownKindsAndModelsEndTheRun)
{
    // EXPECT_EXIT runs the block in a child process and matches its stderr, so stdout is
    // redirected there. Flushing first keeps output buffered earlier out of the matched text.
    EXPECT_EXIT(
        {
            std::cout.flush();
            dup2(STDERR_FILENO, STDOUT_FILENO);
            get_noise_std(reg, "sat_water", 0.5);
        },
        testing::ExitedWithCode(255), "get_noise_std: SAT phase 'sat_water' or noise filter model SIMPLE is unknown!");
    // The kind is valid this time, so the model name alone must end the run; both causes share one
    // message.
    reg.saturationNoiseModel = "FANCY";
    EXPECT_EXIT(
        {
            std::cout.flush();
            dup2(STDERR_FILENO, STDOUT_FILENO);
            get_noise_std(reg, "sat_gas", 0.5);
        },
        testing::ExitedWithCode(255), "get_noise_std: SAT phase 'sat_gas' or noise filter model FANCY is unknown!");
}

// A 3 x 3 x nz grid, all cells active, cell volumes 1 except where given.
GridData boxGrid(int nz, std::vector<int>& activeToFull)
{
    GridData g;
    g.nx = 3;
    g.ny = 3;
    g.nz = nz;
    g.nb = 9 * nz;
    g.cellIndex.resize(static_cast<std::size_t>(g.nb));
    activeToFull.resize(static_cast<std::size_t>(g.nb));
    for (int c = 0; c < g.nb; ++c) {
        // The two maps are inverses: `cellIndex` goes from full to active numbers, `activeToFull`
        // back. With every cell active both are the identity.
        g.cellIndex[static_cast<std::size_t>(c)] = c;
        activeToFull[static_cast<std::size_t>(c)] = c;
    }
    g.VOLUME.assign(static_cast<std::size_t>(g.nb), 1.0);
    return g;
}

TEST_F(HistoryNoise, FilterAveragesOverTheNeighbourhoodWeightedByVolume)
{
    std::vector<int> activeToFull;
    GridData g = boxGrid(1, activeToFull);
    // The heavier centre separates a weighted from a plain mean: corner gas is 0.16 / 6 = 0.0267
    // rather than 0.08 / 4 = 0.02.
    g.VOLUME[4] = 3.0;
    std::vector<std::vector<double>> s(3, std::vector<double>(9, 0.0));
    for (int c = 0; c < 9; ++c) {
        s[0][static_cast<std::size_t>(c)] = 0.01 * c;   // gas
        s[1][static_cast<std::size_t>(c)] = 0.5;        // oil
        s[2][static_cast<std::size_t>(c)] = 0.5 - 0.01 * c;
    }
    filterSaturations(g, activeToFull, s);
    // Corner cell 0 sees cells 0, 1, 3, 4 (volumes 1, 1, 1, 3).
    const double gas0 = (0.00 + 0.01 + 0.03 + 3.0 * 0.04) / 6.0;
    EXPECT_NEAR(s[0][0], gas0, 1e-15);
    EXPECT_NEAR(s[1][0], 0.5, 1e-15);
    EXPECT_NEAR(s[2][0], 1.0 - gas0 - 0.5, 1e-15);
    // The centre sees all nine cells of the single layer.
    const double gas4 = (0.36 - 0.04 + 3.0 * 0.04) / 11.0;
    // The expected 0.44 / 11 = 0.04 uses the original gas of all nine cells, so results already
    // written into `s` must not feed later averages.
    EXPECT_NEAR(s[0][4], gas4, 1e-15);
}

TEST_F(HistoryNoise, FilterSkipsInactiveCellsAndCutsOilAtOneMinusGas)
{
    std::vector<int> activeToFull;
    GridData g = boxGrid(2, activeToFull);
    // Cell 13 (centre of the second layer) is inactive: active cells are
    // renumbered past it.
    g.cellIndex[13] = -1;
    activeToFull.clear();
    for (int c = 0, a = 0; c < 18; ++c)
        if (c != 13) {
            // Numbers after the gap shift down by one: full cell 14 becomes active cell 13.
            // Volumes and saturations are sized by the 17 active cells.
            g.cellIndex[static_cast<std::size_t>(c)] = a++;
            activeToFull.push_back(c);
        }
    g.VOLUME.assign(17, 1.0);
    std::vector<std::vector<double>> s(3, std::vector<double>(17, 0.0));
    for (int a = 0; a < 17; ++a) {
        // Mean gas at the corner is 2.7 / 7 = 0.386, leaving room for 0.614. The mean oil of 0.7
        // exceeds that, so it is cut and water ends at 0.
        s[0][static_cast<std::size_t>(a)] = a == 0 ? 0.9 : 0.3;
        s[1][static_cast<std::size_t>(a)] = 0.7;
    }
    filterSaturations(g, activeToFull, s);
    // Corner (0,0,0) uses 7 active cells of its 8 (cell 13 is inactive).
    const double gas = (0.9 + 6 * 0.3) / 7.0;
    EXPECT_NEAR(s[0][0], gas, 1e-15);
    EXPECT_NEAR(s[1][0], 1.0 - gas, 1e-15);
    EXPECT_NEAR(s[2][0], 0.0, 1e-15);
}

TEST_F(HistoryNoise, ReportListsTheSettings)
{
    reg.saturationFilterActive = true;
    testing::internal::CaptureStdout();
    reportNoiseSettings(reg);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "PROD noise STD (rate):                      0.1\n"
              "PROD noise STD (pressure):                  2.5\n"
              "PROD noise bounds for STD (rate):           [1; 50]\n"
              "SAT noise model type:                       SIMPLE\n"
              "SAT noise STD-parameter (gas):              0.05\n"
              "SAT noise STD-parameter (liquid):           0.02\n"
              "Filter for SAT data smoothing activated:    YES\n\n");
}

TEST_F(HistoryNoise, TemplatesHoldTheGeneratorsDeviatesOnePerLine)
{
    seedRandomGenerator(99);
    ASSERT_TRUE(writeNoiseTemplate("noise.txt", 7));
    seedRandomGenerator(99);
    std::ostringstream expected;
    // The text is compared exactly, so this precision has to equal the one the template writer
    // uses.
    expected.precision(12);
    for (int i = 0; i < 7; ++i) expected << gaussianDeviate() << '\n';
    EXPECT_EQ(trux_test::readFile("noise.txt"), expected.str());

    const std::vector<double> back = loadNoiseTemplate("noise.txt", 7, "Noise is taken from ");
    ASSERT_EQ(back.size(), 7u);
    // The draws above advanced the generator, so it is seeded again to replay the same seven
    // values. The tolerance allows for rounding to 12 significant digits in the file.
    seedRandomGenerator(99);
    for (double v : back) EXPECT_NEAR(v, gaussianDeviate(), 1e-11 * (1.0 + std::fabs(v)));
    EXPECT_FALSE(writeNoiseTemplate("no_such_dir/noise.txt", 3));
}

TEST_F(HistoryNoise, TemplatesReadUpToTheFirstEntryThatIsNotANumber)
{
    trux_test::writeFile("exact.txt", "1 2\n3");
    // Values may be split by spaces or line breaks, and the last needs no newline after it.
    EXPECT_EQ(loadNoiseTemplate("exact.txt", 3, "x"), (std::vector<double>{1.0, 2.0, 3.0}));
    trux_test::writeFile("broken.txt", "1 2 x 4 5\n");
    // Reading stops at "x" with two values; the 4 and 5 behind it do not count towards the three
    // required.
    EXPECT_EXIT(
        {
            std::cout.flush();
            dup2(STDERR_FILENO, STDOUT_FILENO);
            loadNoiseTemplate("broken.txt", 3, "x");
        },
        testing::ExitedWithCode(1), "\nError: file broken.txt contains less than 3 elements!\n\n");
    EXPECT_EXIT(
        {
            std::cout.flush();
            dup2(STDERR_FILENO, STDOUT_FILENO);
            loadNoiseTemplate("missing.txt", 3, "x");
        },
        testing::ExitedWithCode(1), "\nError: file missing.txt could not be opened for loading!\n\n");
}

} // namespace
