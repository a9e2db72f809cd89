// Input-file readers: keyword walk, END, INCLUDE (nested, relative and
// absolute), unknown keywords, keyword tables, path helpers and the fatal
// errors with their exit codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Common/Logger.h"
#include "Input/InputFileReader.h"
#include "Input/OptimizationInputReader.h"

namespace {

namespace fs = std::filesystem;

// Runs OptimizationInputReader over stored files and small decks written on the spot, and compares
// the keywords it hands out, in order, with the expected list. Recorder supplies the keyword
// table, whose handlers take their data from the reader's stream and note what they got in events;
// ScratchDir holds the decks of one test. Fatal errors are checked in child processes, where
// readFile sends the messages to standard error and the exit code is compared as well. Other tests
// look at the keyword table, the path handling and the reader's log output.
const std::string kData = std::string(TRUX_TEST_DATA_DIR) + "/keyword/";

// Puts commas between the entries only; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + v[i];
    return s;
}
// Goes through a stream so that whole numbers print without decimals: 1.0 becomes "1", as the
// expected events have it.
std::string joined(const std::vector<double>& v)
{
    std::ostringstream s;
    for (std::size_t i = 0; i < v.size(); ++i) s << (i ? "," : "") << v[i];
    return s.str();
}

// A table that records every keyword it is handed.  VALUES reads a record of
// reals, WORDS a record of words, TABLE a table; everything else is data-less.
struct Recorder {
    // Grows over the whole life of the Recorder and is not cleared between reads, so every deck
    // needs a new Recorder.
    std::vector<std::string> events;
    OptimizationKeywordTable table;

    // The handlers hold `this`, so a Recorder must stay where it was built: handlers in a copied
    // table would still write into the events of the first object.
    Recorder()
    {
        // A handler has to read its record up to the closing '/'; what it leaves in the stream
        // would be met as the next keyword line.
        table.add("VALUES", [this](OptimizationInputReader& r) {
            std::vector<double> v;
            r.stream >> v;
            events.push_back("VALUES:" + joined(v));
        });
        table.add("WORDS", [this](OptimizationInputReader& r) {
            std::vector<std::string> w;
            r.stream >> w;
            events.push_back("WORDS:" + joined(w));
        });
        table.add("TABLE", [this](OptimizationInputReader& r) {
            std::vector<std::vector<std::string>> t;
            r.stream >> t;
            std::string e = "TABLE:";
            for (const auto& row : t) e += "[" + joined(row) + "]";
            events.push_back(e);
        });
        // Entries are tried in the order they were added. This group takes nearly everything, so
        // it stands last and sees only what the three named entries did not match.
        table.addGroup([this](OptimizationInputReader&, const std::string& keyword) {
            // Returning false makes the keyword unknown to the reader. Lines starting with a digit
            // are refused too, so stray data is not recorded as a keyword.
            if (keyword.rfind("UNKNOWN", 0) == 0 || (keyword[0] >= '0' && keyword[0] <= '9')) return false;
            events.push_back(keyword);
            return true;
        });
    }

    std::vector<std::string> read(const std::string& path)
    {
        OptimizationInputReader reader(table);
        reader.open(path);
        reader.readAll();
        // Main and included files must all be closed after readAll, at the end of the input as
        // well as after END.
        EXPECT_EQ(reader.openFileCount(), 0u);
        return events;
    }
};

