// The transposed-system library's parameter file: the grammar as a table of
// cases, defaults, "DEFAULT", the sheet read back, the file's place and the
// unreadable file.

#include "SchurSolvers/ParametersForLibrarySolvers.h"

#include <gtest/gtest.h>

#include <sstream>

#include "Platform/ProgramDirectory.h"
#include "tests/SourceCode/LinearSolvers/LinearSolversTestSupport.h"

namespace {

using schur::ParametersForLibrarySolvers;
using LibraryParametersTest = trux_test::TempDirTest;

// Index and default of the checked pardiso_iparm entries, written as pairs because the indices
// have gaps. expectDefaults compares against them, and the read-back test takes its indices from
// them to fill the same entries with other values, so an entry added here enters both checks.
const std::pair<int, int> kIparmDefaults[] = {{1, 1},   {2, 2},   {3, 1},  {4, 0},  {5, 0},  {8, 0},
                                              {10, 13}, {11, 1},  {12, 0}, {13, 0}, {18, 0}, {19, 0},
                                              {21, 1},  {28, 1},  {29, 0}, {32, 0}};

// Serves every way of arriving at defaults: plain construction, the name DEFAULT, setDefaults and
// a missing file. The tolerance is compared for exact equality, so the default must be the same
// double as the literal 1e-8.
void expectDefaults(const ParametersForLibrarySolvers& p)
{
    EXPECT_EQ(p.librarysolver, "PARDISO");
    EXPECT_EQ(p.verboselevel, 0);
    EXPECT_EQ(p.maxiterations, 100);
    EXPECT_EQ(p.tolerance, 1e-8);
    EXPECT_EQ(p.pardiso_maxfct, 1);
    EXPECT_EQ(p.pardiso_mnum, 1);
    EXPECT_EQ(p.pardiso_mtype, 11);
    EXPECT_EQ(p.pardiso_msglvl, 0);
    for (auto [k, v] : kIparmDefaults) EXPECT_EQ(p.pardiso_iparm[k], v) << "pardiso_iparm[" << k << "]";
}

// Keeps the parsed values beside the text written while parsing, so that one reading can be
// checked for both.
struct Read {
    ParametersForLibrarySolvers parameters;
    std::string output;
};

// The parameters read from `text` as a stream, with what the reading wrote.
std::unique_ptr<Read> readText(const std::string& text)
{
    // The object is made before the capture starts, so output holds only what readStream writes,
    // not anything from construction.
    auto r = std::make_unique<Read>();
    std::istringstream in(text);
    r->output = trux_test::captureStdout([&] { r->parameters.readStream(in); });
    return r;
}

TEST(LibraryParameters, DefaultsWithoutAFile)
{
    ParametersForLibrarySolvers p;
    expectDefaults(p);
    // The key list reflects what was read, not which fields hold values; the fields are already
    // filled here although the list is empty.
    EXPECT_TRUE(p.keys().empty());
}

// Each case: the file text, then the value of one field that it must give
// (maxiterations, tolerance or pardiso_mtype), and a note the reader writes.
TEST(LibraryParameters, GrammarCases)
{
    // Selects the member a case looks at. The expected value is a double for all three, which
    // holds the small integers exactly, so one table serves integer and floating fields.
    enum Field { kMaxIterations, kTolerance, kMtype };
    // Where a line must have no effect, the expected value is the default: 100 for the
    // tab-indented line, 1e-8 for the capitalised key. A value that is present but not numeric
    // gives 0 instead, and 2.5e-9abc gives its numeric start. The prefixes choose the base: 013 is
    // 1 * 8 + 3 = 11. A key without a value still counts as the first match, so a later tolerance
    // = 1e-3 is not taken.
    const struct {
        const char* name;
        const char* text;
        Field field;
        double expected;
        const char* note;
    } cases[] = {
        {"equals with blanks", "maxiterations = 250\n", kMaxIterations, 250, ""},
        {"equals without blanks", "maxiterations=250\n", kMaxIterations, 250, ""},
        {"double equals", "maxiterations == 250\n", kMaxIterations, 250, ""},
        {"no equals", "maxiterations 250\n", kMaxIterations, 250, ""},
        {"hexadecimal", "pardiso_mtype = 0x0B\n", kMtype, 11, ""},
        {"octal", "pardiso_mtype = 013\n", kMtype, 11, ""},
        {"comment after the value", "tolerance = 1.0e-10 # tighter\n", kTolerance, 1e-10, ""},
        {"keys are case-sensitive", "Tolerance = 1e-10\n", kTolerance, 1e-8, ""},
        {"first match wins", "maxiterations = 7\nmaxiterations = 9\n", kMaxIterations, 7, ""},
        {"line indented with a tab", "\tmaxiterations = 7\n", kMaxIterations, 100, ""},
        {"comment lines only", "# maxiterations = 7\n   # note\n", kMaxIterations, 100, ""},
        {"empty file", "", kMaxIterations, 100, ""},
        {"carriage-return line ends", "pardiso_mtype = 13\r\nmaxiterations = 8\r\n", kMaxIterations, 8, ""},
        {"carriage return not in the value", "pardiso_mtype = 13\r\n", kMtype, 13, ""},
        {"last line without line feed", "maxiterations = 8", kMaxIterations, 8, ""},
        {"not a number", "maxiterations = many\n", kMaxIterations, 0, ""},
        {"trailing characters", "tolerance = 2.5e-9abc\n", kTolerance, 2.5e-9, ""},
        {"key without value keeps its default", "tolerance\nmaxiterations = 5\n", kTolerance, 1e-8,
         "parameter stream: the key tolerance has no value; it keeps its default\n"},
        {"later keys keep their own values", "tolerance =\nmaxiterations = 5\n", kMaxIterations, 5,
         "parameter stream: the key tolerance has no value; it keeps its default\n"},
        {"key without value, later with one", "tolerance =\ntolerance = 1e-3\n", kTolerance, 1e-8,
         "parameter stream: the key tolerance has no value; it keeps its default\n"},
        {"tab between key and value", "maxiterations\t5\npardiso_mtype = 1\n", kMtype, 1,
         "parameter stream: the key maxiterations has no value; it keeps its default\n"},
        {"value without key", "= 5\nmaxiterations = 6\n", kMaxIterations, 6,
         "parameter stream: the value 5 has no key; the line is ignored\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case parses into a new object, so no value carries over from the case before.
        const auto r = readText(c.text);
        const ParametersForLibrarySolvers& p = r->parameters;
        switch (c.field) {
        case kMaxIterations: EXPECT_EQ(p.maxiterations, c.expected); break;
        case kTolerance: EXPECT_EQ(p.tolerance, c.expected); break;
        case kMtype: EXPECT_EQ(p.pardiso_mtype, c.expected); break;
        }
        // The whole output is compared, so a case with an empty note also requires silence, for
        // instance for the unknown key Tolerance.
        EXPECT_EQ(r->output, c.note);
    }
}

TEST(LibraryParameters, TokensOfAnyLength)
{
    // A value of 1000 characters must come back whole; a reader with a short fixed buffer would
    // cut it.
    const std::string longValue(1000, 'K');
    const auto r = readText("librarysolver = " + longValue + "\n");
    EXPECT_EQ(r->parameters.librarysolver, longValue);
}

TEST(LibraryParameters, AllKeysAreReadWhateverTheSolver)
{
    // The solver named is not PARDISO, yet its keys must take effect. Entries 28 and 32 are given
    // 0 and 1, the reverse of their defaults 1 and 0, so a skipped line would show. The unknown
    // key must not disturb the others.
    const auto r = readText("librarysolver = KRYLOV_GMRES+CPR_AMG\nverboselevel = 3\npardiso_iparm[28] = 0\n"
                            "pardiso_iparm[32] = 1\nunknown_key = 4\n");
    EXPECT_EQ(r->parameters.librarysolver, "KRYLOV_GMRES+CPR_AMG");
    EXPECT_EQ(r->parameters.verboselevel, 3);
    EXPECT_EQ(r->parameters.pardiso_iparm[28], 0);
    EXPECT_EQ(r->parameters.pardiso_iparm[32], 1);
}

TEST_F(LibraryParametersTest, DefaultNamePrintsTheSheetAndReadsNoFile)
{
    // This file would give maxiterations 3, so finding 100 after constructing with DEFAULT shows
    // that it was not read.
    trux_test::writeFile("default", "maxiterations = 3\n");
    std::unique_ptr<ParametersForLibrarySolvers> p;
    const std::string sheet = trux_test::captureStdout([&] { p = std::make_unique<ParametersForLibrarySolvers>("DEFAULT"); });
    expectDefaults(*p);
    // The two characters before the 70 dashes make the rule 72 wide, the same as the banner.
    const std::string rule = "# " + std::string(70, '-') + "\n";
    const std::string banner(72, '#');
    // Each heading line is 72 characters and a line feed, 73 in all, and five such lines make the
    // 4 * 73 + 73 = 365 characters compared.
    EXPECT_EQ(sheet.substr(0, 4 * 73 + 73),
              banner + "\n" + banner + "\n# Library Sparse Linear Solvers Parameters                             #\n" +
                  banner + "\n" + banner + "\n");
    // The pieces are searched for separately, so text between them may change, but within a piece
    // every blank and line feed counts.
    for (const std::string& text :
         {"\n\n\n\n# librarysolver may be\n" + rule + "# 1. PARDISO\n# 2. UMFPACK\n# 3. CHOLMOD\n# 4. ILUPACK\n#\n" +
              "# DEFAULT                                                      (PARDISO)\n" + rule +
              "  librarysolver = PARDISO\n\n  verboselevel = 0\n\n  maxiterations = 100\n\n  tolerance = 1e-08\n\n" +
              banner + "\n# PARDISO Parameters                                                   #\n",
          std::string("# IPARM(28) Parallel Reordering for METIS.\n"), std::string("  pardiso_iparm[28] = 1\n\n")})
        EXPECT_NE(sheet.find(text), std::string::npos) << text;
    EXPECT_EQ(sheet.substr(sheet.size() - 4), "\n\n\n\n");

    // "default" is a file name like any other.
    ParametersForLibrarySolvers q("default");
    EXPECT_EQ(q.maxiterations, 3);
}

TEST_F(LibraryParametersTest, SavedSheetReadsBackToTheSameValues)
{
    ParametersForLibrarySolvers p;
    // Every field gets a value other than its default, so a key lost in printing or reading shows
    // up as a difference below.
    p.librarysolver = "KRYLOV_GMRES@RIGHT+CPR_AMG";
    p.verboselevel = 2;
    p.maxiterations = 321;
    p.tolerance = 2.5e-11;
    p.pardiso_maxfct = 3;
    p.pardiso_mnum = 2;
    p.pardiso_mtype = 1;
    p.pardiso_msglvl = 1;
    // The results are 202 or more, above every default; index 10 with default 13 gives 223.
    for (auto [k, v] : kIparmDefaults) p.pardiso_iparm[k] = 200 + k + v;
    // The printed sheet must itself be valid input: its headings begin with # and are passed over
    // as comments.
    trux_test::writeFile("sheet", trux_test::captureStdout([&] { p.printParameters(); }));
    std::unique_ptr<ParametersForLibrarySolvers> q;
    const std::string output = trux_test::captureStdout([&] { q = std::make_unique<ParametersForLibrarySolvers>("sheet"); });
    // Equality with the announcement alone also shows that no key of the sheet was reported as
    // lacking a value.
    EXPECT_EQ(output, std::string(36, '#') + "\nreading data from sheet\n" + std::string(36, '#') + "\n");
    EXPECT_EQ(q->librarysolver, p.librarysolver);
    EXPECT_EQ(q->verboselevel, p.verboselevel);
    EXPECT_EQ(q->maxiterations, p.maxiterations);
    EXPECT_EQ(q->tolerance, p.tolerance);
    EXPECT_EQ(q->pardiso_maxfct, p.pardiso_maxfct);
    EXPECT_EQ(q->pardiso_mnum, p.pardiso_mnum);
    EXPECT_EQ(q->pardiso_mtype, p.pardiso_mtype);
    EXPECT_EQ(q->pardiso_msglvl, p.pardiso_msglvl);
    // Compares the whole container, including entries that kIparmDefaults does not list.
    EXPECT_EQ(q->pardiso_iparm, p.pardiso_iparm);

    q->setDefaults();
    expectDefaults(*q);
    // setDefaults resets the values but leaves the keys that were read.
    EXPECT_FALSE(q->keys().empty());
}

TEST_F(LibraryParametersTest, FileOfTheRunOrTheDefaults)
{
    // The directory is joined as given, with its closing slash, and the .. stays unresolved in the
    // result.
    EXPECT_EQ(schur::schurParameterFilePath("/opt/trux/bin/"), "/opt/trux/bin/../input/schur.parameters");
    const std::string path = schur::schurParameterFilePath(programDirectory());
    // With start position 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    EXPECT_EQ(path.rfind(programDirectory(), 0), 0u);

    std::unique_ptr<ParametersForLibrarySolvers> p;
    // A missing file is silent here and gives defaults, whereas constructing directly from an
    // unreadable name ends the run.
    std::string output = trux_test::captureStdout([&] { p = schur::newLibraryParameters("schur.parameters"); });
    EXPECT_EQ(output, "");
    expectDefaults(*p);
    trux_test::writeFile("schur.parameters", "maxiterations = 42\n");
    output = trux_test::captureStdout([&] { p = schur::newLibraryParameters("schur.parameters"); });
    EXPECT_EQ(p->maxiterations, 42);
    EXPECT_NE(output.find("reading data from schur.parameters\n"), std::string::npos);
}

TEST_F(LibraryParametersTest, KeyWithoutValueIsNamedWithItsFile)
{
    trux_test::writeFile("schur.parameters", "tolerance =\nmaxiterations = 5\n");
    std::unique_ptr<ParametersForLibrarySolvers> p;
    const std::string output =
        trux_test::captureStdout([&] { p = std::make_unique<ParametersForLibrarySolvers>("schur.parameters"); });
    // Searched for rather than compared whole, because the reading announcement is in the same
    // output. The note begins with the file name where a stream has the words parameter stream.
    EXPECT_NE(output.find("schur.parameters: the key tolerance has no value; it keeps its default\n"),
              std::string::npos);
    EXPECT_EQ(p->tolerance, 1e-8);
    // The empty value must not swallow the next line as its own.
    EXPECT_EQ(p->maxiterations, 5);
}

using LibraryParametersDeathTest = trux_test::TempDirTest;

TEST_F(LibraryParametersDeathTest, UnreadableFileEndsTheRun)
{
    // The exit happens in a child process whose stderr is matched, hence the redirection of stdout
    // first. Dots in the path are escaped for the regular expression. The optional group accepts
    // the allocator's closing line whether or not it is printed, and the final $ permits nothing
    // after it.
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            ParametersForLibrarySolvers p("../input/schur.parameters");
        },
        ::testing::ExitedWithCode(1), "\nreading data from \\.\\./input/schur\\.parameters\n#+\n"
        "couldn't open file: \\.\\./input/schur\\.parameters\n(~destructor Allocator\\(\\)\n)?$");
}

}  // namespace
