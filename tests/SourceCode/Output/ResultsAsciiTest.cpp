/*
 * Runs a ResultsWriter over a fake model of two wells and compares the text files it leaves, one
 * with well rates and one with CFL numbers. The fixture selects ASCII output, fills the model and
 * creates the files under the name case.SIM; a test then changes the model or the shared settings,
 * calls a write method and reads the file back. Settings and simulator data are singletons, so
 * what a test sets there reaches the writer without being passed to it. Whole strings check the
 * column layout, split fields check the values alone.
 */
#include "Output/ResultsWriter.h"

#include <sstream>

#include "Output/RestartWriter.h"
#include "OutputTestSupport.h"

using namespace output_test;

namespace {

// A line feed at the very end adds no entry, but an empty line does, so the blank line that closes
// the last CFL block is counted.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Splits at runs of blanks or tabs, so values can be compared without the column widths. Numbers
// stay text, which also lets nan be compared.
std::vector<std::string> fieldsOf(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; in >> f;) fields.push_back(f);
    return fields;
}

// The writer sees the model by reference: names and states filled in after its construction, or
// changed by a test, appear in the next line written.
class ResultsAsciiTest : public OutputTest {
protected:
    void SetUp() override
    {
        OutputTest::SetUp();
        OutputSettings::instance().setFormat(kAsciiOutput);
        SimulatorData::instance().controls.output.outputFormat = kAsciiOutput;
        model_.names = {"P1", "I1"};
        model_.states.resize(2);
        // Two pressures, but one BHP column per well: only the first, 250.5, is expected in the
        // file.
        model_.states[0].vPressures = {250.5, 251};
        model_.states[0].vTemperatures = {350};
        model_.states[0].vPhaseRatesAtSC = {12.25, 3.5};
        model_.states[1].vPressures = {300};
        model_.states[1].vTemperatures = {360};
        model_.states[1].vPhaseRatesAtSC = {-40, 0};
        // The order is time, time step, Newton count: {10.0, 3, 4} in a later test prints as TS 3,
        // Day 10, Newton 4.
        model_.counters = {0.0, 0, 1};
        ASSERT_EQ(writer_.createAsciiFiles("case.SIM"), 0);
    }
    FakeModel model_;
    // Must stay below model_, since members are built in order of declaration and the writer is
    // given the model.
    ResultsWriter writer_{model_, "FLOW_TRANSPORT"};
};

} // namespace

TEST_F(ResultsAsciiTest, FileNamesFollowTheOutputFrequency)
{
    const OutputSettings& settings = OutputSettings::instance();
    EXPECT_EQ(settings.ratesFileName, "case.SIM.FLOW_TRANSPORT.rates.txt");
    EXPECT_EQ(settings.cflFileName, "case.SIM.FLOW_TRANSPORT.CFL.txt");
    const std::vector<std::pair<int, std::string>> cases{
        {kReportStepOutput, "x.FLOW_TRANSPORT.reportsteps.vars.txt"},
        {kTimeStepOutput, "x.FLOW_TRANSPORT.timesteps.vars.txt"},
        {kNewtonStepOutput, "x.FLOW_TRANSPORT.newtonsteps.vars.txt"},
        {0, "x.FLOW_TRANSPORT.newtonsteps.vars.txt"},
    };
    // The reference to the singleton shows the name set by the latest call. The old content proves
    // that creating the files empties an existing one, and frequency 0 falls to the Newton step
    // name.
    for (const auto& [frequency, name] : cases) {
        trux_test::writeFile(name, "old content");
        SimulatorData::instance().controls.output.outputFrequency = frequency;
        EXPECT_EQ(writer_.createAsciiFiles("x"), 0);
        EXPECT_EQ(settings.variablesFileName, name);
        EXPECT_EQ(trux_test::readFile(name), "");
    }
}

TEST_F(ResultsAsciiTest, TwoWellsHeaderAndLinesKeepTheirColumns)
{
    writer_.writeWellStates();
    model_.counters = {10.0, 3, 4};
    model_.states[1].vPhaseRatesAtSC = {0, 0};  // I1 shut
    writer_.writeWellStates();
    const std::vector<std::string> lines = linesOf(trux_test::readFile("case.SIM.FLOW_TRANSPORT.rates.txt"));
    ASSERT_EQ(lines.size(), 3u);
    // Columns are right-aligned after TS: Day ends at character 11, Newton at 20, then each well
    // adds 11 for BHP and 14 per rate, so P1 ends at 59. The number lines below end their columns
    // at the same places.
    EXPECT_EQ(lines[0], "TS      Day   Newton     P1:BHP      P1:RATE0      P1:RATE1     I1:BHP      I1:RATE0      I1:RATE1");
    EXPECT_EQ(fieldsOf(lines[0]).size(), 9u);
    EXPECT_EQ(lines[1], "0         0        1      250.5         12.25           3.5        300           -40             0");
    EXPECT_EQ(lines[2], "3        10        4      250.5         12.25           3.5        300             0             0");
    EXPECT_EQ(fieldsOf(lines[2]).size(), 9u);
}

