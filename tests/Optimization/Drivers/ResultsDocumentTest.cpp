// The h5py example of docs/results.md, run as the document gives it on the
// results of a history run: it prints the well's rates and BHP at the end
// of each TSTEP section as the HISTORY file gives them (production
// positive, injection negative, phases in the fluid model's order).

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/Optimization/Problem/ProgramRunSupport.h"
#include "tests/SourceCode/Common/CommonTestSupport.h"

namespace {

// The text of the first ```python block of `markdown`.
std::string pythonBlock(const std::string& markdown)
{
    const std::string open = "```python\n";
    const std::size_t begin = markdown.find(open);
    if (begin == std::string::npos) return {};
    const std::size_t end = markdown.find("```\n", begin + open.size());
    return end == std::string::npos ? std::string() : markdown.substr(begin + open.size(), end - begin - open.size());
}

// The numbers of the HISTORY record of `well` in control step `step`:
// gas, its deviation, oil, ..., BHP, its deviation.
std::vector<double> historyRecord(const std::string& history, const std::string& well, int step)
{
    std::istringstream in(history);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, control;
        int section = -1;
        if (!(fields >> name >> section >> control) || name != well || section != step) continue;
        std::vector<double> values;
        for (double v = 0.0; fields >> v;) values.push_back(v);
        return values;
    }
    return {};
}

class ResultsDocument : public trux_test::TempDirTest {};

TEST_F(ResultsDocument, TheWellRatesExampleReadsTheRatesOfTheHistory)
{
    const std::string script = pythonBlock(trux_test::readFile(std::string(TRUX_SOURCE_DIR) + "/docs/results.md"));
    ASSERT_FALSE(script.empty());
    trux_test::writeFile("well_rates.py", script);
    const trux_test::ProgramOutcome h5py = trux_test::runCommand("/usr/bin/python3 -c 'import h5py' 2>&1");
    ASSERT_EQ(h5py.exitCode, 0) << "Debian's python3-h5py is missing (scripts/install-deps installs it): "
                                << h5py.output;

    // The black-oil example (INJ and PROD; TSTEP sections of 30 and 60
    // days), its history made without noise.
    trux_test::writeFile("TRUX.txt",
                         trux_test::readFile(std::string(TRUX_SOURCE_DIR) + "/examples/history_blackoil/TRUX.txt"));
    trux_test::writeFile("OPT.txt", "SIMULATOR\nTRUX.txt\n/\nMAKEHIST\n  HISTORY.TXT /\n/\n");
    const trux_test::ProgramOutcome run = trux_test::runTruxBinary("OPT.txt 1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string history = trux_test::readFile("HISTORY.TXT");

    for (const auto& [index, well] : std::map<int, std::string>{{0, "INJ"}, {1, "PROD"}}) {
        SCOPED_TRACE(well);
        const trux_test::ProgramOutcome printed = trux_test::runCommand(
            "/usr/bin/python3 well_rates.py HIST_making_history.SIM.H5 " + std::to_string(index) +
            " GAS,OIL,WATER 2>&1");
        ASSERT_EQ(printed.exitCode, 0) << printed.output;
        std::istringstream lines(printed.output);
        std::string header;
        std::getline(lines, header);
        EXPECT_NE(header.find("GAS"), std::string::npos) << printed.output;
        // day, gas, oil, water, BHP per line; the ends of the two sections.
        std::map<double, std::vector<double>> rows;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::vector<double> row;
            for (double v = 0.0; fields >> v;) row.push_back(v);
            ASSERT_EQ(row.size(), 5u) << line;
            rows[row[0]] = row;
        }
        ASSERT_FALSE(rows.empty());
        EXPECT_GT(rows.begin()->first, 0.0) << "record 0 is not printed";
        for (const auto& [step, day] : std::map<int, double>{{0, 30.0}, {1, 90.0}}) {
            ASSERT_EQ(rows.count(day), 1u) << day << "\n" << printed.output;
            const std::vector<double>& row = rows[day];
            const std::vector<double> expected = historyRecord(history, well, step);
            ASSERT_EQ(expected.size(), 8u) << history;
            for (int q = 0; q < 4; ++q)
                EXPECT_NEAR(row[static_cast<std::size_t>(q) + 1], expected[static_cast<std::size_t>(2 * q)],
                            1e-3 + 1e-6 * std::abs(expected[static_cast<std::size_t>(2 * q)]))
                    << "day " << day << ", column " << q;
        }
        // Injection is negative, production positive.
        if (well == "INJ") EXPECT_LT(rows[30.0][3], 0.0);
        else EXPECT_GT(rows[30.0][2], 0.0);
    }
}

}  // namespace
