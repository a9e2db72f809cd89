// Plain-text state table of an output point: header labels, column widths
// and digits, the Newton-step tag, only the cells written, and a variables
// file that cannot be opened reported instead of skipped.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Logger.h"
#include "Layout/GlobalCounts.h"
#include "SimulationTestSupport.h"
#include "Simulation/StateDumpAscii.h"

namespace {

using L = CellPropertyLayout;

// Checks the text written for one output point, through a string stream for the exact bytes and
// through a file opened by name. Each test sets the cell property layout first, because the row
// width is read from GlobalCounts afterwards, then fills a flat array of blocks times width. The
// BlockStateView only points into the test's vectors, so they have to outlive each write.
class StateDumpAsciiTest : public simulation_test::SimulationTest {};

TEST_F(StateDumpAsciiTest, TableOfTheCells)
{
    // One block more than there are cells: the third, with status 7, must leave no line in the
    // table.
    const int np = 2, nc = 3, cells = 2, blocks = 3;
    setCellPropertyLayout(nc, np, cells);
    const int w = GlobalCounts::propertyCount;
    std::vector<double> values(static_cast<std::size_t>(blocks * w), 0.0);
    std::vector<std::int32_t> status = {2, 0, 7};
    auto at = [&](int b, int col) -> double& { return values[static_cast<std::size_t>(b * w + col)]; };
    // More digits than the table prints: the pressure comes out with six significant digits as
    // 123.457, the saturations with four, 0.123456 as 0.1235.
    at(0, L::PRES) = 123.4567891;
    at(0, L::TEMP) = 350.0;
    at(0, L::SAT) = 0.123456;
    at(0, L::SAT + 1) = 0.876544;
    at(0, L::ZC + 2) = 1.0;
    // Components run fastest within a phase, so offset 5 = 1 * 3 + 2 is component 3 of phase 2 and
    // 0.25 has to land under X32.
    at(0, L::XCP + 5) = 0.25;
    at(1, L::PRES) = 99.0;
    BlockStateView view;
    view.blockCount = blocks;
    view.width = w;
    view.status = status.data();
    view.values = values.data();

    std::ostringstream out;
    writeStateTable(out, 12.5, 3, false, view, cells, np, nc);
    const std::string expected =
        "Time = 12.5\n"
        "      NB             p             T          S1          S2          Z1          Z2          Z3"
        "         X11         X21         X31         X12         X22         X32\n"
        "       0       123.457           350      0.1235      0.8765           0           0           1"
        "           0           0           0           0           0        0.25        2\n"
        "       1            99             0           0           0           0           0           0"
        "           0           0           0           0           0           0        0\n"
        "\n";
    EXPECT_EQ(out.str(), expected);

    // Newton-step dumps name the iteration (not at iteration 0).
    std::ostringstream newton;
    writeStateTable(newton, 12.5, 3, true, view, cells, np, nc);
    // The 24 characters are the 21 of the time line, its newline and two blanks of the header, so
    // nothing may follow the tag.
    EXPECT_EQ(newton.str().substr(0, 24), "Time = 12.5, Newt = 3\n  ");
    std::ostringstream first;
    writeStateTable(first, 12.5, 0, true, view, cells, np, nc);
    EXPECT_EQ(first.str().substr(0, 13), "Time = 12.5\n ");
}

TEST_F(StateDumpAsciiTest, AppendsAndReportsAFileThatCannotBeOpened)
{
    setCellPropertyLayout(1, 1, 1);
    const int w = GlobalCounts::propertyCount;
    std::vector<double> values(static_cast<std::size_t>(w), 0.0);
    std::vector<std::int32_t> status = {0};
    BlockStateView view;
    view.blockCount = 1;
    view.width = w;
    view.status = status.data();
    view.values = values.data();

    const std::string name = "run.reportsteps.vars.txt";
    ASSERT_TRUE(appendStateTable(name, 1.0, 1, false, view, 1, 1, 1));
    // The second call must add to the file: both times are looked for below.
    ASSERT_TRUE(appendStateTable(name, 2.0, 2, false, view, 1, 1, 1));
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Time = 1\n"), std::string::npos);
    EXPECT_NE(text.str().find("Time = 2\n"), std::string::npos);

    // The message is looked for on stdout, so the screen level is set before the capture starts.
    Logger::instance().setScreenLevel(1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(appendStateTable("no_such_dir/run.vars.txt", 1.0, 1, false, view, 1, 1, 1));
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("Could not open file: no_such_dir/run.vars.txt for dumping\n"), std::string::npos);
}

} // namespace
