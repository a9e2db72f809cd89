// The tables file "CSAT_tables.txt" (layout, round trip, refusal of
// malformed files, left alone when nothing changed) and the diagnostic
// writers.  Each test works in its own temporary directory.

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <sstream>

#include "../Common/CommonTestSupport.h"
#include "CSAT/TieSimplexTableSet.h"
#include "CSATTestSupport.h"
#include "Common/WrittenFile.h"

using trux_test::addSideNodes;
using trux_test::captureStdout;
using trux_test::literal;
using trux_test::quietly;
using trux_test::nodeValues;
using trux_test::readFile;
using trux_test::writeFile;

namespace {

// Every file name in these tests is relative, so it resolves inside the test's own directory and
// no test sees tables left by another.
class TieSimplexTableFiles : public trux_test::TempDirTest {};

// Two tables over nP = 3 rows, nc = 2, distinct values drawn at random;
// row 2 of table 1 holds no tie-triangle.
void fillRandomTables(TieSimplexTableSet& set)
{
    // The fixed seed gives the same tables on every run of one build. The tests compare the data
    // only with itself, since the distribution's numbers may differ between standard libraries.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    const int nc = set.componentCount();
    // One buffer serves every node: three phases of nc components each, refilled before each
    // addNode call. This works because the set keeps its own copy of the values.
    std::vector<double> v(3 * nc);
    for (int t = 0; t < 2; ++t) {
        set.addTable();
        for (int row = 0; row < set.rowCount(); ++row) {
            double unused = 0.0;
            // The second argument 1 stores the value, 0 would read it back into the fifth. The row
            // values are stored before the skip below, so a row without tie-triangles still has
            // all four.
            for (int col = 0; col < 4; ++col) set.rowValue(t, 1, col, 300.0 + value(random), unused, row);
            if (t == 1 && row == 2) continue;
            for (int k = 0; k < 3; ++k) {
                // The sweep values fall in 290..291, 300..301 and 310..311. They never collide, so
                // a side node stored with the same T can only attach to its own tie-triangle.
                const double T = 290.0 + 10.0 * k + value(random);
                for (double& x : v) x = value(random);
                // The tie-triangle has to come first, because a side node is refused in a row that
                // has none. A tie-triangle has no L, so -1.0 only fills the argument.
                set.addNode(t, T, kTieTriangleKind, -1.0, v.data(), row);
                for (int s = 0; s < kSideCount; ++s) {
                    // The list length varies from 0 (k = 0, s = 0) to 4 (k = 2, s = 2), so empty
                    // lists are stored too. A filled row gets 18 side nodes in all.
                    for (int i = 0; i < k + s; ++i) {
                        for (double& x : v) x = value(random);
                        // Neighbouring L values are more than 0.2 apart, so they ascend without
                        // duplicates. The largest, at i = 3, lies between 0.9 and 1.0.
                        set.addNode(t, T, s, 0.3 * i + 0.1 * value(random), v.data(), row);
                    }
                }
            }
        }
    }
}

}  // namespace

TEST_F(TieSimplexTableFiles, LayoutOfOneTable)
{
    // The arguments are the component count and then the row count. Only row 0 gets a node, so row
    // 1 shows how an empty row is written.
    TieSimplexTableSet set(3, 2);
    set.addTable();
    set.addNode(0, 300.5, kTieTriangleKind, -1.0, nodeValues(3, 0.1).data(), 0);
    const std::string out = captureStdout(0, [&] { EXPECT_EQ(set.save(), 0); });
    EXPECT_EQ(out, "CSAT: writing 1 table(s) to file...\n");
    // After the table count, each row gives four row values (-1 when unset) and its tie-triangle
    // count. Each tie-triangle gives its sweep value, 3 * nc = 9 values and one node count per
    // side. The final -1 four times and 0 are the empty row 1. Reals have up to 18 significant
    // digits, enough to restore any double.
    EXPECT_EQ(readFile("CSAT_tables.txt"),
              "1\n-1\n-1\n-1\n-1\n1\n300.5\n0.100000000000000006\n1.10000000000000009\n2.10000000000000009\n"
              "3.10000000000000009\n4.09999999999999964\n5.09999999999999964\n6.09999999999999964\n"
              "7.09999999999999964\n8.09999999999999964\n0\n0\n0\n-1\n-1\n-1\n-1\n0\n");

    // 0.1 reads back as the same double.
    TieSimplexTableSet loaded(3, 2);
    captureStdout(0, [&] { loaded.load(); });
    EXPECT_EQ(loaded.table(0)->rows[0].nodes[0].values, nodeValues(3, 0.1));
    EXPECT_EQ(loaded.table(0)->rows[0].sweepValues, (std::vector<double>{300.5}));
}

