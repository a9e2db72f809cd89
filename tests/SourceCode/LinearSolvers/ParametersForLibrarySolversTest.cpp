// The library-solver parameter file: defaults, reading, the sheet.

#include "LinearSolvers/ParametersForLibrarySolvers.h"

#include <gtest/gtest.h>

#include <sstream>

#include "Platform/ProgramDirectory.h"
#include "tests/SourceCode/LinearSolvers/LinearSolversTestSupport.h"

namespace {

using ParametersTest = trux_test::TempDirTest;

// The expected values are spelled out here instead of being read from kPardisoIparmDefaults, so an
// altered default in that table makes these checks fail until this list is altered too.
void expectDefaults(const ParametersForLibrarySolvers& p)
{
    EXPECT_EQ(p.librarysolver, "PARDISO");
    EXPECT_EQ(p.pardiso_maxfct, 1);
    EXPECT_EQ(p.pardiso_mnum, 1);
    EXPECT_EQ(p.pardiso_mtype, 11);
    EXPECT_EQ(p.pardiso_msglvl, 0);
    const std::pair<int, int> iparm[] = {{1, 1},  {2, 2},  {3, 1},  {4, 0},  {5, 0},  {8, 0},
                                         {10, 13}, {11, 1}, {12, 0}, {13, 0}, {18, 0}, {19, 0},
                                         {21, 1}, {28, 0}, {29, 0}, {32, 0}};
    for (auto [k, v] : iparm) EXPECT_EQ(p.pardiso_iparm[k], v) << "pardiso_iparm[" << k << "]";
    // pardiso_iparm is indexed by the parameter number itself, so it needs at least 65 entries for
    // index 64 to exist. Numbers outside the sixteen listed above must stay 0.
    for (int k : {0, 6, 7, 9, 14, 20, 26, 33, 64}) EXPECT_EQ(p.pardiso_iparm[k], 0) << k;
}

// Every field away from its default.
void changeEverything(ParametersForLibrarySolvers& p)
{
    // The name has to be one for which a file read by name takes the PARDISO keys. With SUPERLU,
    // for example, the read-back in PrintedSheetReadsBackAsTheCurrentValues would leave those keys
    // at their defaults.
    p.librarysolver = "PARDISO_TRANSPOSE";
    p.pardiso_maxfct = 3;
    p.pardiso_mnum = 2;
    p.pardiso_mtype = 1;
    p.pardiso_msglvl = 1;
    // Adding the number gives each entry a value of its own, for example 112 for entry 12, so two
    // entries swapped while printing or reading show up as a difference.
    for (const PardisoIparmDefault& d : kPardisoIparmDefaults) p.pardiso_iparm[d.number] = 100 + d.number;
}

// There is no librarysolver line, so that a test can put one of its choice in front. Entry 10 is
// left out on purpose to show that keys absent from a file keep their default.
const char* const kFullFile =
    "# a parameter file\n"
    "pardiso_maxfct = 2\n"
    "pardiso_mnum = 2\n"
    "pardiso_mtype = 1\n"
    "pardiso_msglvl = 1\n"
    "pardiso_iparm[3] = 4\n"
    "pardiso_iparm[6] = 9      # not one of the sixteen\n"
    "pardiso_iparm[8] = 2\n"
    "pardiso_iparm[12] = 1\n"
    "pardiso_iparm[32] = 1\n";

TEST_F(ParametersTest, DefaultsWithoutAFile)
{
    ParametersForLibrarySolvers p;
    expectDefaults(p);
    // Moving the fields away first makes the second check meaningful: setDefaults() has to
    // overwrite values, not merely leave a fresh object alone.
    changeEverything(p);
    p.setDefaults();
    expectDefaults(p);
}

TEST_F(ParametersTest, FileWithoutLibrarySolverLineSetsThePardisoKeys)
{
    trux_test::writeFile("params", kFullFile);
    ParametersForLibrarySolvers p("params");
    // Without a librarysolver line the default name PARDISO stays in force, and that is why the
    // PARDISO keys are taken from the file.
    EXPECT_EQ(p.librarysolver, "PARDISO");
    EXPECT_EQ(p.pardiso_maxfct, 2);
    EXPECT_EQ(p.pardiso_mnum, 2);
    EXPECT_EQ(p.pardiso_mtype, 1);
    EXPECT_EQ(p.pardiso_msglvl, 1);
    EXPECT_EQ(p.pardiso_iparm[3], 4);
    // The file sets this entry to 9, but its number is not in the table of the sixteen, so the
    // line has no effect.
    EXPECT_EQ(p.pardiso_iparm[6], 0);
    EXPECT_EQ(p.pardiso_iparm[8], 2);
    EXPECT_EQ(p.pardiso_iparm[12], 1);
    EXPECT_EQ(p.pardiso_iparm[32], 1);
    EXPECT_EQ(p.pardiso_iparm[10], 13);  // not in the file: default
}

TEST_F(ParametersTest, LibrarySolverDecidesWhetherPardisoKeysAreRead)
{
    // The name is matched exactly, including case: "pardiso" is stored as written but does not
    // cause the PARDISO keys to be read.
    const std::pair<const char*, bool> cases[] = {
        {"PARDISO", true}, {"PARDISO_TRANSPOSE", true}, {"SUPERLU", false},
        {"DEFAULT", false}, {"pardiso", false}};
    for (auto [name, reads] : cases) {
        trux_test::writeFile("params", std::string("librarysolver = ") + name + "\n" + kFullFile);
        ParametersForLibrarySolvers p("params");
        EXPECT_EQ(p.librarysolver, name);
        // The two entries tell the outcomes apart: the file sets both to 1, while the defaults are
        // 11 for pardiso_mtype and 0 for entry 12.
        EXPECT_EQ(p.pardiso_mtype, reads ? 1 : 11) << name;
        EXPECT_EQ(p.pardiso_iparm[12], reads ? 1 : 0) << name;
    }
}

TEST_F(ParametersTest, StreamReadingTakesThePardisoKeysWhateverTheSolver)
{
    std::istringstream in(std::string("librarysolver = SUPERLU\n") + kFullFile);
    ParametersForLibrarySolvers p;
    // Unlike construction from a file name, readStream() does not let the solver name decide:
    // SUPERLU is stored and the PARDISO keys that follow are still applied.
    p.readStream(in);
    EXPECT_EQ(p.librarysolver, "SUPERLU");
    EXPECT_EQ(p.pardiso_mtype, 1);
    EXPECT_EQ(p.pardiso_iparm[32], 1);
}

TEST_F(ParametersTest, ValuesThatAreNotNumbers)
{
    // Unreadable text gives 0 rather than the default 11, and trailing characters are dropped, so
    // 3x gives 3. The 0x3 case needs the hexadecimal prefix to be understood, since a purely
    // decimal conversion would stop at the x and give 0.
    trux_test::writeFile("params", "pardiso_mtype = abc\npardiso_maxfct = 3x\npardiso_iparm[2] = 0x3\n");
    ParametersForLibrarySolvers p("params");
    EXPECT_EQ(p.pardiso_mtype, 0);
    EXPECT_EQ(p.pardiso_maxfct, 3);
    EXPECT_EQ(p.pardiso_iparm[2], 3);
}

TEST_F(ParametersTest, ReadingBannerAtLevelTwo)
{
    trux_test::writeFile("params", "pardiso_mtype = 11\n");
    const std::string quiet = trux_test::captureStdout([] { ParametersForLibrarySolvers p("params"); });
    EXPECT_EQ(quiet, "");
    // The level is raised only after the silent run, so the same file and the same call show both
    // behaviours.
    Logger::instance().setScreenLevel(2);
    const std::string out = trux_test::captureStdout([] { ParametersForLibrarySolvers p("params"); });
    EXPECT_EQ(out,
              "####################################\n"
              "reading data from params\n"
              "####################################\n");
}

TEST_F(ParametersTest, DestructorMessagesAtLevelThree)
{
    Logger::instance().setScreenLevel(3);
    // The object is destroyed when the lambda returns, still within the capture. The ReadData
    // lines come second because C++ runs an object's own destructor body before destroying its
    // bases and members.
    const std::string out = trux_test::captureStdout([] { ParametersForLibrarySolvers p; });
    EXPECT_EQ(out,
              "entered ParametersForLibrarySolvers::~ParametersForLibrarySolvers()\n"
              "ParametersForLibrarySolvers object destroyed.\n\n"
              "entered ReadData::~ReadData()\n"
              "ReadData object destroyed\n\n");
}

TEST_F(ParametersTest, DefaultNamePrintsTheSheetAndReadsNoFile)
{
    std::string sheet;
    {
        ::testing::internal::CaptureStdout();
        // The capture ends while p is still alive, so the sheet holds only what construction
        // printed and p can still be compared with the defaults.
        ParametersForLibrarySolvers p("DEFAULT");
        sheet = ::testing::internal::GetCapturedStdout();
        expectDefaults(p);
    }
    const std::string banner(72, '#');
    // Two characters plus 70 dashes give the same width of 72 as the banner.
    const std::string rule = "# " + std::string(70, '-');
    const std::string head = banner + "\n" + banner + "\n" +
                             "# Library Sparse Linear Solvers Parameters                             #\n" +
                             banner + "\n" + banner + "\n\n\n\n\n" + "# librarysolver may be\n" + rule +
                             "\n# 1. PARDISO\n#\n" +
                             "# DEFAULT                                                      (PARDISO)\n" +
                             rule + "\n  librarysolver = PARDISO\n\n" + banner + "\n" +
                             "# PARDISO Parameters                                                   #\n" +
                             banner + "\n\n\n\n" +
                             "# MAXFCT           (Do not change it unless you know what you are doing)\n" +
                             rule + "\n";
    // Only the opening is compared word for word. The remainder is covered by the line rules, the
    // entry order and the selected texts below, so its wording can change without touching this
    // string.
    EXPECT_EQ(sheet.substr(0, head.size()), head);
    EXPECT_EQ(sheet.substr(sheet.size() - 2), "\n\n");

    // Every line is empty, a comment of at most 72 characters, or an entry,
    // and the entries come in the order of the fields.
    std::istringstream lines(sheet);
    std::string line;
    std::vector<std::string> entries;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        if (line[0] == '#') {
            EXPECT_LE(line.size(), 72u) << line;
            continue;
        }
        // This has to stop the test at once: the substr(2, ...) below throws for a line shorter
        // than two characters.
        ASSERT_EQ(line.substr(0, 2), "  ") << line;
        // The key runs from column 2 to the next blank. In "  librarysolver = PARDISO" that blank
        // is at 15, so 13 characters are taken.
        entries.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    std::vector<std::string> expected = {"librarysolver", "pardiso_maxfct", "pardiso_mnum",
                                         "pardiso_mtype", "pardiso_msglvl"};
    // The table fixes the order in which the sheet lists its pardiso_iparm entries, so a new table
    // row needs a matching entry at the same place in the sheet.
    for (const PardisoIparmDefault& d : kPardisoIparmDefaults)
        expected.push_back("pardiso_iparm[" + std::to_string(d.number) + "]");
    EXPECT_EQ(entries, expected);

    // The IPARM(4) block, with its tables, and the IPARM introduction.
    for (const char* text : {"\n# IPARM\n", "# IPARM(4) = 10 * L + K.\n", "# K Description #\n",
                             "# L Description #\n", "# Strategy #\n",
                             "# IPARM(32) Use the multirecursive iterative solver in pardiso.\n" })
        EXPECT_NE(sheet.find(text), std::string::npos) << text;

    // Read back, the sheet gives every field its default again.
    ParametersForLibrarySolvers changed;
    // Starting from altered values reveals a key missing from the sheet: entry 12, for example,
    // would keep 112 instead of returning to 0.
    changeEverything(changed);
    std::istringstream in(sheet);
    changed.readStream(in);
    expectDefaults(changed);
}

TEST_F(ParametersTest, PrintedSheetReadsBackAsTheCurrentValues)
{
    ParametersForLibrarySolvers p;
    changeEverything(p);
    const std::string sheet = trux_test::captureStdout([&] { p.printParameters(); });
    trux_test::writeFile("sheet", sheet);
    // Reading by file name, not through readStream(), also sends the printed solver name through
    // the choice of whether PARDISO keys are read.
    ParametersForLibrarySolvers q("sheet");
    EXPECT_EQ(q.librarysolver, p.librarysolver);
    EXPECT_EQ(q.pardiso_maxfct, p.pardiso_maxfct);
    EXPECT_EQ(q.pardiso_mnum, p.pardiso_mnum);
    EXPECT_EQ(q.pardiso_mtype, p.pardiso_mtype);
    EXPECT_EQ(q.pardiso_msglvl, p.pardiso_msglvl);
    // The whole array is compared, so entries outside the sixteen must agree as well.
    EXPECT_EQ(q.pardiso_iparm, p.pardiso_iparm);
}

TEST_F(ParametersTest, FileIsFoundRelativeToTheProgramDirectory)
{
    // The directory is put in front unchanged, with no separator added, so it has to end in a
    // slash. An empty one leaves a path relative to the working directory.
    EXPECT_EQ(libraryParameterFilePath("/opt/trux/bin/"),
              "/opt/trux/bin/../input/LibrarySolverParameters");
    EXPECT_EQ(libraryParameterFilePath(""), "../input/LibrarySolverParameters");
    const std::string path = libraryParameterFilePath(programDirectory());
    // rfind with start position 0 can only match at the front, so a result of 0 means that the
    // path begins with the program directory.
    EXPECT_EQ(path.rfind(programDirectory(), 0), 0u);
}

using ParametersDeathTest = trux_test::TempDirTest;

// EXPECT_EXIT matches its pattern against stderr only, so the child process first redirects stdout
// there. The constructor itself must end the process with code 1; returning normally would fail
// the test.
TEST_F(ParametersDeathTest, MissingFileEndsTheRun)
{
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            ParametersForLibrarySolvers p("../input/LibrarySolverParameters");
        },
        ::testing::ExitedWithCode(1),
        "^couldn't open file: \\.\\./input/LibrarySolverParameters\n$");
}

} // namespace