// A scratch directory under the working directory, named after the test so
// that a death test's child process uses the same one; removed at the end.
struct ScratchDir {
    fs::path path;
    // A death test in "threadsafe" style starts the test program again and runs the test from its
    // beginning, so the child builds this object anew. A name made from the test, not from a
    // process number or a counter, leads it to the same files.
    ScratchDir()
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        path = fs::absolute(fs::path("kw_scratch") / (std::string(info->test_suite_name()) + "." + info->name()));
        std::error_code ec;
        // Clears what an aborted earlier run may have left, so that no old file is picked up by an
        // include.
        fs::remove_all(path, ec);
        fs::create_directories(path);
    }
    ~ScratchDir()
    {
        // The error code variant reports a failure without throwing, which a destructor must not
        // do.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Creates missing directories on the way, so a name may hold sub-directories, and returns the
    // full path to open.
    std::string write(const std::string& name, const std::string& text) const
    {
        const fs::path p = path / name;
        fs::create_directories(p.parent_path());
        // Binary mode keeps line ends such as "\r\n" as given. The unnamed stream is closed at the
        // end of the statement, so the text is on disk before the path is returned.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
};

TEST(InputFileReader, NestedIncludeIsReadInOrder)
{
    Recorder rec;
    const std::vector<std::string> expected = {
        "FIRST", "P1A", "P2", "P1B", "SECOND", "VALUES:1,2,3", "TAIL", "VALUES:0.5,0.5,0.5,0.5",
    };
    // P2 between P1A and P1B shows that an including file goes on right after its INCLUDE once the
    // inner file has ended.
    EXPECT_EQ(rec.read(kData + "main.txt"), expected);
}

TEST(InputFileReader, AbsoluteIncludePathIsUsedAsItStands)
{
    ScratchDir dir;
    const std::string absolute = fs::absolute(kData + "absolute.inc").string();
    ASSERT_EQ(absolute.front(), '/');
    // The including file lies in another directory; its directory is not
    // put in front of the absolute name.
    const std::string main =
        dir.write("case/main.txt", "BEFORE\nINCLUDE\n  " + absolute + " /\nINCLUDE\n  rel.inc /\nAFTER\n");
    // Lies beside main.txt: a relative name is looked up from the directory of the including file,
    // not from the working directory.
    dir.write("case/rel.inc", "RELATIVE\n");
    Recorder rec;
    EXPECT_EQ(rec.read(main), (std::vector<std::string>{"BEFORE", "ABSOLUTE", "VALUES:7", "RELATIVE", "AFTER"}));
}

TEST(InputFileReader, QuotedIncludeNameMayHoldBlanks)
{
    ScratchDir dir;
    // Without the quotes the blanks in the directory and in the file name would end the name
    // early.
    const std::string main = dir.write("case/main.txt", "BEFORE\nINCLUDE\n  \"My Part/rel 1.inc\" /\nAFTER\n");
    dir.write("case/My Part/rel 1.inc", "RELATIVE\n");
    Recorder rec;
    EXPECT_EQ(rec.read(main), (std::vector<std::string>{"BEFORE", "RELATIVE", "AFTER"}));
}

TEST(InputFileReader, CrlfFileReadsLikeLfFile)
{
    // Each file gets its own Recorder, since the events of two reads would otherwise run together.
    Recorder lf;
    Recorder crlf;
    const std::vector<std::string> expected = {"FIRST", "VALUES:1,2,3", "TABLE:[A,1][B,2]", "WORDS:X/Y,Z"};
    EXPECT_EQ(lf.read(kData + "lf.txt"), expected);
    EXPECT_EQ(crlf.read(kData + "crlf.txt"), expected);
}

TEST(InputFileReader, LastDataLessKeywordIsProcessed)
{
    ScratchDir dir;
    struct Case {
        const char* text;
        std::vector<std::string> events;
    };
    // The last keyword has no following line to show that it is complete; it must count with or
    // without a line end and with only comments behind it. The '/' after B is not part of its
    // name, and a deck without keywords gives no events.
    const std::vector<Case> cases = {
        {"A\nB", {"A", "B"}},
        {"A\nB\n", {"A", "B"}},
        {"A\nB\n  -- trailing comment\n# another\n\n", {"A", "B"}},
        {"A\nB\r\n-- c\r\n", {"A", "B"}},
        {"VALUES\n 1 /\nB /", {"VALUES:1", "B"}},
        {"", {}},
        {"-- only comments\n", {}},
    };
    for (const Case& c : cases) {
        Recorder rec;
        EXPECT_EQ(rec.read(dir.write("deck.txt", c.text)), c.events) << c.text;
    }
}

TEST(InputFileReader, MinusSignAtFileBufferBoundaryIsKept)
{
    // Telling "-5" from a "--" comment looks one character ahead; the minus
    // may stand last in the file buffer.
    ScratchDir dir;
    // Offsets just before, at and behind multiples of common buffer sizes: with a buffer of 8192
    // characters, offset 8191 is the last one, and the character after the minus comes only with
    // the next fill.
    for (std::size_t pos : {1023u, 4095u, 8190u, 8191u, 8192u, 8193u, 16383u}) {
        std::string text = "VALUES\n";
        // Fills with blanks so that the minus stands exactly at offset pos: "VALUES\n" has 7
        // characters, so pos 1023 takes 1016 blanks.
        text += std::string(pos - text.size(), ' ');
        // Has real comments too, behind a number and on a line of their own, so the reader must
        // tell both from the two minus signs.
        text += "-5 -- c\n--c\n-7 /\n";
        Recorder rec;
        EXPECT_EQ(rec.read(dir.write("deck.txt", text)), (std::vector<std::string>{"VALUES:-5,-7"})) << pos;
    }
}

TEST(InputFileReader, KeywordLinesAndEnd)
{
    ScratchDir dir;
    const std::string path = dir.write("opt.txt",
                                       "WELL SPECS\n"
                                       "WELSPECS -- wells\n"
                                       "DIMENS 10 10 3 /\n"
                                       "/\n"
                                       "include\n part.inc /\n"
                                       "Include\n part.inc /\n"
                                       "INCLUDE part.inc\n"
                                       "End\n"
                                       "end\n"
                                       "NEVER\n");
    dir.write("part.inc", "PART\n");
    Recorder rec;
    // Blanks are dropped from a keyword line and letters are raised, so "DIMENS 10 10 3 /" becomes
    // DIMENS10103. A "--" behind a keyword is kept as part of it, a lone '/' gives no event, and
    // INCLUDE with the name on its own line is just another keyword. END is still handed to the
    // table; nothing after it is read.
    EXPECT_EQ(rec.read(path), (std::vector<std::string>{"WELLSPECS", "WELSPECS--WELLS", "DIMENS10103", "PART", "PART",
                                                        "INCLUDEPART.INC", "END"}));
}

TEST(InputFileReader, UnknownKeywordIsReportedAndReadingGoesOn)
{
    ScratchDir dir;
    const std::string path = dir.write("opt.txt", "UNKNOWN1\n 1 2 /\nFIRST\n");
    Recorder rec;
    testing::internal::CaptureStdout();
    const std::vector<std::string> events = rec.read(path);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(events, (std::vector<std::string>{"FIRST"}));
    // The data line is met as a keyword line of its own.
    EXPECT_NE(out.find("****** Keyword not found ******UNKNOWN1\n"), std::string::npos) << out;
    // "1 2 /" loses its blanks and slash and becomes "12", which the Recorder's group refuses.
    // Behind an unknown keyword such a line is only reported; behind a known one it ends the run.
    EXPECT_NE(out.find("****** Keyword not found ******12\n"), std::string::npos) << out;
}

TEST(InputFileReader, UnknownKeywordsAreListedOnceMoreAtTheEnd)
{
    ScratchDir dir;
    const std::string path = dir.write("opt.txt", "UNKNOWN1\n 1 2 /\nFIRST\n\nUNKNOWN2\nUNKNOWN3\nFIRST\n");
    Recorder rec;
    testing::internal::CaptureStdout();
    rec.read(path);
    const std::string out = testing::internal::GetCapturedStdout();
    // One warning per run of unknown lines, then all of them in one line.
    EXPECT_NE(out.find("Warning: unknown keyword UNKNOWN1 in file " + path + ", line 1: it is skipped"),
              std::string::npos)
        << out;
    // UNKNOWN3 follows UNKNOWN2 directly and may be its data, so it gets no warning and is not in
    // the count of 2.
    EXPECT_EQ(out.find("Warning: unknown keyword UNKNOWN3"), std::string::npos) << out;
    EXPECT_NE(out.find("Warning: 2 unknown keywords were skipped with their data: UNKNOWN1 (file " + path +
                       ", line 1), UNKNOWN2 (file " + path + ", line 5).\n"),
              std::string::npos)
        << out;
}

TEST(InputFileReader, ReportsAtLevelTwo)
{
    ScratchDir dir;
    const std::string path = dir.write("opt.txt", "INCLUDE\n inc.txt /\n");
    dir.write("inc.txt", "X\n");
    Logger& log = Logger::instance();
    // The logger is shared by the whole process, so its level is saved here and put back after the
    // read; later tests would otherwise print at level 2.
    const int screen = log.getScreenLevel();
    log.setScreenLevel(2);
    Recorder rec;
    testing::internal::CaptureStdout();
    rec.read(path);
    const std::string out = testing::internal::GetCapturedStdout();
    log.setScreenLevel(screen);
    EXPECT_NE(out.find("Reading keyword ...INCLUDE...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Include filename = " + dir.path.string() + "/inc.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Reading keyword ...X...\n"), std::string::npos) << out;
    // Printed when inc.txt ends: opt.txt is still open, so the input as a whole is not finished.
    // The "yes" below belongs to opt.txt.
    EXPECT_NE(out.find("Finished with file\n##################\nFinished with all inputs: no\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Finished with file\n##################\nFinished with all inputs: yes\n"), std::string::npos)
        << out;
}

TEST(InputFileReader, DirectoryAndResolvedPaths)
{
    ScratchDir dir;
    const std::string path = dir.write("opt.txt", "");
    OptimizationKeywordTable table;
    OptimizationInputReader reader(table);
    // Before open there is neither a directory nor a stream, so paths can be resolved against the
    // deck only after it.
    EXPECT_TRUE(reader.inputDirectory.empty());
    EXPECT_EQ(reader.stream.get(), nullptr);
    reader.open(path);
    // The directory keeps its closing slash, so a relative name can be put straight behind it.
    EXPECT_EQ(reader.inputDirectory, dir.path.string() + "/");
    EXPECT_EQ(reader.currentFileName(), path);
    EXPECT_EQ(reader.resolvePath("Deck.txt"), dir.path.string() + "/Deck.txt");
    EXPECT_EQ(reader.resolvePath("sub/part.inc"), dir.path.string() + "/sub/part.inc");
    EXPECT_EQ(reader.resolvePath("/abs/Deck.txt"), "/abs/Deck.txt");
    reader.readAll();
    EXPECT_EQ(reader.openFileCount(), 0u);
}

TEST(KeywordTable, EntriesAreTriedInOrder)
{
    std::vector<std::string> calls;
    OptimizationKeywordTable table;
    table.addGroup([&](OptimizationInputReader&, const std::string& k) {
        // Notes each call before deciding, so the list also shows the groups that were asked and
        // refused.
        calls.push_back("group1:" + k);
        return k == "G";
    });
    table.add("A", [&](OptimizationInputReader&) { calls.push_back("A"); });
    table.addGroup([&](OptimizationInputReader&, const std::string& k) {
        calls.push_back("group2:" + k);
        return k == "A" || k == "B";
    });
    OptimizationInputReader reader(table);
    EXPECT_TRUE(reader.processKeyword("A"));
    EXPECT_TRUE(reader.processKeyword("B"));
    EXPECT_TRUE(reader.processKeyword("G"));
    EXPECT_FALSE(reader.processKeyword("a"));
    // The first entry that accepts ends the search: group2 would take "A" too but is not asked.
    // "a" matches nothing, since the table compares letters as they are and raising them is left
    // to the reading of the line.
    EXPECT_EQ(calls, (std::vector<std::string>{"group1:A", "A", "group1:B", "group2:B", "group1:G", "group1:a",
                                               "group2:a"}));
    EXPECT_TRUE(table.knows("A"));
    // knows looks at named entries only: group2 accepts "B", but that shows only when it is
    // called.
    EXPECT_FALSE(table.knows("B"));
    // A group counts as one entry, however many keywords it accepts.
    EXPECT_EQ(table.size(), 3u);
    // The process-wide table is one object.
    EXPECT_EQ(&optimizationKeywordTable(), &optimizationKeywordTable());
}

TEST(PathHelpers, GoldenTable)
{
    struct Case {
        const char* path;
        const char* directory;
        const char* withoutExtension;
        const char* fileName;
    };
    // A path without '/' gives an empty directory and also an empty file name. Only the last
    // extension is removed, and a dot in a directory name is not taken for one. A bare name
    // without a dot gives an empty string, not the name itself.
    const std::vector<Case> cases = {
        {"/runs/case1/OPT.txt", "/runs/case1/", "/runs/case1/OPT", "OPT.txt"},
        {"OPT.txt", "", "OPT", ""},
        {"data/deck.txt", "data/", "data/deck", "deck.txt"},
        {"data.d/deck", "data.d/", "data.d/deck", "deck"},
        {"deck", "", "", ""},
        {"a.b.c", "", "a.b", ""},
        {"dir/", "dir/", "dir/", ""},
        {"", "", "", ""},
        {"./Case.DATA", "./", "./Case", "Case.DATA"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(directoryOfPath(c.path), c.directory) << c.path;
        EXPECT_EQ(removeExtension(c.path), c.withoutExtension) << c.path;
        EXPECT_EQ(fileNameOfPath(c.path), c.fileName) << c.path;
    }
}

// ---- fatal errors ----------------------------------------------------------

void readFile(const std::string& path)
{
    dup2(2, 1);  // messages go to standard output; the death test reads stderr
    // The events are not returned: the callers expect the process to end inside read.
    Recorder rec;
    rec.read(path);
}

TEST(InputFileReaderDeathTest, MainFileNotOpened)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readFile("/nonexistent/dir/OPT.txt"), testing::ExitedWithCode(255),
                "Could not open file /nonexistent/dir/OPT.txt for input!");
    ScratchDir dir;
    // A directory exists but holds no deck to read; it must give the same error as a missing file.
    EXPECT_EXIT(readFile(dir.path.string()), testing::ExitedWithCode(255), "Could not open file .* for input!");
}

