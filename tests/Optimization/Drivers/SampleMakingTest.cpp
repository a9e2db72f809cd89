// Sample making over a stand-in model: file numbering and closing lines,
// the count check of the realisation files, the multipliers exp(v) in the
// saved permeability field, refused entries and control layouts, and the
// simulate-only sample against the history mode's HISTORY values.

#include "Optimization/Drivers/OptimizationDriver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>

#include "tests/SourceCode/Common/CommonTestSupport.h"
#include "tests/Optimization/Problem/ProblemTestSupport.h"

namespace {

using namespace problem_test;

class Samples : public ProblemTest {
protected:
    // A 3-cell row over two schedule steps with injector I1 (cell 0) and
    // producer P1 (cell 2), one PERM control per cell.
    void build()
    {
        injectorProducerRow(d, "SM");
        s.optimizationType = OptimizationSettings::kHistoryMatching;
        s.propertyControlKind = kControlPERM;
        addControlEntry(kControlPERM, "", 0.0, 10.0);
        s.optimizer = "IPOPT";
        s.makeSamples = true;
        Regularization& reg = Regularization::instance();
        reg.sampleInputRoot = "REAL";
        reg.sampleOutputRoot = "OUT";
        // I1 injects 200 of water and gives out 7 of oil; P1 produces 100 of
        // oil plus the record's time of water, and takes in nothing.
        results = memory.access();
        results.readWellStates = [this](SimulationModel&, const std::string&, int record,
                                        std::vector<WellStateRecord>& states) {
            const double t = store.written.at(static_cast<std::size_t>(record)).time;
            injectorProducerStates(states, t, {-200.0, 7.0}, {t, 100.0});
            return t;
        };
        simulation_test::prepareSimulation();
        controller = simulation_test::makeController(script, store);
        problem = std::make_unique<OptimizationProblem>(*controller, results);
        driver = std::make_unique<OptimizationDriver>(*controller, *problem);
        driver->optimizeStandIn = [this] { ++optimisations; };
    }
    void TearDown() override
    {
        driver.reset();
        problem.reset();
        controller.reset();
        ProblemTest::TearDown();
    }
    std::string makeSamples()
    {
        testing::internal::CaptureStdout();
        driver->makeSamples();
        return testing::internal::GetCapturedStdout();
    }
    void expectDeath(const std::string& message, int code)
    {
        EXPECT_EXIT(
            {
                std::cout.flush();
                dup2(STDERR_FILENO, STDOUT_FILENO);
                driver->makeSamples();
            },
            testing::ExitedWithCode(code), message);
    }

