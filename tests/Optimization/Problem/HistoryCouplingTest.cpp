// The HISTORY measurements copied into the problem's per-step containers,
// and the observed-data vector of the data mapping.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ObjectivesTestSupport.h"
#include "ProgramRunSupport.h"

namespace {

using namespace objectives_test;

// Feeds hand-written rate and saturation measurements to coupleHistoryStep and checks what lands
// in the containers of that step, then checks how buildObservedData strings such containers into
// one vector. The fixture puts the inputs into the shared settings s and the grid and well table
// in d, while results are read back from problem, so a test adds its entries first and couples the
// step afterwards. An entry is keyed by a name and a step, as in P1@0 or GAS@0. Inconsistent input
// is judged by exit code and message, both in a child process and with the built program.
class HistoryCoupling : public ObjectivesTest {
public:
    void SetUp() override
    {
        // The override hides the base SetUp, so it is called explicitly, and first, or it could
        // undo the choices made below.
        ObjectivesTest::SetUp();
        s.optimizationType = OptimizationSettings::kHistoryMatching;
        // Current well table: P1 and P2; grid of three input cells, the
        // middle one inactive.
        d.wellOptions.wellSpecs.clear();
        d.wellOptions.wellSpecs["P1"] = well("P1", -1, {0});
        d.wellOptions.wellSpecs["P2"] = well("P2", -1, {2});
        // Maps an input cell to its active cell, with -1 for an inactive one: input cell 2 becomes
        // active cell 1. The number of active cells has to agree with nb.
        d.grid.cellIndex = {0, -1, 1};
        d.grid.nb = 2;
        sizeContainers(2);
    }

    // Gives the per-step containers one empty entry per step, so coupleHistoryStep may be called
    // with a step from 0 to steps - 1. Earlier contents are thrown away, which lets a test call
    // this again for a fresh start.
    void sizeContainers(int steps)
    {
        const auto n = static_cast<std::size_t>(steps);
        problem->scheduleStepCount = steps;
        problem->observedHistory.assign(n, {});
        problem->historyDeviations.assign(n, {});
        problem->historyWellStates.assign(n, {});
        problem->saturationHistory.assign(n, {});
        problem->saturationDeviations.assign(n, {});
    }

    // Appends to four parallel lists in which one index belongs to one key, so they have to grow
    // together. Values and deviations pair up by position.
    void rateEntry(const std::string& key, const std::string& status, std::vector<double> values,
                   std::vector<double> deviations)
    {
        s.historyRateNames.push_back(key);
        s.historyRateStatus.push_back(status);
        s.historyRateValues.push_back(values);
        s.historyRateDeviations.push_back(deviations);
    }