TEST_F(ResultsAsciiTest, ThermalRunsAddTheTemperature)
{
    // Takes effect although the files already exist, because the header comes with the first
    // write. Each well now has four columns: 3 + 2 * 4 = 11 fields.
    SimulatorData::instance().controls.thermal = true;
    writer_.writeWellStates();
    const std::vector<std::string> lines = linesOf(trux_test::readFile("case.SIM.FLOW_TRANSPORT.rates.txt"));
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<std::string> header = fieldsOf(lines[0]);
    EXPECT_EQ(header, (std::vector<std::string>{"TS", "Day", "Newton", "P1:BHP", "P1:TEMP", "P1:RATE0", "P1:RATE1",
                                                "I1:BHP", "I1:TEMP", "I1:RATE0", "I1:RATE1"}));
    EXPECT_EQ(fieldsOf(lines[1]),
              (std::vector<std::string>{"0", "0", "1", "250.5", "350", "12.25", "3.5", "300", "360", "-40", "0"}));
}

TEST_F(ResultsAsciiTest, WellWithoutStateKeepsItsPlaceAsNan)
{
    model_.states[0] = WellStateRecord();  // never saved: no perforations
    writer_.writeWellStates();
    const std::vector<std::string> lines = linesOf(trux_test::readFile("case.SIM.FLOW_TRANSPORT.rates.txt"));
    ASSERT_EQ(lines.size(), 2u);
    // One pressure and two rates of P1 become nan, so the values of I1 stay under their own
    // headings.
    EXPECT_EQ(fieldsOf(lines[1]), (std::vector<std::string>{"0", "0", "1", "nan", "nan", "nan", "300", "-40", "0"}));
}

TEST_F(ResultsAsciiTest, HeaderOnlyAtTimeZeroAndNothingWhileARestartIsPending)
{
    SimulatorData::instance().controls.restartMode = kRestartPending;
    writer_.writeWellStates();
    EXPECT_EQ(trux_test::readFile("case.SIM.FLOW_TRANSPORT.rates.txt"), "");
    SimulatorData::instance().controls.restartMode = 1;
    // The first line written after the restart is at time 20, not zero, so it comes without a
    // header.
    model_.counters = {20.0, 5, 2};
    writer_.writeWellStates();
    const std::vector<std::string> lines = linesOf(trux_test::readFile("case.SIM.FLOW_TRANSPORT.rates.txt"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(fieldsOf(lines[0])[0], "5");
}

TEST_F(ResultsAsciiTest, CflBlockPerReport)
{
    // nc = 2, nCfl = 6 (np = 1): each cell line has 2 + 1 + 2 numbers after
    // its index.
    GlobalCountsSetup::setPhaseCount(1);
    model_.counters.time = 1.5;
    std::vector<double> parts(24);
    for (int i = 0; i < 24; ++i) parts[i] = i;
    // The ratio 2.0 multiplies the CFL numbers but not the counts. Cell 1 has count 2, CFL 1 and
    // components starting at parts[6]: it prints 2, then 1 * 2 = 2, 6 * 2 = 12 and 7 * 2 = 14.
    writer_.writeAimStatistics(2.0, {1, 2, 1, 2}, {0.5, 1, 1.5, 2}, parts, 6, 1.0, 2.0);
    model_.counters.time = 3.0;
    writer_.writeAimStatistics(1.0, {1, 1, 1, 1}, {0, 0, 0, 0}, parts, 6, 1.0, 2.0);
    Logger::instance().closeAll(false);
    const std::vector<std::string> lines = linesOf(trux_test::readFile("case.SIM.FLOW_TRANSPORT.CFL.txt"));
    // Two blocks of six lines: the time, four cells and a blank line.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "Time = 1.5");
    EXPECT_EQ(lines[1], "0\t1\t1\t0\t2");
    EXPECT_EQ(lines[2], "1\t2\t2\t12\t14");
    EXPECT_EQ(fieldsOf(lines[4]).size(), 5u);
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "Time = 3");
}

TEST_F(ResultsAsciiTest, RatesFileThatCannotBeMadeIsReported)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(writer_.createAsciiFiles("missing_dir/case"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Could not create file: missing_dir/case.FLOW_TRANSPORT.rates.txt for dumping\n");
}