    ModelResultsAccess results;
    std::unique_ptr<SimulationController> controller;
    std::unique_ptr<OptimizationProblem> problem;
    std::unique_ptr<OptimizationDriver> driver;
    int optimisations = 0;
};

std::vector<double> numbersOf(const std::string& text)
{
    std::istringstream in(text);
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    return v;
}

TEST_F(Samples, FilesAreNumberedFromTheFirstSampleAndCountedInTheClosingLines)
{
    build();
    Regularization& reg = Regularization::instance();
    reg.firstSampleNumber = 5;
    reg.sampleCount = 3;
    s.simulateSamples = true;
    for (int k = 5; k <= 7; ++k) trux_test::writeFile("REAL" + std::to_string(k) + ".dat", "0 0\n0");
    const std::string output = makeSamples();
    for (int i = 1; i <= 3; ++i) {
        const std::string name = "OUT" + std::to_string(i + 4) + ".dat";
        EXPECT_TRUE(trux_test::fileExists(name)) << name;
        EXPECT_NE(output.find("\nSample #" + std::to_string(i) + " (out of 3) has been saved in file " + name +
                              "\n\n"),
                  std::string::npos)
            << output;
    }
    EXPECT_NE(output.find("First sample to be saved in the file:      OUT5.dat\n"), std::string::npos);
    EXPECT_NE(output.find("\nMaking samples ...\n" + std::string(50, '-') + "\n"), std::string::npos);
    EXPECT_EQ(optimisations, 0);
}

TEST_F(Samples, TheMultiplierOfTheRealisationScalesPermxInTheSavedField)
{
    build();
    Regularization& reg = Regularization::instance();
    reg.saveSamplesInLogScale = false;
    // Logarithms in the file: cell 1 gets the multiplier 0.5.
    std::ostringstream values;
    values << std::setprecision(17) << "0 " << std::log(0.5) << " 0";
    trux_test::writeFile("REAL1.dat", values.str());
    makeSamples();
    EXPECT_EQ(trux_test::readFile("OUT1.dat"), "1.000000e+02\n5.000000e+01\n1.000000e+02\n");
    EXPECT_EQ(optimisations, 1);
    // The controls of the optimisation start from the sample.
    ASSERT_EQ(problem->controls.size(), 3u);
    EXPECT_NEAR(problem->controls[1].values.front(), 0.5, 1e-6);

    // Multipliers themselves in the file; the logarithm of the field saved.
    reg.samplesInLogScale = false;
    reg.saveSamplesInLogScale = true;
    trux_test::writeFile("REAL1.dat", "1 0.5 2\n");
    makeSamples();
    const std::vector<double> saved = numbersOf(trux_test::readFile("OUT1.dat"));
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_NEAR(saved[0], std::log(100.0), 1e-6);
    EXPECT_NEAR(saved[1], std::log(50.0), 1e-6);
    EXPECT_NEAR(saved[2], std::log(200.0), 1e-6);
}

TEST_F(Samples, RealisationFilesOfTheWrongSizeOrWithBadEntriesAreRefused)
{
    build();
    const struct {
        const char* text;
        bool logInput;
        const char* message;
    } cases[] = {
        {"0 0 0 0", true, "Error: file REAL1.dat contains more data than the number of specified controls!"},
        {"0 0", true, "Error: file REAL1.dat contains less data than the number of specified controls!"},
        {"0 x 0", true, "Error: file REAL1.dat: entry #2 \\(x\\) is not a number!"},
        {"1 0 1", false, "Error: file REAL1.dat: entry #2 \\(0\\) is not a positive multiplier"},
        {"1 1 -3", false, "Error: file REAL1.dat: entry #3 \\(-3\\) is not a positive multiplier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        trux_test::writeFile("REAL1.dat", c.text);
        Regularization::instance().samplesInLogScale = c.logInput;
        expectDeath(c.message, 1);
    }
    std::remove("REAL1.dat");
    expectDeath("Error: file REAL1.dat could not be opened for loading!", 1);
}

TEST_F(Samples, ALayoutOtherThanOnePermValuePerVariableIsRefused)
{
    build();
    problem->controls[1].values = {1.0, 1.0};
    problem->variableCount = 4;
    trux_test::writeFile("REAL1.dat", "0 0 0 0");
    expectDeath("Error: MAKESMPL needs one PERM control per variable", 255);
}

// The simulate-only sample holds, per schedule step and well, the rates and
// BHP that the history mode writes without noise.
TEST_F(Samples, ASimulateOnlySampleHoldsTheHistoryValues)
{
    build();
    s.simulateSamples = true;
    // The deck's own multipliers, 1.
    trux_test::writeFile("REAL1.dat", "0 0 0");
    makeSamples();
    const std::vector<double> sample = numbersOf(trux_test::readFile("OUT1.dat"));

    s.makeSamples = false;
    s.makeHistory = true;
    s.historyFileName = "HIST.TXT";
    testing::internal::CaptureStdout();
    driver->makeHistory();
    testing::internal::GetCapturedStdout();
    // Per record: gas, oil, water with their deviations, BHP and its own.
    std::istringstream history(trux_test::readFile("HIST.TXT"));
    std::vector<double> expected;
    for (std::string line; std::getline(history, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string w; fields >> w;) words.push_back(w);
        if (words.size() != 12 || words.back() != "/") continue;
        for (std::size_t k : {3u, 5u, 7u, 9u}) expected.push_back(std::stod(words[k]));
    }
    ASSERT_EQ(expected.size(), 16u);
    EXPECT_EQ(sample, expected);
    // The injector's water rate and the producer's oil rate, not the rates
    // of the wrong sign.
    EXPECT_EQ(std::vector<double>(sample.begin(), sample.begin() + 8),
              (std::vector<double>{0.0, 0.0, -200.0, 330.0, 0.0, 100.0, 30.0, 150.0}));
}

} // namespace