TEST(InputFileReaderDeathTest, IncludeFileNotOpened)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDir dir;
    const std::string path = dir.write("opt.txt", "A\nINCLUDE\n missing.inc /\n");
    // The exit code is 1 for a missing included file, but 255 for the main file.
    EXPECT_EXIT(readFile(path), testing::ExitedWithCode(1), "Failed to open file: .*/missing\\.inc");
    // Here the file ends right after INCLUDE, so there is no name to look for and the message says
    // so.
    const std::string noName = dir.write("noname.txt", "A\nINCLUDE\n");
    EXPECT_EXIT(readFile(noName), testing::ExitedWithCode(1),
                "ERROR! INCLUDE keyword in file .*noname\\.txt: the name of the file to include is missing");
}

TEST(InputFileReaderDeathTest, FileEndingInsideARecordNamesKeywordAndFile)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDir dir;
    const std::string path = dir.write("opt.txt", "INCLUDE\n part.inc /\n");
    // The comment line does not close the record. The message has to name part.inc, where VALUES
    // stands, and not opt.txt, which was opened first.
    dir.write("part.inc", "VALUES\n 1 2 3\n-- the slash is missing\n");
    EXPECT_EXIT(readFile(path), testing::ExitedWithCode(1),
                "ERROR! The input ends inside a record of keyword VALUES in file .*/part\\.inc: the record's closing "
                "'/' is missing\\. Exit\\.\\.\\.");
}

