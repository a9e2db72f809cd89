// Sample files of the re-parameterisation: cell-data files in both layouts,
// TPFACONNS connection lists and data sample files, written here from known
// matrices and read back, and the messages of bad files.

#include "Optimization/Problem/SampleFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "OutputCapture.h"
#include "ProblemTestSupport.h"

namespace {

using namespace problem_test;
using trux_test::literal;
using trux_test::stdoutToStderr;

// Writes small sample files from known numbers, reads them back through readCellDataFile,
// readConnectionListFile and readSampleDataFile, and compares the resulting matrix X or the error
// message. The fixture builds a six-cell grid with three controls; a test on cells or connections
// first picks permControls() or tranControls(), then writes its files, then reads. X is stored
// sample after sample, so control i of sample k sits at i + 3 * k. Settings in reduction decide
// whether a logarithm is taken. Fatal inputs run in a child process through expectDeath, while
// wrong counts are reported on standard output and the reading goes on.
constexpr int kSamples = 3;
constexpr int kCells = 6;

// The value of full-grid cell c in sample k (0-based): positive everywhere.
double cellValue(int c, int k)
{
    // The steps are eighths, so three decimals write a value in full: cell 5 of sample 2 is 1 + 5
    // + 0.25 = 6.25. The values are also distinct for the cells and samples used, so a mixed-up
    // index shows.
    return 1.0 + c + 0.125 * k;
}

// Six full-grid cells, 1 and 4 inactive: active cells 0, 1, 2, 3 are the
// full-grid cells 0, 2, 3, 5.  Three controls: PERM on active cells 3, 0, 2
// (full-grid 5, 0, 3), or TRAN on the connections 2, 0, 3 of the active
// grid's list (0,1), (1,2), (2,3), (0,2), i.e. the full-grid pairs (3,5),
// (0,2) and (0,3).
class SampleFiles : public HandBuiltProblemTest {
protected:
    void SetUp() override
    {
        HandBuiltProblemTest::SetUp();
        // The two maps must stay inverse to each other: full-grid cell 3 has active number 2, and
        // originalCellIndex[2] is 3 again. An inactive cell has -1 and no entry in the second map.
        d.grid.cellIndex = {0, -1, 1, 2, -1, 3};
        d.originalCellIndex = {0, 2, 3, 5};
        // The pairs are active cell numbers, whereas the connection files name full-grid cells.
        // Their order matters, because tranControls() refers to connections by their position in
        // this list.
        for (const auto& [a, b] : {std::pair{0, 1}, std::pair{1, 2}, std::pair{2, 3}, std::pair{0, 2}}) {
            Connection k;
            k.resize(2);
            k.cells[0] = a;
            k.cells[1] = b;
            d.grid.connections.push_back(std::move(k));
        }
        // The number of controls must equal the number of entries that permControls() and
        // tranControls() put into permCells.
        setControls({{1.0}, {1.0}, {1.0}});
    }
    // Entries are active cell numbers here but positions in d.grid.connections in tranControls(),
    // so a test must choose the one that fits the reader it calls.
    void permControls() { problem->permCells = {3, 0, 2}; }
    void tranControls() { problem->permCells = {2, 0, 3}; }

    // All samples in one file, cell after cell, line breaks anywhere.
    void writeOneFile(const std::string& path)
    {
        // Value k of cell c is item 3 * c + k + 1 of the file. The line breaks fall after the
        // second sample of a cell, so a line straddles two cells and a reader relying on lines
        // would fail.
        std::string text;
        for (int c = 0; c < kCells; ++c)
            for (int k = 0; k < kSamples; ++k) text += std::to_string(cellValue(c, k)) + (k == 1 ? "\n" : " ");
        trux_test::writeFile(path, text);
    }
    void writePerSample(const std::string& root)
    {
        // File names count samples from 1, so k = 0 goes to sample1.dat for the root "sample".
        // Inactive cells are written too, which makes six values per file.
        for (int k = 0; k < kSamples; ++k) {
            std::string text;
            for (int c = 0; c < kCells; ++c) text += std::to_string(cellValue(c, k)) + "\n";
            trux_test::writeFile(root + std::to_string(k + 1) + ".dat", text);
        }
    }
    // No argument names the layout: the reader has to tell from the path alone whether it is one
    // file, as in ./cells.txt, or the root of numbered files, as in sample.
    std::vector<double> readCells(const std::string& path)
    {
        std::vector<double> X;
        readCellDataFile(*problem, kSamples, path, X);
        return X;
    }
    std::vector<double> readConnections(int samples, const std::string& root)
    {
        std::vector<double> X;
        readConnectionListFile(samples, root, X);
        return X;
    }

