// The history run mode over a stand-in model: the HISTORY file, its
// measurements and noise, saturation records, and the noise-template mode;
// then the built program on small black-oil decks, whose HISTORY files are
// read back through the HISTORY keyword: the control in force labels each
// record, and a well added later is NON_ACTIVE under its name before.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <memory>
#include <sstream>

#include "tests/SourceCode/Common/CommonTestSupport.h"
#include "Layout/GlobalCounts.h"
#include "Input/OptimizationInputReader.h"
#include "Optimization/Keywords/OptimizationKeywords.h"
#include "Optimization/Drivers/OptimizationDriver.h"
#include "tests/Optimization/Problem/ProblemTestSupport.h"
#include "tests/Optimization/Problem/ProgramRunSupport.h"

namespace {

using namespace problem_test;

// Right-justified in `width` characters.
std::string field(const std::string& text, std::size_t width)
{
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}
std::string number(double v)
{
    std::ostringstream out;
    out << std::setprecision(12) << v;
    return out.str();
}
std::string prodRecord(const std::string& well, int step, const std::string& status, const std::vector<double>& v)
{
    std::string line = field(well, 6) + field(std::to_string(step), 5) + field(status, 17);
    for (double x : v) line += field(number(x), 20);
    return line + " /\n";
}

// Reads `fileName` as the HISTORY keyword of a history match does, into
// fresh optimisation records; what the reader prints is dropped.
void readHistoryFile(const std::string& fileName)
{
    resetOptimizationRecords();
    OptimizationSettings::instance().optimizationType = OptimizationSettings::kHistoryMatching;
    registerOptimizationKeywords();
    testing::internal::CaptureStdout();
    {
        OptimizationInputReader reader;
        reader.open(fileName);
        reader.readAll();
    }
    testing::internal::GetCapturedStdout();
}

class HistoryMaking : public ProblemTest {
protected:
    // Two schedule steps of 30 days on a 3-cell row; injector I1 (cell 0)
    // on a water-rate control, producer P1 (cell 2) on a BHP control.  Water
    // phase index 0, oil 1, no gas.
    void SetUp() override
    {
        ProblemTest::SetUp();
        injectorProducerRow(d, "HM");
        s.optimizationType = OptimizationSettings::kHistoryMatching;
        s.makeHistory = true;
        s.historyFileName = "HIST.TXT";

        // Well states: I1 injects 200 of water; P1 produces oil 100 and
        // water t (the record's time).  One BHP per well.
        results = memory.access();
        results.readWellStates = [this](SimulationModel&, const std::string&, int record,
                                        std::vector<WellStateRecord>& states) {
            const double t = store.written.at(static_cast<std::size_t>(record)).time;
            injectorProducerStates(states, t, {-200.0, 0.0}, {t, 100.0}, injectorControl);
            if (inactiveProducerAt == record) states[1] = WellStateRecord();
            return t;
        };
        // Cell saturations of a record: Sw = 0.2 + 0.1 m, So = 1 - Sw.
        results.loadCellState = [this](SimulationModel& model, const std::string&, int record) {
            loadedRecords.push_back(record);
            setThreeCellSaturations(
                model, [](std::size_t m, std::size_t p) { return p == 0 ? 0.2 + 0.1 * m : 0.8 - 0.1 * m; }, 2);
        };
    }

    void build()
    {
        simulation_test::prepareSimulation();
        controller = simulation_test::makeController(script, store);
        problem = std::make_unique<OptimizationProblem>(*controller, results);
    }
    void makeHistory()
    {
        build();
        OptimizationDriver driver(*controller, *problem);
        testing::internal::CaptureStdout();
        driver.run();
        output = testing::internal::GetCapturedStdout();
    }