TEST(InputFileReaderDeathTest, NumbersWhereAKeywordIsExpected)
{
    // A table row given after the '/' that closed its keyword's data (an
    // oil table with one '/' per row), in the main file and in an included
    // file; before any keyword there is no keyword to name.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDir dir;
    const std::string rows = dir.write("rows.txt", "FIRST\nVALUES\n 1 2 3 4 /\n 5.5 6 7 8 /\n");
    EXPECT_EXIT(readFile(rows), testing::ExitedWithCode(255),
                "Error: File .*/rows\\.txt, line 4: the line '5\\.5 6 7 8' holds numbers where a keyword is "
                "expected: is it a table row or record after the '/' that closed VALUES \\(line 2\\)\\? Give the "
                "keyword's data in the form it reads, or remove the line\\.\n");
    const std::string main = dir.write("main.txt", "VALUES\n 1 /\nINCLUDE\n inc.txt /\n");
    dir.write("inc.txt", "\n0.5 1\n");
    EXPECT_EXIT(readFile(main), testing::ExitedWithCode(255),
                "Error: File .*/inc\\.txt, line 2: the line '0\\.5 1' holds numbers where a keyword is expected: is "
                "it a table row or record after the '/' that closed VALUES \\(file .*/main\\.txt\\)\\?");
    const std::string first = dir.write("first.txt", "-- numbers first\n 3 4 /\n");
    EXPECT_EXIT(readFile(first), testing::ExitedWithCode(255),
                "Error: File .*/first\\.txt, line 2: the line '3 4' holds numbers where a keyword is expected\\.\n");
}