    // Cells, values and deviations pair up by position. Cells are input cell numbers, counted from
    // zero with the inactive ones included.
    void saturationEntry(const std::string& key, std::vector<int> cells, std::vector<double> values,
                         std::vector<double> deviations)
    {
        s.historySaturationNames.push_back(key);
        s.historySaturationCells.push_back(cells);
        s.historySaturationValues.push_back(values);
        s.historySaturationDeviations.push_back(deviations);
    }
};

TEST_F(HistoryCoupling, ZeroDeviationsReproduceTheMeasurementsAndAMissingWellIsIgnoredWithAWarning)
{
    // P2 gets no entry, so its four places are filled with zeros and its state becomes IGNORED. A
    // zero deviation cancels the noise term, which is why exact equality can be asked for.
    rateEntry("P1@0", "ACTIVE", {10, 20, 30, 150}, {0, 0, 0, 0});
    Logger::instance().setScreenLevel(0);
    testing::internal::CaptureStdout();
    problem->coupleHistoryStep(0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(problem->observedHistory[0], (std::vector<double>{10, 20, 30, 150, 0, 0, 0, 0}));
    EXPECT_EQ(problem->historyDeviations[0], (std::vector<double>(8, 0.0)));
    EXPECT_EQ(problem->historyWellStates[0], (std::vector<std::string>{"ACTIVE", "IGNORED"}));
    EXPECT_NE(out.find("Warning: P2@0 does not have a corresponding entry in the history!\n"
                       " Well data will be ignored for History Matching . . ."),
              std::string::npos)
        << out;
    EXPECT_TRUE(problem->saturationHistory[0].empty());
}

TEST_F(HistoryCoupling, AFixedSeedGivesTheSameNoisyHistoryTwice)
{
    rateEntry("P1@1", "ACTIVE", {10, 20, 30, 150}, {1, 2, 3, 4});
    rateEntry("P2@1", "ACTIVE", {11, 21, 31, 151}, {1, 2, 3, 4});
    // Resets the containers and the seed together: without a new seed the second run would
    // continue the random sequence and draw other deviates.
    const auto noisy = [&] {
        sizeContainers(2);
        seedRandomGenerator(42);
        testing::internal::CaptureStdout();
        problem->coupleHistoryStep(1);
        testing::internal::GetCapturedStdout();
        return problem->observedHistory[1];
    };
    const std::vector<double> first = noisy();
    EXPECT_EQ(noisy(), first);
    // The draws follow the generator: value + deviation x deviate.
    seedRandomGenerator(42);
    const std::vector<double> measured = {10, 20, 30, 150, 11, 21, 31, 151};
    // The deviates must be drawn in the order of the coupling, P1 before P2 with four values per
    // well. For n = 5 that is the second value of P2: measurement 21, deviation 5 % 4 + 1 = 2.
    for (std::size_t n = 0; n < 8; ++n)
        EXPECT_DOUBLE_EQ(first[n], measured[n] + static_cast<double>(n % 4 + 1) * gaussianDeviate()) << n;
    // The comparisons above would also hold if the deviates were zero; this one shows that noise
    // was added.
    EXPECT_NE(first[0], 10.0);
}

TEST_F(HistoryCoupling, DeadOilTakesWaterOilAndPressureInThisOrder)
{
    d.controls.fluidModel = static_cast<int>(FluidModelCode::DEAD_OIL);
    rateEntry("P1@0", "ACTIVE", {10, 20, 30, 150}, {0, 0, 0, 0});
    rateEntry("P2@0", "ACTIVE", {1, 2, 3, 4}, {0, 0.5, 0, 0});
    // The first of the four values is left out and the next two change places, so {10, 20, 30,
    // 150} becomes 30, 20, 150. Two wells with three values fill six places.
    problem->coupleHistoryStep(0);
    EXPECT_EQ(s.wellDataCount, 3);
    EXPECT_EQ(problem->observedHistory[0].size(), 6u);
    EXPECT_EQ(problem->observedHistory[0][0], 30.0);
    EXPECT_EQ(problem->observedHistory[0][1], 20.0);
    EXPECT_EQ(problem->observedHistory[0][2], 150.0);
    // The deviations are rearranged like the values. The 0.5 of P2 belongs to its second value,
    // which stays second, so it lands at 3 + 1 = 4.
    EXPECT_EQ(problem->historyDeviations[0], (std::vector<double>{0, 0, 0, 0, 0.5, 0}));
}

TEST_F(HistoryCoupling, SaturationMapsOverActiveCells)
{
    s.saturationDeviationsGiven = true;
    rateEntry("P1@0", "ACTIVE", {1, 1, 1, 1}, {0, 0, 0, 0});
    rateEntry("P2@0", "ACTIVE", {1, 1, 1, 1}, {0, 0, 0, 0});
    // Cell 1 is inactive and dropped; cell 2 measured twice keeps the last.
    saturationEntry("GAS@0", {0, 1, 2, 2}, {0.1, 0.9, 0.2, 0.3}, {0.01, 0.02, 0.03, 0.04});
    saturationEntry("OIL@0", {2}, {0.5}, {0.05});
    // An entry without cells still counts as the phase being present; leaving it out would end the
    // run.
    saturationEntry("WATER@0", {}, {}, {});
    problem->coupleHistoryStep(0);
    EXPECT_TRUE(s.saturationHistory);
    // One block of nb = 2 places per phase, in the order gas, oil, water, with -1 where nothing
    // was measured. Oil at input cell 2 is active cell 1 and lands at 2 + 1 = 3.
    EXPECT_EQ(problem->saturationHistory[0], (std::vector<double>{0.1, 0.3, -1, 0.5, -1, -1}));
    EXPECT_EQ(problem->saturationDeviations[0], (std::vector<double>{0.01, 0.04, 0, 0.05, 0, 0}));
}

TEST_F(HistoryCoupling, InconsistentHistoryEndsTheRunWithTheOptimisationInputErrorCode)
{
    struct Case {
        std::function<void(HistoryCoupling&)> input;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[](HistoryCoupling& t) {
             t.rateEntry("P1@0", "ACTIVE", {1, 1, 1, 1}, {0, 0, 0, 0});
             // Four values are given for P1 while the count asks for five.
             OptimizationSettings::instance().wellDataCount = 5;
         },
         "Error: inconsistency in number of history parameters!"},
        {[](HistoryCoupling& t) { t.saturationEntry("GAS@0", {0}, {0.1}, {0}); },
         "Error: SAT history inconsistent with number of phases!\ni_reg = 0, phase OIL not found!"},
        {[](HistoryCoupling& t) {
             // With three input cells the valid numbers are 0 to 2, so 3 lies just past the end
             // and leaves GAS without data.
             t.saturationEntry("GAS@0", {3}, {0.1}, {0});
             t.saturationEntry("OIL@0", {0}, {0.1}, {0});
             t.saturationEntry("WATER@0", {0}, {0.1}, {0});
         },
         "Error: SAT history shouldn't be empty for i_reg = 0, phase GAS!"},
        // A negative cell number is refused like one beyond the grid.
        {[](HistoryCoupling& t) {
             t.saturationEntry("GAS@0", {0}, {0.1}, {0});
             t.saturationEntry("OIL@0", {-1}, {0.1}, {0});
             t.saturationEntry("WATER@0", {0}, {0.1}, {0});
         },
         "Error: SAT history shouldn't be empty for i_reg = 0, phase OIL!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Input is added in the parent process and would survive into the next case, which could
        // then end on the wrong error. The count goes back to 4 because the first case changes it.
        s.historyRateNames.clear();
        s.historySaturationNames.clear();
        s.historySaturationCells.clear();
        s.historySaturationValues.clear();
        s.historySaturationDeviations.clear();
        s.wellDataCount = 4;
        c.input(*this);
        // The block runs in a child process, so its exit does not end the test. The message is
        // matched against standard error, hence the redirection before the call.
        EXPECT_EXIT(
            {
                outputToStderr();
                problem->coupleHistoryStep(0);
            },
            testing::ExitedWithCode(255), c.message);
    }
}

// The built program on the black-oil example with a history match whose
// saturation history names a negative cell, or lacks a phase: the run ends
// with a failure code that a script sees, and the message.
TEST_F(HistoryCoupling, TheProgramEndsAnInconsistentHistoryWithAFailureCode)
{
    trux_test::writeFile("TRUX.txt",
                         trux_test::readFile(std::string(TRUX_SOURCE_DIR) + "/examples/history_blackoil/TRUX.txt"));
    // The first case lacks OIL and WATER as well, yet the message about GAS is expected: the cells
    // of GAS are checked before the next phase is looked for.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"SAT 0 GAS 1 -3 0.1 0 /\n", "Error: SAT history shouldn't be empty for i_reg = 0, phase GAS!"},
        {"SAT 1 GAS 1 3 0.1 0 /\nSAT 1 WATER 1 3 0.5 0 /\n",
         "Error: SAT history inconsistent with number of phases!\ni_reg = 1, phase OIL not found!"},
    };
    for (const auto& [entries, message] : cases) {
        trux_test::writeFile("OPT.txt", "SIMULATOR\nTRUX.txt\n/\nOPTPARS\n  PERM /\n/\nHISTORY\n0 /\n" + entries + "/\n");
        // Both output streams go to out.txt, so the echo is the one text left for run.output. It
        // appears when the program fails; an exit code of 0 would leave the output empty.
        const trux_test::ProgramOutcome run = trux_test::runCommand(
            std::string("'") + TRUX_BINARY + "' OPT.txt 1 > out.txt 2>&1 || echo \"failed with $?\"");
        EXPECT_EQ(run.output, "failed with 255\n");
        EXPECT_NE(trux_test::readFile("out.txt").find(message), std::string::npos) << trux_test::readFile("out.txt");
    }
}

TEST_F(HistoryCoupling, ObservedDataKeepUnmeasuredMarkersOutOfTheLogarithm)
{
    ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    csr.dataPcaLogScale = true;
    problem->observedHistory = {{2.0, 0.0, -3.0}, {1.0}};
    problem->saturationHistory = {{0.5, -1.0}, {}};
    problem->buildObservedData();
    // A rate enters the logarithm by its magnitude, so -3 gives ln 3, and a zero is replaced by
    // 1e-16 to stay finite. The saturation marker -1 is passed on unchanged.
    const std::vector<double> expected = {std::log(2.0), std::log(1e-16), std::log(3.0), 0.0, std::log(0.5), -1.0};
    ASSERT_EQ(csr.observedData.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(csr.observedData[i], expected[i]) << i;
    for (double v : csr.observedData) EXPECT_TRUE(std::isfinite(v));
    // The rates of both steps come first and the saturations follow. The offsets mark where each
    // part ends: 3 + 1 = 4 rates, then 4 + 2 = 6.
    EXPECT_EQ(csr.observedDataOffsets, (std::vector<int>{4, 6}));
    EXPECT_EQ(csr.dataCount, 6);

    csr.dataPcaLogScale = false;
    // A second build replaces the vector instead of appending to it.
    problem->buildObservedData();
    EXPECT_EQ(csr.observedData, (std::vector<double>{2, 0, -3, 1, 0.5, -1}));
}

} // namespace