    ModelResultsAccess results;
    // Position of I1's control in force in its list (WRAT, BHP, SHUT).
    int injectorControl = 0;
    int inactiveProducerAt = -1;
    std::vector<int> loadedRecords;
    std::unique_ptr<SimulationController> controller;
    std::unique_ptr<OptimizationProblem> problem;
    std::string output;
};

const std::string kHeader =
    "--well  i_reg        Control            GAS Rate             STD GAS            OIL Rate"
    "             STD OIL          WATER Rate           STD WATER                 BHP             STD BHP\n"
    "------  -----   ------------        ------------        ------------        ------------"
    "        ------------        ------------        ------------        ------------        ------------\n";

TEST_F(HistoryMaking, WritesTheLastRecordOfEveryScheduleStepWithoutNoise)
{
    makeHistory();
    const std::string expected =
        "HISTORY\n\n"
        "-- total number of rate/BHP measurements:\n6 /\n\n" +
        kHeader + "\n-- PROD data for control step #0\n\n" +
        prodRecord("I1", 0, "WATER_RATE", {0, 0, 0, 0, -200, 0, 330, 0}) +
        prodRecord("P1", 0, "BHP", {0, 0, 100, 0, 30, 0, 150, 0}) +
        "\n-- PROD data for control step #1\n\n" +
        prodRecord("I1", 1, "WATER_RATE", {0, 0, 0, 0, -200, 0, 360, 0}) +
        prodRecord("P1", 1, "BHP", {0, 0, 100, 0, 60, 0, 150, 0}) + "/";
    EXPECT_EQ(trux_test::readFile("HIST.TXT"), expected);
    EXPECT_NE(output.find("\nMaking history ...\n" + std::string(50, '-') + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("\nHistory has been written in file HIST.TXT\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("Incorporating noise"), std::string::npos);
    // The run's outputs carry the mode's name.
    EXPECT_EQ(s.resultsFileName, "HM_making_history.SIM.H5");
    EXPECT_EQ(s.outputPrefix, "HM_making_history");
    EXPECT_TRUE(trux_test::fileExists("HM_making_history.sim.log"));
}

// I1's control list is WRAT 200 with a BHP limit of 300, then SHUT; the
// position stored in its well states picks the control in force.
struct ControlInForceCase {
    int position;
    const char* status;
    // I1's deviations at step 1 (gas, oil, water, BHP).
    std::vector<double> deviations;
    int measurements;
};

class HistoryMakingControl : public HistoryMaking, public testing::WithParamInterface<ControlInForceCase> {};

TEST_P(HistoryMakingControl, LabelsTheRecordAndDecidesWhatIsMeasured)
{
    const ControlInForceCase& c = GetParam();
    s.addProductionNoise = true;
    Regularization::instance().rateNoiseStd = 0.1;
    Regularization::instance().rateNoiseStdMax = 50.0;
    Regularization::instance().pressureNoiseStd = 2.0;
    injectorControl = c.position;
    makeHistory();

    readHistoryFile("HIST.TXT");
    ASSERT_EQ(s.historyRateNames, (std::vector<std::string>{"I1@0", "P1@0", "I1@1", "P1@1"}));
    EXPECT_EQ(s.historyRateStatus, (std::vector<std::string>{c.status, "BHP", c.status, "BHP"}));
    EXPECT_EQ(s.historyRateDeviations[2], c.deviations);
    EXPECT_EQ(Regularization::instance().measurementCount, c.measurements);
}

INSTANTIATE_TEST_SUITE_P(InForce, HistoryMakingControl,
                         testing::Values(
                             // The deck's rate control: the rate is imposed, the BHP measured.
                             ControlInForceCase{0, "WATER_RATE", {0.0, 0.0, 0.0, 2.0}, 6},
                             // Fallen back to the BHP limit: the BHP is imposed, the rate measured.
                             ControlInForceCase{1, "BHP", {0.0, 0.0, 20.0, 0.0}, 6},
                             // Shut: nothing is imposed.
                             ControlInForceCase{2, "SHUT", {0.0, 0.0, 20.0, 2.0}, 8}),
                         [](const testing::TestParamInfo<ControlInForceCase>& info) {
                             return std::string(info.param.status);
                         });

TEST_F(HistoryMaking, NoiseIsAddedToEveryCountedMeasurementInOrder)
{
    s.addProductionNoise = true;
    Regularization::instance().rateNoiseStd = 0.1;
    Regularization::instance().rateNoiseStdMin = 1.0;
    Regularization::instance().rateNoiseStdMax = 50.0;
    Regularization::instance().pressureNoiseStd = 2.0;
    makeHistory();

    // The deviates in the order they are drawn: per step, I1's BHP, then
    // P1's oil and water rates.
    seedRandomGenerator(1);
    std::vector<double> deviates;
    for (int i = 0; i < 6; ++i) deviates.push_back(gaussianDeviate());
    const std::string expected =
        prodRecord("I1", 0, "WATER_RATE", {0, 0, 0, 0, -200, 0, 330 + 2 * deviates[0], 2}) +
        prodRecord("P1", 0, "BHP", {0, 0, 100 + 10 * deviates[1], 10, 30 + 3 * deviates[2], 3, 150, 0}) +
        "\n-- PROD data for control step #1\n\n" +
        prodRecord("I1", 1, "WATER_RATE", {0, 0, 0, 0, -200, 0, 360 + 2 * deviates[3], 2}) +
        prodRecord("P1", 1, "BHP", {0, 0, 100 + 10 * deviates[4], 10, 60 + 6 * deviates[5], 6, 150, 0});
    const std::string file = trux_test::readFile("HIST.TXT");
    EXPECT_NE(file.find(expected), std::string::npos) << file;
    EXPECT_NE(output.find("Incorporating noise ...\n"), std::string::npos);
    EXPECT_NE(output.find("PROD noise STD (rate):                      0.1\n"), std::string::npos);
}

TEST_F(HistoryMaking, ProductionNoiseComesFromATemplateByStepWellAndKind)
{
    // Template value at index i is i / 1000: step s, well w, kind q at
    // ((s W) + w) K + q with W = 2, K = 4.
    std::string values;
    for (int i = 0; i < 16; ++i) values += std::to_string(i / 1000.0) + "\n";
    trux_test::writeFile("PNOISE.TXT", values);
    s.productionNoiseFileName = "PNOISE.TXT";
    s.addProductionNoise = true;
    Regularization::instance().rateNoiseStd = 0.1;
    Regularization::instance().rateNoiseStdMax = 50.0;
    Regularization::instance().pressureNoiseStd = 2.0;
    makeHistory();
    const std::string file = trux_test::readFile("HIST.TXT");
    // Step 1, P1 (w = 1): oil (q = 1) index 13, water (q = 0) index 12.
    EXPECT_NE(file.find(prodRecord("P1", 1, "BHP", {0, 0, 100 + 10 * 0.013, 10, 60 + 6 * 0.012, 6, 150, 0})),
              std::string::npos)
        << file;
    // Step 0, I1 (w = 0): BHP (q = 3) index 3.
    EXPECT_NE(file.find(prodRecord("I1", 0, "WATER_RATE", {0, 0, 0, 0, -200, 0, 330 + 2 * 0.003, 2})),
              std::string::npos)
        << file;
    EXPECT_NE(output.find("\nNoise for production data is taken from PNOISE.TXT file.\n"), std::string::npos);
}

TEST_F(HistoryMaking, AShortTemplateEndsTheRunBeforeTheFileIsWritten)
{
    trux_test::writeFile("PNOISE.TXT", "0.1\n0.2\n");
    s.productionNoiseFileName = "PNOISE.TXT";
    s.addProductionNoise = true;
    build();
    EXPECT_EXIT(
        {
            std::cout.flush();
            dup2(STDERR_FILENO, STDOUT_FILENO);
            OptimizationDriver(*controller, *problem).run();
        },
        testing::ExitedWithCode(1), "\nError: file PNOISE.TXT contains less than 16 elements!\n\n");
    EXPECT_FALSE(trux_test::fileExists("HIST.TXT"));
}

TEST_F(HistoryMaking, AnInactiveWellWritesOnlyItsNameAndStep)
{
    inactiveProducerAt = 1;  // not a last record of a step: no effect
    makeHistory();
    std::string file = trux_test::readFile("HIST.TXT");
    EXPECT_EQ(file.find("NON_ACTIVE"), std::string::npos);

    inactiveProducerAt = static_cast<int>(store.written.size()) - 1;
    store.written.clear();
    problem.reset();
    controller.reset();
    makeHistory();
    file = trux_test::readFile("HIST.TXT");
    EXPECT_NE(file.find("    P1    1       NON_ACTIVE/\n"), std::string::npos) << file;
    EXPECT_NE(file.find("-- total number of rate/BHP measurements:\n4 /\n"), std::string::npos) << file;
}

TEST_F(HistoryMaking, SaturationRecordsFollowForTheRequestedSteps)
{
    s.saturationHistory = true;
    s.saturationRegions = {1};
    makeHistory();
    const std::string file = trux_test::readFile("HIST.TXT");
    const std::string expected =
        "\n-- SAT data for control step #1\n\n"
        "SAT   1   GAS   3 /\n\n"
        "SAT   1   OIL   3   \n"
        "0   0.8   0   1   0.7   0   2   0.6   0    /\n\n"
        "SAT   1   WATER   3   \n"
        "0   0.2   0   1   0.3   0   2   0.4   0    /\n\n"
        "/";
    ASSERT_GE(file.size(), expected.size());
    EXPECT_EQ(file.substr(file.size() - expected.size()), expected) << file;
    EXPECT_EQ(file.find("SAT data for control step #0"), std::string::npos);
    EXPECT_EQ(loadedRecords, (std::vector<int>{static_cast<int>(store.written.size()) - 1}));
}

TEST_F(HistoryMaking, SaturationNoiseIsCutToPhysicalValues)
{
    s.saturationHistory = true;
    s.addSaturationNoise = true;
    Regularization::instance().liquidSaturationNoiseStd = 0.5;
    makeHistory();
    const std::string file = trux_test::readFile("HIST.TXT");
    // Replays the oil deviates of step 0 (cells 0..2), then of step 1.
    seedRandomGenerator(1);
    std::ostringstream oil;
    std::ostringstream water;
    oil << std::setprecision(12);
    water << std::setprecision(12);
    for (int m = 0; m < 3; ++m) {
        const double so = 0.8 - 0.1 * m;
        const double noisy = std::min(std::max(so + gaussianDeviate() * 0.5, 0.0), 1.0);
        oil << m << "   " << noisy << "   " << 0.5 << "   ";
        water << m << "   " << 1.0 - noisy << "   " << (noisy > 1e-6 ? 0.5 : 0.0) << "   ";
    }
    EXPECT_NE(file.find("SAT   0   OIL   3   \n" + oil.str() + " /\n"), std::string::npos) << file;
    EXPECT_NE(file.find("SAT   0   WATER   3   \n" + water.str() + " /\n"), std::string::npos) << file;
}

TEST_F(HistoryMaking, TheHistoryKeywordReadsTheFileBack)
{
    s.saturationHistory = true;
    s.addProductionNoise = true;
    Regularization::instance().rateNoiseStd = 0.1;
    Regularization::instance().rateNoiseStdMax = 50.0;
    Regularization::instance().pressureNoiseStd = 2.0;
    makeHistory();
    const int last = static_cast<int>(store.written.size()) - 1;
    const double lastTime = store.written.back().time;
    inactiveProducerAt = last;
    store.written.clear();
    problem.reset();
    controller.reset();
    makeHistory();

    // A history match reads the file as its HISTORY keyword.
    readHistoryFile("HIST.TXT");
    EXPECT_EQ(Regularization::instance().measurementCount, 4);
    EXPECT_EQ(s.historyRateNames, (std::vector<std::string>{"I1@0", "P1@0", "I1@1", "P1@1"}));
    EXPECT_EQ(s.historyRateStatus, (std::vector<std::string>{"WATER_RATE", "BHP", "WATER_RATE", "NON_ACTIVE"}));
    ASSERT_EQ(s.historyRateValues.size(), 4u);
    // I1 at step 1: water rate -200 without noise (it is the control), the
    // BHP with its deviation 2.
    EXPECT_EQ(s.historyRateValues[2][0], 0.0);
    EXPECT_EQ(s.historyRateValues[2][2], -200.0);
    EXPECT_NEAR(s.historyRateValues[2][3], 300.0 + lastTime, 10.0);
    EXPECT_EQ(s.historyRateDeviations[2], (std::vector<double>{0.0, 0.0, 0.0, 2.0}));
    EXPECT_EQ(s.historyRateDeviations[1], (std::vector<double>{0.0, 10.0, 3.0, 0.0}));
    EXPECT_EQ(s.historyRateValues[3], (std::vector<double>{0.0, 0.0, 0.0, 0.0}));
    EXPECT_EQ(s.historySaturationNames,
              (std::vector<std::string>{"GAS@0", "OIL@0", "WATER@0", "GAS@1", "OIL@1", "WATER@1"}));
    ASSERT_EQ(s.historySaturationValues.size(), 6u);
    EXPECT_EQ(s.historySaturationCells[4], (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(s.historySaturationValues[4], (std::vector<double>{0.8, 0.7, 0.6}));
    EXPECT_EQ(s.historySaturationValues[5], (std::vector<double>{0.2, 0.3, 0.4}));
}

TEST_F(HistoryMaking, AHistoryFileThatCannotBeWrittenIsReported)
{
    s.historyFileName = "no_such_dir/HIST.TXT";
    build();
    EXPECT_EXIT(
        {
            std::cout.flush();
            dup2(STDERR_FILENO, STDOUT_FILENO);
            OptimizationDriver(*controller, *problem).run();
        },
        testing::ExitedWithCode(1), "\nError: file no_such_dir/HIST.TXT could not be written!\n\n");
}

TEST_F(HistoryMaking, NoiseTemplateModeWritesItsFilesAndEndsSuccessfully)
{
    s.makeNoise = true;
    s.noiseRealizations = 2;
    s.productionNoiseFileName = "P.TXT";
    s.saturationNoiseFileName = "S.TXT";
    build();
    EXPECT_EXIT(
        {
            std::cout.flush();
            dup2(STDERR_FILENO, STDOUT_FILENO);
            OptimizationDriver(*controller, *problem).run();
        },
        testing::ExitedWithCode(0),
        "Creating noise templates \\.\\.\\..*Production noise template has been written in file P\\.TXT\n"
        "\nSaturation noise template has been written in file S\\.TXT\nfinished\n\n");
    // W K steps = 2 x 4 x 2 production deviates, then (K - 1) steps Nc =
    // 3 x 2 x 3 saturation deviates, from the generator seeded with 1.
    seedRandomGenerator(1);
    std::ostringstream production;
    std::ostringstream saturation;
    production << std::setprecision(12);
    saturation << std::setprecision(12);
    for (int i = 0; i < 16; ++i) production << gaussianDeviate() << '\n';
    for (int i = 0; i < 18; ++i) saturation << gaussianDeviate() << '\n';
    EXPECT_EQ(trux_test::readFile("P.TXT"), production.str());
    EXPECT_EQ(trux_test::readFile("S.TXT"), saturation.str());
}

TEST_F(HistoryMaking, NoiseTemplatesThatCannotBeWrittenAreReported)
{
    s.makeNoise = true;
    s.noiseRealizations = 1;
    s.productionNoiseFileName = "no_such_dir/P.TXT";
    build();
    EXPECT_EXIT(
        {
            std::cout.flush();
            dup2(STDERR_FILENO, STDOUT_FILENO);
            OptimizationDriver(*controller, *problem).run();
        },
        testing::ExitedWithCode(1), "\nError: file no_such_dir/P.TXT could not be written!\n\n");
}

// ---- The built program on small black-oil decks ------------------------------

// Grid, rock, fluid and initial state of the black-oil history example (5 x 5
// x 1 cells at 200 bar, undersaturated oil), a water injector INJ in cell
// (1,1) at 20 sm3/day and a producer PROD in cell (5,5) at an oil rate of 60
// sm3/day with a BHP limit of 140 bar: the depletion brings PROD to its
// limit after some 60 days.  The schedule follows.
std::string depletionDeck()
{
    const std::string example =
        trux_test::readFile(std::string(TRUX_SOURCE_DIR) + "/examples/history_blackoil/TRUX.txt");
    const std::size_t wells = example.find("---------------------------------------------------------------- wells");
    EXPECT_NE(wells, std::string::npos);
    return example.substr(0, wells) +
           "WELSPECS\n  INJ  G  1  1  2000.0 /\n  PROD G  5  5  2000.0 /\n/\n"
           "COMPDAT\n  INJ   1  1 1 1 OPEN /\n  PROD  5  5 1 1 OPEN /\n/\n"
           "WELLSTRE\n  INJ 0.0 0.0 1.0 /\n/\n"
           "WCONINJE\n  INJ WATER OPEN RATE 20.0 * 300.0 /\n/\n"
           "WCONPROD\n  PROD OPEN ORAT 60.0 4* 140.0 /\n/\n"
           "OUTPUT\n  HDF5 TIME HIST /\n";
}

constexpr double kOilTarget = 60.0;
constexpr double kBhpLimit = 140.0;

// One rate/BHP record of a HISTORY file as the HISTORY keyword reads it.
struct HistoryRow {
    std::string name;  // well@step
    std::string status;
    std::vector<double> values;      // gas, oil, water rate, BHP
    std::vector<double> deviations;  // the same order
};

class HistoryMakingRun : public ProblemTest {
protected:
    // Makes the history of `deck` with the built program, then reads the
    // HISTORY file back as a history match does.
    void makeHistoryOf(const std::string& deck, const std::string& noise)
    {
        trux_test::writeFile("TRUX.txt", deck);
        trux_test::writeFile("OPT.txt", "SIMULATOR\nTRUX.txt\n/\nMAKEHIST\n  HISTORY.TXT /\n" + noise + "/\n");
        const trux_test::ProgramOutcome run = trux_test::runTruxBinary("OPT.txt 2");
        ASSERT_EQ(run.exitCode, 0) << run.output;

        readHistoryFile("HISTORY.TXT");
        measurements = Regularization::instance().measurementCount;
        for (std::size_t i = 0; i < s.historyRateNames.size(); ++i)
            rows.push_back({s.historyRateNames[i], s.historyRateStatus[i], s.historyRateValues[i],
                            s.historyRateDeviations[i]});
    }
    std::vector<HistoryRow> rowsOf(const std::string& well) const
    {
        std::vector<HistoryRow> found;
        for (const HistoryRow& r : rows)
            if (r.name.substr(0, r.name.find('@')) == well) found.push_back(r);
        return found;
    }

    std::vector<HistoryRow> rows;
    int measurements = -1;
};

TEST_F(HistoryMakingRun, AProducerOnItsBhpLimitIsWrittenAsBhpAndItsOilRateIsMeasured)
{
    // Deviates of 0 from a template: every counted value keeps its
    // simulated value and shows its standard deviation (rates 5 % within
    // [1, 50], BHP 1 bar); imposed values have none.
    std::string zeros;
    for (int i = 0; i < 4 * 2 * 5; ++i) zeros += "0\n";
    trux_test::writeFile("ZERO.TXT", zeros);
    makeHistoryOf(depletionDeck() + "TSTEP\n  20.0 /\nTSTEP\n  20.0 /\nTSTEP\n  20.0 /\nTSTEP\n  20.0 /\nTSTEP\n"
                                    "  20.0 /\n",
                  "  NOISE 1.0 50.0 0.05 1.0 ZERO.TXT /\n");

    const std::vector<HistoryRow> prod = rowsOf("PROD");
    ASSERT_EQ(prod.size(), 5u);
    EXPECT_EQ(prod.front().status, "OIL_RATE");
    EXPECT_EQ(prod.back().status, "BHP");
    bool limited = false;
    for (const HistoryRow& r : prod) {
        SCOPED_TRACE(r.name);
        const double oil = r.values[1];
        const double bhp = r.values[3];
        if (r.status == "BHP") {
            limited = true;
            EXPECT_EQ(bhp, kBhpLimit);
            EXPECT_EQ(r.deviations[3], 0.0);
            EXPECT_LT(oil, kOilTarget);
            EXPECT_NEAR(r.deviations[1], std::max(0.05 * oil, 1.0), 1e-9);
        } else {
            // A depleting producer does not leave its BHP limit again.
            EXPECT_FALSE(limited);
            EXPECT_EQ(r.status, "OIL_RATE");
            EXPECT_NEAR(oil, kOilTarget, 1e-6 * kOilTarget);
            EXPECT_EQ(r.deviations[1], 0.0);
            EXPECT_GT(bhp, kBhpLimit);
            EXPECT_EQ(r.deviations[3], 1.0);
        }
    }
    for (const HistoryRow& r : rowsOf("INJ")) EXPECT_EQ(r.status, "WATER_RATE") << r.name;
    // The count is that of the values that carry a deviation.
    int counted = 0;
    for (const HistoryRow& r : rows)
        for (double sigma : r.deviations)
            if (sigma > 0.0) ++counted;
    EXPECT_EQ(measurements, counted);
}

TEST_F(HistoryMakingRun, AWellAddedInTheSecondRegionIsNonActiveUnderItsNameBefore)
{
    makeHistoryOf(depletionDeck() +
                      "TSTEP\n  10.0 /\n"
                      "WELSPECS\n  PROD2 G  5  1  2000.0 /\n/\n"
                      "COMPDAT\n  PROD2 5  1 1 1 OPEN /\n/\n"
                      "WCONPROD\n  PROD2 OPEN BHP 5* 150.0 /\n/\n"
                      "TSTEP\n  10.0 /\nTSTEP\n  10.0 /\n",
                  "");
    std::vector<std::string> names;
    for (const HistoryRow& r : rows) names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"INJ@0", "PROD@0", "PROD2@0", "INJ@1", "PROD@1", "PROD2@1", "INJ@2",
                                               "PROD@2", "PROD2@2"}));
    std::vector<std::string> states;
    for (const HistoryRow& r : rowsOf("PROD2")) states.push_back(r.status);
    EXPECT_EQ(states, (std::vector<std::string>{"NON_ACTIVE", "BHP", "BHP"}));
}

} // namespace