TEST(InputFileReaderDeathTest, KeywordLastInFileWithoutItsRecord)
{
    // The keyword standing last is processed; its record is missing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDir dir;
    // The comment is skipped in the search for data, so the file ends before the record has begun;
    // the error is the same as for a record left open.
    const std::string path = dir.write("opt.txt", "FIRST\nVALUES\n-- no data\n");
    EXPECT_EXIT(readFile(path), testing::ExitedWithCode(1),
                "ERROR! The input ends inside a record of keyword VALUES in file .*/opt\\.txt");
}

TEST(InputFileReader, SameFileIncludedTwiceInTurnIsNoCycle)
{
    ScratchDir dir;
    // Only files that are still open count as a cycle. The first reading of part.inc has ended
    // when the second INCLUDE comes, so it is allowed.
    const std::string path = dir.write("opt.txt", "A\nINCLUDE\n part.inc /\nINCLUDE\n part.inc /\nB\n");
    dir.write("part.inc", "P\n");
    Recorder rec;
    EXPECT_EQ(rec.read(path), (std::vector<std::string>{"A", "P", "P", "B"}));
}

// Writes a chain of `count` files: chain0.inc includes chain1.inc, and so on.
void writeIncludeChain(const ScratchDir& dir, int count)
{
    for (int k = 0; k < count; ++k) {
        // The last file gets no INCLUDE, which ends the chain: with count 2, chain0 includes
        // chain1 and chain1 holds only its keyword.
        const std::string next = k + 1 < count ? "INCLUDE\n chain" + std::to_string(k + 1) + ".inc /\n" : "";
        dir.write("chain" + std::to_string(k) + ".inc", "C" + std::to_string(k) + "\n" + next);
    }
}