    // The body runs in a child process, so what it does to variables is lost to the test, and the
    // run can end there without ending the test program. EXPECT_EXIT matches the error stream,
    // hence standard output is redirected before the body prints its message.
    void expectDeath(const std::function<void()>& body, const std::string& message)
    {
        EXPECT_EXIT(
            {
                stdoutToStderr();
                body();
            },
            testing::ExitedWithCode(1), literal(message));
    }
};

// Reads the same numbers from both layouts and expects the same X, once unchanged and once as
// logarithms. Three controls times three samples give nine values; for example control 1 in sample
// 2 is full-grid cell 0, so X[7] is 1.25 or its logarithm.
TEST_F(SampleFiles, CellDataRoundTripsInBothLayoutsAndBothLogOptions)
{
    permControls();
    const int fullCell[3] = {5, 0, 3};
    writeOneFile("cells.txt");
    writePerSample("sample");
    for (const char* path : {"./cells.txt", "sample"})
        for (bool logScaled : {true, false}) {
            SCOPED_TRACE(std::string(path) + (logScaled ? ", samples in log scale" : ", samples to be logged"));
            // True means the file already holds logarithms, so the values pass through unchanged;
            // false makes the reader take the logarithm.
            reduction.pcaSamplesLogScaled = logScaled;
            const std::vector<double> X = readCells(path);
            // Stops the test on a wrong size, because the loops below index X without a check of
            // their own.
            ASSERT_EQ(X.size(), 9u);
            for (int i = 0; i < 3; ++i)
                for (int k = 0; k < kSamples; ++k) {
                    // std::to_string keeps six decimals: the values are exact.
                    const double v = cellValue(fullCell[i], k);
                    EXPECT_EQ(X[static_cast<std::size_t>(i + 3 * k)], logScaled ? v : std::log(v)) << i << "," << k;
                }
        }
}

// A negative value would end the run if its cell had a control, as the bad-file cases show. Cell 1
// is inactive, so the reader must skip it before testing for a logarithm.
TEST_F(SampleFiles, ValuesOfCellsWithoutControlNeedNoLogarithm)
{
    permControls();
    reduction.pcaSamplesLogScaled = false;
    // Inactive cell 1 holds a negative value in every sample.
    std::string text;
    for (int c = 0; c < kCells; ++c)
        for (int k = 0; k < kSamples; ++k) text += (c == 1 ? "-4" : std::to_string(cellValue(c, k))) + " ";
    trux_test::writeFile("cells.txt", text);
    // Element 1 is the second control in the first sample, which is full-grid cell 0 with the
    // value 1.0, so the expected logarithm is 0.
    EXPECT_EQ(readCells("./cells.txt")[1], std::log(cellValue(0, 0)));
}

TEST_F(SampleFiles, BadCellDataFilesEndTheRunNamingTheFile)
{
    permControls();
    reduction.pcaSamplesLogScaled = false;
    writeOneFile("cells.txt");
    writePerSample("sample");
    // Exactly six cells times three samples. The trailing blank lets a 19th number be appended,
    // and substr(3) drops "1 2", so "1 -2" put in front replaces just the second number.
    const std::string eighteen = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 ";
    struct Case {
        const char* what;
        std::function<void()> files;
        const char* path;
        std::string message;
    };
    const std::vector<Case> cases{
        {"no such file", [] {}, "./none.txt", "\nError: file ./none.txt could not be opened for loading!\n\n"},
        {"too few values in one file", [&] { trux_test::writeFile("short.txt", "1 2 3"); }, "./short.txt",
         "Error: file ./short.txt contains less data than the total number of cells in all samples!\n\n"},
        {"too many values in one file", [&] { trux_test::writeFile("long.txt", eighteen + "19"); }, "./long.txt",
         "Error: file ./long.txt contains more data than the total number of cells in all samples!\n\n"},
        {"a sample file missing", [] { std::remove("sample2.dat"); }, "sample",
         "\nError: file sample2.dat could not be opened for loading!\n\n"},
        {"too few values in a sample file", [&] { trux_test::writeFile("sample1.dat", "1 2 3 4 5"); }, "sample",
         "Error: file sample1.dat contains less data than the total number of cells!\n\n"},
        {"too many values in a sample file", [&] { trux_test::writeFile("sample1.dat", "1 2 3 4 5 6 7"); }, "sample",
         "Error: file sample1.dat contains more data than the total number of cells!\n\n"},
        {"an item that is no number", [&] { trux_test::writeFile("sample1.dat", "1 2 1.5x 4 5 6"); }, "sample",
         "\nError: file sample1.dat holds \"1.5x\" at position 3 where a number is expected!\n\n"},
        {"a number beyond the doubles", [&] { trux_test::writeFile("sample1.dat", "1 2 1e999 4 5 6"); }, "sample",
         "\nError: file sample1.dat holds \"1e999\" at position 3 where a finite number is expected!\n\n"},
        // Cell 0 (controlled) of sample 2 is item 2 of the one file.
        {"a non-positive value under the logarithm, one file",
         [&] { trux_test::writeFile("zero.txt", "1 -2" + eighteen.substr(3)); }, "./zero.txt",
         "\nError: file ./zero.txt holds the value -2 at position 2, which is not positive and has no "
         "logarithm!\n\n"},
        {"a non-positive value under the logarithm, sample files", [&] { trux_test::writeFile("sample2.dat", "0 2 3 4 5 6"); },
         "sample",
         "\nError: file sample2.dat holds the value 0 at position 1, which is not positive and has no "
         "logarithm!\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restores all three sample files first, since an earlier case may have removed or
        // overwritten one. The case's own files() must follow, or its damage would be undone
        // before the read.
        writePerSample("sample");
        c.files();
        expectDeath([&] { readCells(c.path); }, c.message);
    }
}

// An entry is matched to a control by its pair of full-grid cells, whichever is written first. In
// conn1.dat "3 0 2.5" belongs to the third control, so 2.5 lands in X[2], and the pair (1,4) is
// dropped.
TEST_F(SampleFiles, ConnectionListsMatchShuffledEntriesInEitherCellOrder)
{
    tranControls();
    // Sample 1: the controls' pairs (3,5), (0,2), (0,3) shuffled, written
    // with reversed cells, and one pair that no control has.
    trux_test::writeFile("conn1.dat", "TPFACONNS 4\n3 0 2.5\n5 3 1.5\n1 4 9.0\n2 0 0.5\n");
    // Sample 2: in control order, line breaks anywhere.
    trux_test::writeFile("conn2.dat", "TPFACONNS\n3 3 5 4.0 0 2\n8.0 0 3 16.0");
    for (bool logScaled : {true, false}) {
        SCOPED_TRACE(logScaled ? "samples in log scale" : "samples to be logged");
        reduction.pcaSamplesLogScaled = logScaled;
        std::string out;
        std::vector<double> X;
        out = trux_test::captureStdout(0, [&] { X = readConnections(2, "conn"); });
        // The first file announces four entries for three controls, yet nothing is reported: the
        // entry without a control does not count towards the three necessary.
        EXPECT_EQ(out, "");
        const std::vector<double> expected{1.5, 0.5, 2.5, 4.0, 8.0, 16.0};
        ASSERT_EQ(X.size(), expected.size());
        for (std::size_t e = 0; e < expected.size(); ++e)
            EXPECT_EQ(X[e], logScaled ? expected[e] : std::log(expected[e])) << e;
    }
}

// The reported number counts entries that match a control, repeats included: conn2.dat reaches 4
// because (0,2) and (2,0) are the same pair.
TEST_F(SampleFiles, ConnectionListsWithOtherCountsAreReportedAndTheRunGoesOn)
{
    tranControls();
    trux_test::writeFile("conn1.dat", "TPFACONNS 2  5 3 1.5  0 2 0.5");              // (0,3) missing
    trux_test::writeFile("conn2.dat", "TPFACONNS 4  5 3 1.5  0 2 0.5  0 3 2  2 0 7");  // (0,2) twice: the later wins
    trux_test::writeFile("conn3.dat", "TPFACONNS 0");
    std::vector<double> X;
    const std::string out = trux_test::captureStdout(0, [&] { X = readConnections(3, "conn"); });
    EXPECT_EQ(out,
              "Error: file conn1.dat contains 2 data points instead of 3 necessary!\n"
              "Error: file conn2.dat contains 4 data points instead of 3 necessary!\n"
              "Error: file conn3.dat contains 0 data points instead of 3 necessary!\n");
    // Controls without an entry stay 0.0, as the third one of sample 1 and the whole of sample 3.
    // In sample 2 the later 7 has replaced 0.5.
    EXPECT_EQ(X, (std::vector<double>{1.5, 0.5, 0.0, 1.5, 7.0, 2.0, 0.0, 0.0, 0.0}));
    // No sample: no file is opened.
    EXPECT_TRUE(readConnections(0, "none").empty());
}

TEST_F(SampleFiles, BadConnectionListsEndTheRunNamingTheFile)
{
    tranControls();
    reduction.pcaSamplesLogScaled = false;
    struct Case {
        const char* what;
        std::string text;
        std::string message;
    };
    // Positions count from 1 and include the keyword, so the entry count is item 2 and the first
    // value item 5. In the last case the second entry takes items 6 to 8, which puts -0.5 at
    // position 8.
    const std::vector<Case> cases{
        {"another keyword", "TPFACONN 1 3 5 1.0", "\nError: file conn1.dat does not begin with keyword TPFACONNS!\n\n"},
        {"an empty file", "", "\nError: file conn1.dat does not begin with keyword TPFACONNS!\n\n"},
        {"an entry count that is no integer", "TPFACONNS 2.5",
         "\nError: file conn1.dat holds \"2.5\" at position 2 where an integer is expected!\n\n"},
        {"fewer entries than announced", "TPFACONNS 2 3 5 1.0 0",
         "\nError: file conn1.dat ends after item 6, where an integer is expected next!\n\n"},
        {"a value that is no number", "TPFACONNS 1 3 5 high",
         "\nError: file conn1.dat holds \"high\" at position 5 where a number is expected!\n\n"},
        {"a non-positive value under the logarithm", "TPFACONNS 2 3 5 1.0 2 0 -0.5",
         "\nError: file conn1.dat holds the value -0.5 at position 8, which is not positive and has no "
         "logarithm!\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        trux_test::writeFile("conn1.dat", c.text);
        expectDeath([&] { readConnections(1, "conn"); }, c.message);
    }
    expectDeath([&] { readConnections(1, "none"); }, "\nError: file none1.dat could not be opened for loading!\n\n");
}

// The logarithm is taken of the magnitude, with zero replaced by 1e-16, so -3.0 gives log(3) and 0
// gives log(1e-16). Unlike cell data, non-positive values are therefore accepted.
TEST_F(SampleFiles, DataSamplesRoundTripWithAndWithoutTheirLogarithm)
{
    reduction.dataCount = 3;
    trux_test::writeFile("data1.dat", "2.5 -3.0\n0");
    trux_test::writeFile("data2.dat", "1e-2 4 5 6 7");  // numbers beyond dataCount are not read
    for (bool logarithm : {false, true}) {
        SCOPED_TRACE(logarithm ? "data in log space" : "data as they are");
        // This switch works the other way round from pcaSamplesLogScaled: true asks for the
        // logarithm to be taken.
        reduction.dataPcaLogScale = logarithm;
        std::vector<double> X(6, 0.0);
        readSampleDataFile(2, "data", X);
        const std::vector<double> plain{2.5, -3.0, 0.0, 1e-2, 4.0, 5.0};
        const std::vector<double> logs{std::log(2.5), std::log(3.0), std::log(1e-16),
                                       std::log(1e-2), std::log(4.0), std::log(5.0)};
        EXPECT_EQ(X, logarithm ? logs : plain);
    }
}

TEST_F(SampleFiles, ShortDataSamplesAreReportedAndKeepTheValuesNotRead)
{
    reduction.dataCount = 3;
    trux_test::writeFile("data1.dat", "1 2");
    // The filler -1.0 does not occur in the file, so finding it in the third place afterwards
    // proves that the missing value left the element untouched.
    std::vector<double> X(3, -1.0);
    const std::string out = trux_test::captureStdout(0, [&] { readSampleDataFile(1, "data", X); });
    EXPECT_EQ(out, "Error: file data1.dat contains 2 data points instead of 3 necessary!\n");
    EXPECT_EQ(X, (std::vector<double>{1.0, 2.0, -1.0}));
    // A matrix the caller made too small is enlarged, never written past.
    std::vector<double> small;
    trux_test::writeFile("data1.dat", "1 2 3");
    readSampleDataFile(1, "data", small);
    EXPECT_EQ(small, (std::vector<double>{1.0, 2.0, 3.0}));
    expectDeath([&] { readSampleDataFile(1, "none", X); }, "\nError: file none1.dat could not be opened for loading!\n\n");
    trux_test::writeFile("data1.dat", "1 two 3");
    expectDeath([&] { readSampleDataFile(1, "data", X); },
                "\nError: file data1.dat holds \"two\" at position 2 where a number is expected!\n\n");
}

} // namespace