TEST_F(TieSimplexTableFiles, SaveLoadSaveIsByteIdentical)
{
    TieSimplexTableSet set(2, 3);
    fillRandomTables(set);
    captureStdout(0, [&] { set.save(); });
    // The first save is the reference text. Both passes below start from it and must end with it.
    const std::string first = readFile("CSAT_tables.txt");

    // Also read with CRLF line ends.
    for (const bool crlf : {false, true}) {
        std::string text = first;
        if (crlf) {
            text.clear();
            // Each line feed becomes a CR LF pair and every other character is copied as it is.
            for (char c : first) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        writeFile("CSAT_tables.txt", text);
        TieSimplexTableSet loaded(2, 3);
        const std::string out = captureStdout(0, [&] { loaded.load(); });
        EXPECT_EQ(out, "CSAT: loading 2 table(s) from file...\niT = 0  1  2  \n0  1  2  \n");
        // Loading must leave the set unchanged, otherwise every run that only reads the tables
        // would rewrite the file.
        EXPECT_FALSE(loaded.hasUnsavedChanges());
        // A row value set to itself marks the set changed without changing it.
        double value = 0.0;
        // The first call reads the value that the second stores back. Without that store the save
        // would write nothing: the LF pass would then compare the file with itself, and the CRLF
        // pass would fail.
        loaded.rowValue(0, 0, 0, 0.0, value, 0);
        loaded.rowValue(0, 1, 0, value, value, 0);
        captureStdout(0, [&] { loaded.save(); });
        // Saving writes plain line feeds whatever was read, so the CRLF pass must also come back
        // to the LF text.
        EXPECT_EQ(readFile("CSAT_tables.txt"), first) << (crlf ? "CRLF" : "LF");
    }
}

TEST_F(TieSimplexTableFiles, FileLeftAloneWhenNothingChanged)
{
    // This text is no valid table file. It serves as a marker: any write would replace it, and
    // save never needs to read it.
    writeFile("CSAT_tables.txt", "stored tables");
    TieSimplexTableSet empty(2, 3);
    // The empty output shows that the "writing" message is skipped together with the write, while
    // save still returns 0.
    EXPECT_EQ(captureStdout(0, [&] { EXPECT_EQ(empty.save(), 0); }), "");
    EXPECT_EQ(readFile("CSAT_tables.txt"), "stored tables");

    TieSimplexTableSet set(2, 3);
    fillRandomTables(set);
    captureStdout(0, [&] { set.save(); });
    const std::string saved = readFile("CSAT_tables.txt");
    TieSimplexTableSet loaded(2, 3);
    // The load has to come before the marker is written again, because load would end the process
    // on that text.
    captureStdout(0, [&] { loaded.load(); });
    writeFile("CSAT_tables.txt", "stored tables");
    loaded.save();
    EXPECT_EQ(readFile("CSAT_tables.txt"), "stored tables");
    // A node moved is a change.
    ASSERT_EQ(loaded.moveSideNode(0, 1, 0, kSideGW, kSideOW, 0.95, 0), 0);
    // Only the difference from the marker is checked here, as the exact text of a save is covered
    // by the other tests.
    captureStdout(0, [&] { loaded.save(); });
    EXPECT_NE(readFile("CSAT_tables.txt"), "stored tables");
}

TEST_F(TieSimplexTableFiles, FailedWriteNamesTheFile)
{
    // Directories under the two output names make the writes fail whatever permissions the user
    // running the tests has.
    std::filesystem::create_directory("CSAT_tables.txt");
    std::filesystem::create_directory("crit_pt.txt");
    TieSimplexTableSet set(2, 1);
    // Adding a table makes the set count as changed. An unchanged set would skip the write and
    // never reach the failure.
    set.addTable();
    // The tables are written beside the file and renamed over it: the
    // rename onto a directory fails with the system's reason.
    EXPECT_EXIT(quietly([&] { set.save(); }), testing::ExitedWithCode(1),
                literal(unwrittenFileMessage("CSAT_tables.txt", EISDIR)));
    // EXPECT_EXIT runs its statement in a child process, so the exit ends only the child. This
    // writer is expected to report error number 0, where the save above reports EISDIR.
    EXPECT_EXIT(quietly([&] { set.printCriticalPoints(0, 10.0, 5.0); }), testing::ExitedWithCode(1),
                literal(unwrittenFileMessage("crit_pt.txt", 0)));
}

TEST_F(TieSimplexTableFiles, MalformedFilesAreRefused)
{
    // nc = 1, nP = 1: a table takes at least 5 values, a tie-triangle 7, a side node 4.
    const std::string prefix = "CSAT: file \"CSAT_tables.txt\" is malformed: ";
    // Each case pairs a whole file with the exact message, including the 1-based position of the
    // offending value and its text as read.
    struct Case {
        std::string content;
        std::string message;
    };
    // Positions can be traced by counting. In the third case values 1 to 6 run up to the
    // tie-triangle count, 7 to 10 are the tie-triangle, 11 is the first side's count and 12 to 15
    // its node, so value 16 should be the next count. Announced counts are compared with what is
    // left: two tables need at least 10 values, but only 5 follow.
    const Case cases[] = {
        {"", prefix + "it ends where value 1 (table count) is expected. Exit...\n"},
        {"1\n1\n2\n3\n", prefix + "value 1 (\"1\") announces more entries (table count) than the 3 values "
                                  "left in the file can hold. Exit...\n"},
        {"1\n1\n2\n3\n4\n1\n300\n0.1\n0.2\n0.3\n1\n0.5\n1\n2\n3\n",
         prefix + "it ends where value 16 (side node count) is expected. Exit...\n"},
        {"-1\n", prefix + "value 1 (\"-1\") is not a valid table count (a non-negative integer). Exit...\n"},
        {"1.5\n", prefix + "value 1 (\"1.5\") is not a valid table count (a non-negative integer). Exit...\n"},
        {"1\n1\n2\n3\n4\n-3\n",
         prefix + "value 6 (\"-3\") is not a valid tie-triangle count (a non-negative integer). Exit...\n"},
        {"2\n1\n2\n3\n4\n0\n", prefix + "value 1 (\"2\") announces more entries (table count) than the 5 values "
                                         "left in the file can hold. Exit...\n"},
        {"1\n1\n2\n3\n4\n999999999999\n", prefix + "value 6 (\"999999999999\") announces more entries "
                                                   "(tie-triangle count) than the 0 values left in the file can "
                                                   "hold. Exit...\n"},
        {"1\n1\n2\nnan\n4\n0\n", prefix + "value 4 (\"nan\") is not a finite real (row value). Exit...\n"},
        {"1\n1\n2\n3\n4\n1\n300\n0.1\n0.2\n0.3x\n0\n0\n0\n",
         prefix + "value 10 (\"0.3x\") is not a finite real (tie-triangle value). Exit...\n"},
        {"1\n1\n2\n3\n4\n0\n7\n", prefix + "value 7 (\"7\") follows the last table (the file was written for "
                                           "other component or row counts). Exit...\n"},
    };
    for (const Case& c : cases) {
        writeFile("CSAT_tables.txt", c.content);
        TieSimplexTableSet set(1, 1);
        // The expected text is matched as a regular expression, so the dots and brackets of the
        // message have to pass through literal. A new set per case keeps the cases independent.
        EXPECT_EXIT(quietly([&] { set.load(); }), testing::ExitedWithCode(1), literal(c.message)) << c.content;
    }
    // The last malformed file is still there and has to go before the missing-file message can
    // appear.
    std::filesystem::remove("CSAT_tables.txt");
    TieSimplexTableSet set(1, 1);
    EXPECT_EXIT(quietly([&] { set.load(); }), testing::ExitedWithCode(1),
                literal("CSAT: cannot open file \"CSAT_tables.txt\" to load the tables. Exit...\n"));
}

TEST_F(TieSimplexTableFiles, CriticalPointsAndSimplexInfo)
{
    TieSimplexTableSet set(3, 2);
    set.addTable();
    double unused = 0.0;
    // Only row 1 gets values, 300 to 303. Row 0 keeps the -1 defaults, so both kinds of row are
    // printed.
    for (int col = 0; col < 4; ++col) set.rowValue(0, 1, col, 300.0 + col, unused, 1);
    const std::string out = captureStdout(0, [&] { EXPECT_EQ(set.printCriticalPoints(0, 50.0, 12.5), 0); });
    EXPECT_EQ(out, "printing critical pT conditions\n");
    // The pressure is start + step * row, so row 1 gives 50 + 12.5 = 62.5. Three of the four row
    // values follow, each column 15 wide; the 303 of column 3 is not printed.
    EXPECT_EQ(readFile("crit_pt.txt"), "             50             -1             -1             -1\n"
                                       "           62.5            300            301            302\n");
    // Table 3 does not exist. The writer still replaces the file and prints every row's pressure,
    // with zeros in place of the row values.
    captureStdout(0, [&] { set.printCriticalPoints(3, 0.0, 1.0); });
    EXPECT_EQ(readFile("crit_pt.txt"), "              0              0              0              0\n"
                                       "              1              0              0              0\n");

    set.addNode(0, 300.0, kTieTriangleKind, -1.0, nodeValues(3, 0.125).data(), 0);
    set.addNode(0, 300.0, kSideGW, 0.5, nodeValues(3, 10.0).data(), 0);
    std::ostringstream triangle, line, third;
    // The query asks for 301, but the nearest tie-triangle is used and its own sweep value, 300,
    // is reported.
    const std::string info =
        captureStdout(0, [&] { EXPECT_EQ(set.printSimplexInfo(triangle, line, third, 0, 301.0, 0, kSideGW), 0); });
    EXPECT_EQ(info, "printing simplex info\nT = 300, ip = 0\n");
    // The expected cells are left-aligned and 20 wide. A longer text would make the unsigned
    // padding length wrap around.
    auto cell = [](const std::string& text) { return text + std::string(20 - text.size(), ' '); };
    // Values are stored phase by phase, value = v[phase * nc + component]. Each printed line is
    // one component across the phases, so the first reads v[0], v[3], v[6]. The last component is
    // left out.
    EXPECT_EQ(triangle.str(), cell("0.125") + cell("3.125") + cell("6.125") + "\n" + cell("1.125") + cell("4.125") +
                                  cell("7.125") + "\n");
    // A side node is split over two streams: its first two phases go to line, the remaining one to
    // third.
    EXPECT_EQ(line.str(), cell("10") + cell("13") + "\n" + cell("11") + cell("14") + "\n\n\n\n");
    EXPECT_EQ(third.str(), cell("16") + "\n" + cell("17") + "\n\n\n\n");
    // A table that does not exist gives -1 and no "T =" line, though the heading has already been
    // printed.
    EXPECT_EQ(captureStdout(0, [&] { EXPECT_EQ(set.printSimplexInfo(triangle, line, third, 1, 300.0, 0, 0), -1); }),
              "printing simplex info\n");
}

// The text tables of a table, read back: every side tie-line node with its
// row, pressure, temperature, side, L and values, and every row's four row
// values, each as the very double stored; an invalid table writes nothing.
TEST_F(TieSimplexTableFiles, TextTablesReadBackAsStored)
{
    TieSimplexTableSet set(2, 3);
    fillRandomTables(set);
    for (int t = 0; t < set.tableCount(); ++t) {
        SCOPED_TRACE(t);
        std::ostringstream sides, locus;
        ASSERT_EQ(set.writeSideTieLines(sides, t, 100.0, 25.0), 0);
        ASSERT_EQ(set.writeCriticalLocus(locus, t, 100.0, 25.0), 0);
        const trux_test::TextTable s = trux_test::readTextTable(sides.str());
        EXPECT_EQ(s.header, "# row pressure temperature side L x0_0 x0_1 x1_0 x1_1 x2_0 x2_1");
        const CompositionTable& table = *set.table(t);
        // k runs on over all rows and is compared with the record count at the end, so surplus
        // records are noticed as well as missing ones.
        std::size_t k = 0;
        // The loops follow the order of the records: row, then tie-triangle, then side, then
        // position in the side's sorted list.
        for (int r = 0; r < set.rowCount(); ++r) {
            const TableRow& row = table.rows[static_cast<std::size_t>(r)];
            for (std::size_t n = 0; n < row.nodes.size(); ++n)
                for (int side = 0; side < kSideCount; ++side) {
                    const SideTieLines& lines = row.nodes[n].sides[static_cast<std::size_t>(side)];
                    for (std::size_t j = 0; j < lines.L.size(); ++j, ++k) {
                        ASSERT_LT(k, s.records.size());
                        // Pressure is again start + step * row, so row 2 lies at 150. Exact
                        // comparison is intended, because the text must restore the stored
                        // doubles.
                        std::vector<double> expected = {double(r), 100.0 + 25.0 * r, row.sweepValues[n], double(side),
                                                        lines.L[j]};
                        expected.insert(expected.end(), lines.nodes[j].begin(), lines.nodes[j].end());
                        EXPECT_EQ(s.records[k], expected);
                    }
                }
        }
        EXPECT_EQ(k, s.records.size());
        // This guards against a comparison of nothing: table 0 has 54 side nodes and table 1, with
        // its empty row, has 36.
        EXPECT_GT(k, 10u);
        const trux_test::TextTable c = trux_test::readTextTable(locus.str());
        EXPECT_EQ(c.header, "# row pressure T_end T_GO T_GW T_OW");
        // Row 2 of table 1 has a record too, since row values do not depend on tie-triangles.
        ASSERT_EQ(c.records.size(), 3u);
        for (int r = 0; r < 3; ++r) {
            const std::array<double, 4>& v = table.rows[static_cast<std::size_t>(r)].rowValues;
            EXPECT_EQ(c.records[static_cast<std::size_t>(r)],
                      (std::vector<double>{double(r), 100.0 + 25.0 * r, v[0], v[1], v[2], v[3]}));
        }
    }
    std::ostringstream none;
    // With two tables, 2 is one past the end. The other call uses -2 because -1 stands for the
    // last table.
    EXPECT_EQ(set.writeSideTieLines(none, 2, 0.0, 1.0), -1);
    EXPECT_EQ(set.writeCriticalLocus(none, -2, 0.0, 1.0), -1);
    EXPECT_TRUE(none.str().empty());
}