TEST(InputFileReader, IncludeNestedToTheDepthLimitIsRead)
{
    ScratchDir dir;
    // The limit counts included files only; opt.txt, which starts the chain, comes on top of it.
    writeIncludeChain(dir, static_cast<int>(kMaxIncludeDepth));
    const std::string path = dir.write("opt.txt", "INCLUDE\n chain0.inc /\nEND\n");
    Recorder rec;
    const std::vector<std::string> events = rec.read(path);
    ASSERT_EQ(events.size(), kMaxIncludeDepth);
    EXPECT_EQ(events.back(), "C" + std::to_string(kMaxIncludeDepth - 1));
}

TEST(InputFileReaderDeathTest, IncludeCycleNamesTheChain)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDir dir;
    // The shortest cycle: the main file itself counts among the files being read, so the first
    // INCLUDE is already refused.
    const std::string self = dir.write("self.txt", "A\nINCLUDE\n self.txt /\n");
    EXPECT_EXIT(readFile(self), testing::ExitedWithCode(1),
                "ERROR! INCLUDE in file .*/self\\.txt: file .*/self\\.txt is already being read, so it would "
                "include itself without end \\(.*/self\\.txt -> .*/self\\.txt\\)\\. Exit\\.\\.\\.");
    // Through another file, written with another name for the same file.
    const std::string main = dir.write("main.txt", "INCLUDE\n a.inc /\n");
    // The path built from "./main.txt" differs in text from the one that was opened, so comparing
    // names would not find the cycle. The message shows the name as it was written.
    dir.write("a.inc", "INCLUDE\n ./main.txt /\n");
    EXPECT_EXIT(readFile(main), testing::ExitedWithCode(1),
                "file .*/\\./main\\.txt is already being read.*\\(.*/main\\.txt -> .*/a\\.inc -> .*/\\./main\\.txt\\)");
}

TEST(InputFileReaderDeathTest, IncludeBeyondTheDepthLimit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDir dir;
    // One file more than allowed: chain0 to chain63 are the 64 permitted ones, so the error arises
    // in chain63, when it asks for chain64.
    writeIncludeChain(dir, static_cast<int>(kMaxIncludeDepth) + 1);
    const std::string path = dir.write("opt.txt", "INCLUDE\n chain0.inc /\n");
    EXPECT_EXIT(readFile(path), testing::ExitedWithCode(1),
                "ERROR! INCLUDE in file .*/chain63\\.inc: file .*/chain64\\.inc would be nested deeper than 64 "
                "included files \\(.*/opt\\.txt -> .*/chain0\\.inc -> .* -> .*/chain64\\.inc\\)\\. Exit");
}

}  // namespace
