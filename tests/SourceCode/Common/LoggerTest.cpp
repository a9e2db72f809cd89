/*
 * Exercises the shared object from Logger::instance() by setting levels, opening files and writing
 * through channels, then comparing the text on disk and on captured stdout with exact strings. A
 * channel takes a message level and sends the text to the main log, the screen, both or neither.
 * Extra files are reached by index and bypass the levels. The later tests feed in a prefix, a
 * directory and a Jacobian index through accessor functions that read globals. Since logger and
 * globals outlive a test, the order of level changes, openings and closings matters, and the
 * globals are put back at the end of tests that change them.
 */
#include "Common/Logger.h"

#include "CommonTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iomanip>
#include <string>
#include <vector>

using namespace trux_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Adds nothing to TempDirTest except the suite name. Tests such as LevelsAreReadable rely on
// levels 1 and 1 at entry although others change the shared logger, so its state has to be
// restored between tests.
class LoggerTest : public TempDirTest {};

// One row holds three input levels and the two expected outcomes. A row's position in the table is
// also its number in the trace and in the message text.
struct RouteCase {
    int fileLevel;
    int screenLevel;
    int messageLevel;
    bool toFile;
    bool toScreen;
};

// The routing rule: file when fileLevel >= message level and fileLevel != 0,
// screen when screenLevel >= message level.
const RouteCase routeCases[] = {
    {0, 0, 0, false, true},  // file level 0 takes nothing; screen 0 shows level 0
    {0, 3, 2, false, true},
    {1, 3, 2, false, true},  // level 2, file 1, screen 3: screen only
    {1, 1, 1, true, true},
    {1, 1, 2, false, false},
    {2, 0, 1, true, false},
    {2, 0, 0, true, true},
    {3, 2, 3, true, false},
    {3, 3, 0, true, true},
    {1, -1, 0, true, false},
    {2, 1, 2, true, false},
};

// Rows share one log file that keeps growing, so each row is judged only by the text it adds. With
// {1, 3, 2} the file stays unchanged because 1 < 2, while the screen shows the message because 3
// >= 2.
TEST_F(LoggerTest, LevelRoutingTable)
{
    Logger& logger = Logger::instance();
    logger.openLogFile("route.log", false);
    int row = 0;
    for (const RouteCase& c : routeCases) {
        SCOPED_TRACE("row " + std::to_string(row));
        logger.setFileLevel(c.fileLevel);
        logger.setScreenLevel(c.screenLevel);
        // Taken before the write; its length is where this row's text will start in the file.
        const std::string before = readFile("route.log");
        const std::string text = "message " + std::to_string(row);
        CaptureStdout();
        logger.channel(c.messageLevel) << "message " << row << std::endl;
        // Ends the capture before the first check, so that a failure report from gtest is printed
        // instead of being swallowed.
        const std::string screen = GetCapturedStdout();
        const std::string fileAdded = readFile("route.log").substr(before.size());
        // Works out the file rule a second time from the levels, so a mistyped row fails here
        // rather than looking like a logger error. Row {1, -1, 0} gives 1 >= 0 and 1 != 0, hence
        // true.
        const bool expectFile = c.fileLevel >= c.messageLevel && c.fileLevel != 0;
        EXPECT_EQ(expectFile, c.toFile);
        EXPECT_EQ(fileAdded, c.toFile ? text + "\n" : "");
        EXPECT_EQ(screen, c.toScreen ? text + "\n" : "");
        // The routing can be asked without writing: these channels receive no text, so the next
        // row's starting length is unaffected.
        EXPECT_EQ(logger.channel(c.messageLevel).toFile(), c.toFile);
        EXPECT_EQ(logger.channel(c.messageLevel).toScreen(), c.toScreen);
        ++row;
    }
}

// Here the file and the screen each get their own threshold. {1, 1, 2, 1} reaches the screen only,
// since 1 < 2 for the file but 1 >= 1 for the screen. {0, 2, 0, 2} shows that file level 0 still
// takes nothing, even at threshold 0.
TEST_F(LoggerTest, TwoThresholdRouting)
{
    struct Case {
        int fileLevel, screenLevel, fileThreshold, screenThreshold;
        bool toFile, toScreen;
    };
    const Case cases[] = {
        {1, 1, 1, 1, true, true}, {1, 1, 2, 1, false, true}, {3, 0, 3, 1, true, false},
        {0, 2, 0, 2, false, true}, {2, 2, 3, 3, false, false},
    };
    Logger& logger = Logger::instance();
    logger.openLogFile("two.log", false);
    for (const Case& c : cases) {
        logger.setFileLevel(c.fileLevel);
        logger.setScreenLevel(c.screenLevel);
        const std::string before = readFile("two.log");
        CaptureStdout();
        logger.channel(c.fileThreshold, c.screenThreshold) << "x" << 7 << std::endl;
        const std::string screen = GetCapturedStdout();
        EXPECT_EQ(readFile("two.log").substr(before.size()), c.toFile ? "x7\n" : "");
        EXPECT_EQ(screen, c.toScreen ? "x7\n" : "");
    }
}

// The first two checks pin the starting levels, 1 and 1, on which other tests depend when they
// write at level 1 without setting anything.
TEST_F(LoggerTest, LevelsAreReadable)
{
    Logger& logger = Logger::instance();
    EXPECT_EQ(logger.getFileLevel(), 1);
    EXPECT_EQ(logger.getScreenLevel(), 1);
    logger.setFileLevel(3);
    logger.setScreenLevel(0);
    EXPECT_EQ(logger.getFileLevel(), 3);
    EXPECT_EQ(logger.getScreenLevel(), 0);
}

TEST_F(LoggerTest, BeforeAnyFileOnlyScreenAndEndlDoesNotBlockLaterFile)
{
    Logger& logger = Logger::instance();
    // A file level of 3 would admit all four messages, but with no file open there is nowhere to
    // put them. The screen level is still 1, so levels 0 and 1 are shown and 2 and 3 vanish.
    logger.setFileLevel(3);
    CaptureStdout();
    for (int level = 0; level <= 3; ++level) logger.channel(level) << "early " << level << std::endl;
    const std::string screen = GetCapturedStdout();
    EXPECT_EQ(screen, "early 0\nearly 1\n");
    EXPECT_FALSE(logger.channel(0).isOpen());

    // Messages sent before the opening are not stored up: the new file starts with the first text
    // written after it.
    logger.openLogFile("later.log", false);
    logger.channel(1) << "after open" << std::endl;
    EXPECT_EQ(readFile("later.log"), "after open\n");
}

TEST_F(LoggerTest, ValuesOfTheUsualTypes)
{
    Logger& logger = Logger::instance();
    logger.openLogFile("types.log", false);
    const char* cstr = "c";
    CaptureStdout();
    // The integer is 2^64 - 1, the largest 64-bit unsigned value, which would come out wrong if it
    // passed through a signed or narrower type. One third shows the default of six significant
    // digits.
    logger.channel(1) << cstr << std::string("s") << 'x' << -12 << static_cast<unsigned long long>(18446744073709551615ull)
                      << ' ' << 2.5 << ' ' << 1.0 / 3.0 << std::endl;
    const std::string expected = "csx-1218446744073709551615 2.5 0.333333\n";
    EXPECT_EQ(GetCapturedStdout(), expected);
    EXPECT_EQ(readFile("types.log"), expected);
}

TEST_F(LoggerTest, ManipulatorsReachBothSinks)
{
    Logger& logger = Logger::instance();
    logger.openLogFile("manip.log", false);
    CaptureStdout();
    // Width holds for the next item only, whereas fill, alignment and precision stay set on a
    // stream. That is why the chain ends by restoring right alignment, blank fill and precision 6.
    // 42 in width 6 becomes ****42, "ab" left-aligned in width 5 becomes ab***, and 3.14159 with
    // three significant digits becomes 3.14.
    logger.channel(1) << std::setw(6) << std::setfill('*') << 42 << '|' << std::left << std::setw(5) << "ab" << '|'
                      << std::right << std::setfill(' ') << std::setprecision(3) << 3.14159 << std::setprecision(6)
                      << std::endl;
    const std::string expected = "****42|ab***|3.14\n";
    EXPECT_EQ(GetCapturedStdout(), expected);
    EXPECT_EQ(readFile("manip.log"), expected);
}

// A type that counts how often it is formatted.
struct CountingValue {
    // Static because the streamed objects are temporaries; the total has to outlive them. A test
    // must set it to zero before counting.
    static int formatted;
};
int CountingValue::formatted = 0;
// Counts calls, not objects: one value sent to two streams adds two. It stands in the same
// namespace as CountingValue, so argument-dependent lookup finds it wherever such a value is
// streamed.
std::ostream& operator<<(std::ostream& os, const CountingValue&)
{
    ++CountingValue::formatted;
    return os << "counted";
}

TEST_F(LoggerTest, UnroutedMessageFormatsNothing)
{
    Logger& logger = Logger::instance();
    logger.openLogFile("quiet.log", false);
    CountingValue::formatted = 0;
    CaptureStdout();
    // Level 2 exceeds both levels of 1, so the channel has no sink. The two operands must then be
    // skipped before their operator<< runs, which keeps costly output cheap when it is switched
    // off.
    logger.channel(2) << CountingValue{} << CountingValue{} << std::endl;
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(CountingValue::formatted, 0);
    logger.channel(1) << CountingValue{} << std::endl;
    EXPECT_EQ(CountingValue::formatted, 2); // once per sink
    EXPECT_EQ(readFile("quiet.log"), "counted\n");
}

// A format change touches just the sinks the channel is routed to at the time of the call. The
// test therefore closes one sink by its level, sets the format, and reopens it before writing.
TEST_F(LoggerTest, SetFloatFormatOnlyOnRoutedSinks)
{
    Logger& logger = Logger::instance();
    logger.openLogFile("fmt.log", false);

    // Screen only: the screen switches to scientific, the file keeps general.
    logger.setFileLevel(0);
    logger.setScreenLevel(1);
    logger.channel(1).setFloatFormat(std::ios_base::scientific, 3);
    // Lets the next value reach both sinks, so their formats can be compared: 1.500e+00 on the
    // screen against 1.5 in the file.
    logger.setFileLevel(1);
    CaptureStdout();
    logger.channel(1) << 1.5 << std::endl;
    EXPECT_EQ(GetCapturedStdout(), "1.500e+00\n");
    EXPECT_EQ(readFile("fmt.log"), "1.5\n");

    // File only: fixed on the file, also across a later reopening.
    logger.setScreenLevel(0);
    // Two decimals in fixed notation turn 1.5 into 1.50. The extra left flag has no visible effect
    // because no width is set.
    logger.channel(1).setFloatFormat(std::ios_base::fixed | std::ios_base::left, 2);
    logger.setScreenLevel(1);
    CaptureStdout();
    logger.channel(1) << 1.5 << std::endl;
    EXPECT_EQ(GetCapturedStdout(), "1.500e+00\n");
    EXPECT_EQ(readFile("fmt.log"), "1.5\n1.50\n");

    // A value whose fixed and general forms differ: the reopened file keeps
    // the fixed format with two decimals.
    logger.openLogFile("fmt2.log", false);
    CaptureStdout();
    logger.channel(1) << 1.5 << std::endl;
    EXPECT_EQ(GetCapturedStdout(), "1.500e+00\n");
    EXPECT_EQ(readFile("fmt2.log"), "1.50\n");

    // Neither notation flag: back to general notation on both.
    logger.channel(1).setFloatFormat(std::ios_base::fmtflags{}, 6);
    CaptureStdout();
    // 0.125 tells the notations apart: scientific with three decimals would give 1.250e-01, and
    // fixed with two decimals would lose the last digit.
    logger.channel(1) << 0.125 << std::endl;
    EXPECT_EQ(GetCapturedStdout(), "0.125\n");
    EXPECT_EQ(readFile("fmt2.log"), "1.50\n0.125\n");
}

// Opening with true carries the current log over to the new name: the old text comes first, then
// the announcement, then new messages. The old name disappears from the directory.
TEST_F(LoggerTest, KeepMovesMainLogAndAnnounces)
{
    Logger& logger = Logger::instance();
    logger.openLogFile("input_errors.log", false);
    logger.channel(1) << "reading input" << std::endl;
    // Level 2 is needed for the "running" message below, which the file takes (2 >= 2) and the
    // screen, still at 1, does not.
    logger.setFileLevel(2);
    CaptureStdout();
    logger.openLogFile("x.sim.log", true);
    EXPECT_EQ(GetCapturedStdout(), "File open for log x.sim.log\n");
    EXPECT_FALSE(fileExists("input_errors.log"));
    logger.channel(2) << "running" << std::endl;
    EXPECT_EQ(readFile("x.sim.log"), "reading input\nFile open for log x.sim.log\nrunning\n");
    EXPECT_EQ(logger.channel(0).path(), "x.sim.log");
}

TEST_F(LoggerTest, KeepReplacesAnExistingTargetFile)
{
    writeFile("target.log", "stale content\n");
    Logger& logger = Logger::instance();
    logger.openLogFile("first.log", false);
    logger.channel(1) << "kept" << std::endl;
    // At -1 even level 0 stays off the screen. The announcement still goes to the file, as the
    // expected text shows.
    logger.setScreenLevel(-1);
    logger.openLogFile("target.log", true);
    EXPECT_EQ(readFile("target.log"), "kept\nFile open for log target.log\n");
}

// When the file level is 0, a keep-opening has nothing to carry on: the current log is removed, no
// new one is created and the announcement is dropped as well.
TEST_F(LoggerTest, KeepWithFileLevelZeroDeletesCurrentLog)
{
    Logger& logger = Logger::instance();
    logger.openLogFile("input_errors.log", false);
    logger.channel(1) << "something" << std::endl;
    logger.setFileLevel(0);
    CaptureStdout();
    logger.openLogFile("run.sim.log", true);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_FALSE(fileExists("input_errors.log"));
    EXPECT_FALSE(fileExists("run.sim.log"));
    EXPECT_FALSE(logger.channel(0).isOpen());
}

TEST_F(LoggerTest, WithoutKeepEmptiesAndDoesNotAnnounce)
{
    writeFile("old.log", "old content\n");
    Logger& logger = Logger::instance();
    // Level 0 is included on purpose. Opening without keep creates and opens the file even then,
    // unlike the keep case, which leaves no file open.
    for (int fileLevel : {0, 1, 3}) {
        logger.setFileLevel(fileLevel);
        CaptureStdout();
        logger.openLogFile("old.log", false);
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_TRUE(logger.channel(0).isOpen());
        EXPECT_EQ(readFile("old.log"), "");
        // Refills the file from outside the logger so that the next round has something to empty.
        // In the rounds for 1 and 3 the name is also that of the log already open.
        writeFile("old.log", "old content\n");
    }
}

TEST_F(LoggerTest, KeepReopeningTheOpenFileKeepsItsContent)
{
    Logger& logger = Logger::instance();
    logger.setScreenLevel(-1);
    logger.openLogFile("same.log", false);
    logger.channel(1) << "first" << std::endl;
    // Old and new log are one file here. Clearing the target before the move, as is done for a
    // stale target, would destroy "first".
    logger.openLogFile("same.log", true);
    logger.channel(1) << "second" << std::endl;
    EXPECT_EQ(readFile("same.log"), "first\nFile open for log same.log\nsecond\n");

    // The same file under another spelling.
    logger.openLogFile("./same.log", true);
    EXPECT_EQ(readFile("same.log"), "first\nFile open for log same.log\nsecond\nFile open for log ./same.log\n");

    // Closed (not deleted) and keep-opened again: still continues.
    logger.closeAll(true);
    // The earlier text survives a full close: the third announcement is added behind it instead of
    // starting an empty file.
    logger.openLogFile("./same.log", true);
    logger.channel(1) << "third" << std::endl;
    EXPECT_EQ(readFile("same.log"),
              "first\nFile open for log same.log\nsecond\nFile open for log ./same.log\n"
              "File open for log ./same.log\nthird\n");
}

TEST_F(LoggerTest, MainLogThatCannotBeOpened)
{
    Logger& logger = Logger::instance();
    CaptureStdout();
    // The failed opening is reported on stdout and leaves the channel without a file, but the
    // screen keeps working and a later opening succeeds.
    logger.openLogFile("no_such_dir/x.log", false);
    logger.channel(1) << "still shown" << std::endl;
    EXPECT_EQ(GetCapturedStdout(), "could not open log file 'no_such_dir/x.log' for output\nstill shown\n");
    EXPECT_FALSE(logger.channel(0).isOpen());
    logger.openLogFile("ok.log", false);
    EXPECT_TRUE(logger.channel(0).isOpen());
    logger.channel(1) << "to file" << std::endl;
    EXPECT_EQ(readFile("ok.log"), "to file\n");
}

TEST_F(LoggerTest, CloseWithDeletionAndWritesAfterClose)
{
    Logger& logger = Logger::instance();
    logger.openLogFile("gone.log", false);
    logger.channel(1) << "a" << std::endl;
    // With false the file stays on disk. The next message no longer reaches it, so its content
    // remains "a".
    logger.channel(0).close(false);
    logger.channel(1) << "lost" << std::endl;
    EXPECT_EQ(readFile("gone.log"), "a\n");
    logger.channel(0).close(true); // deletes also when no longer open
    EXPECT_FALSE(fileExists("gone.log"));
}

TEST_F(LoggerTest, LogOperationsNeverDeleteADirectory)
{
    // A directory standing where a log file is expected is not a log file:
    // moving or deleting the log must leave it alone.
    Logger& logger = Logger::instance();
    // The directory must exist before the keep-opening below, which would otherwise simply move
    // first.log to that name.
    std::filesystem::create_directory("dir.log");
    logger.openLogFile("first.log", false);
    logger.channel(1) << "a" << std::endl;
    CaptureStdout();
    logger.openLogFile("dir.log", true);
    // Ends the capture and drops the text, because the wording printed in this case is not part of
    // the check.
    GetCapturedStdout();
    EXPECT_TRUE(std::filesystem::is_directory("dir.log"));
    logger.channel(0).close(true);
    EXPECT_TRUE(std::filesystem::is_directory("dir.log"));
}

TEST_F(LoggerTest, LongPathsAreNotTruncated)
{
    // Nested directories give a relative path of well over 2048 characters.
    std::string dir = ".";
    // Each part is a slash and 200 equal letters, short enough for the usual 255-character limit
    // on one name. One dot plus 11 * 201 gives 2212 characters, and "/moved.sim.log" brings the
    // path to 2226.
    for (int i = 0; i < 11; ++i) dir += "/" + std::string(200, static_cast<char>('a' + i));
    std::filesystem::create_directories(dir);
    const std::string longPath = dir + "/moved.sim.log";
    // Stops the test if the path is too short, since the checks after it would then prove nothing
    // about long names.
    ASSERT_GT(longPath.size(), 2048u);

    Logger& logger = Logger::instance();
    logger.setScreenLevel(-1);
    logger.openLogFile("short.log", false);
    logger.channel(1) << "content" << std::endl;
    logger.openLogFile(longPath, true);
    EXPECT_TRUE(logger.channel(0).isOpen());
    EXPECT_EQ(logger.channel(0).path(), longPath);
    EXPECT_EQ(readFile(longPath), "content\nFile open for log " + longPath + "\n");
    EXPECT_FALSE(fileExists("short.log"));

    // Move back under a short name: the long path is renamed in full.
    logger.openLogFile("back.log", true);
    EXPECT_FALSE(fileExists(longPath));
    // Only the first 8 characters, "content" and its newline, are compared; the announcements of
    // both moves follow them.
    EXPECT_EQ(readFile("back.log").substr(0, 8), "content\n");

    const std::string extraPath = dir + "/extra.txt";
    EXPECT_EQ(logger.openExtraFile(extraPath), 0);
    // The second call has to recognise the full name and return index 0 again instead of adding an
    // entry.
    EXPECT_EQ(logger.openExtraFile(extraPath), 0);
    EXPECT_TRUE(fileExists(extraPath));
}

TEST_F(LoggerTest, ExtraFilesByName)
{
    Logger& logger = Logger::instance();
    // An index without an open file yields a null pointer, so callers have to test the pointer
    // before they write.
    EXPECT_EQ(logger.extraStream(0), nullptr);
    const int a = logger.openExtraFile("a.txt");
    EXPECT_EQ(a, 0);
    ASSERT_NE(logger.extraStream(a), nullptr);
    *logger.extraStream(a) << "alpha\n" << std::flush;
    // Files are looked up by name: a second request returns the existing index and leaves the
    // stream as it is.
    EXPECT_EQ(logger.openExtraFile("a.txt"), 0);
    EXPECT_EQ(readFile("a.txt"), "alpha\n"); // not reopened or emptied
    EXPECT_EQ(logger.openExtraFile("b.txt"), 1);
    *logger.extraStream(1) << "beta\n" << std::flush;
    EXPECT_EQ(logger.extraStream(2), nullptr);
    EXPECT_EQ(logger.extraStream(-1), nullptr);

    // Extra writes are not levelled.
    logger.setFileLevel(0);
    logger.setScreenLevel(0);
    *logger.extraStream(0) << "gamma\n";

    // A main log is opened so that closeAll(false) can be seen to spare it.
    logger.openLogFile("main.log", false);
    logger.closeAll(false);
    // "gamma" was written without a flush; it is on disk now because closing the stream wrote it
    // out.
    EXPECT_EQ(readFile("a.txt"), "alpha\ngamma\n");
    EXPECT_EQ(logger.extraStream(0), nullptr);
    EXPECT_TRUE(logger.channel(0).isOpen());

    // After closeAll the same name is opened afresh at index 0.
    EXPECT_EQ(logger.openExtraFile("b.txt"), 0);
    // The file held "beta" before. Once closed it is no longer known by name, so this opening
    // empties it.
    EXPECT_EQ(readFile("b.txt"), "");

    // With true the main log is closed too, but unlike close(true) on the channel this leaves the
    // file on disk.
    logger.closeAll(true);
    EXPECT_FALSE(logger.channel(0).isOpen());
    EXPECT_TRUE(fileExists("main.log"));
}

TEST_F(LoggerTest, ExtraFileThatCannotBeOpened)
{
    Logger& logger = Logger::instance();
    CaptureStdout();
    // Failure is signalled by -1, which extraStream answers with a null pointer. No index is used
    // up: the retry after creating the directory gets 0.
    EXPECT_EQ(logger.openExtraFile("missing_dir/e.txt"), -1);
    EXPECT_EQ(GetCapturedStdout(), "could not open file missing_dir/e.txt for logging\n");
    std::filesystem::create_directory("missing_dir");
    EXPECT_EQ(logger.openExtraFile("missing_dir/e.txt"), 0); // nothing was remembered
}

// Only one pair is saved. After (1,1), pushing (2,0) saves (1,1), and pushing (3,1) replaces that
// with (2,0). Both following pops therefore give (2,0), and (1,1) cannot be reached again. Nested
// pushes do not unwind.
TEST_F(LoggerTest, PushAndPopLevelPair)
{
    Logger& logger = Logger::instance();
    struct Step {
        // For a pop the file and screen fields are ignored; the table fills them with 0.
        char op; // 'u' push, 'o' pop
        int file, screen;
        int expectFile, expectScreen;
    };
    const Step steps[] = {
        {'u', 3, 3, 3, 3}, {'o', 0, 0, 1, 1},                    // push then pop restores
        {'u', 2, 0, 2, 0}, {'u', 3, 1, 3, 1}, {'o', 0, 0, 2, 0}, // second push overwrote the saved pair
        {'o', 0, 0, 2, 0},                                       // one level only
    };
    EXPECT_EQ(logger.getMessageFileLevel(), 1);
    EXPECT_EQ(logger.getMessageScreenLevel(), 1);
    for (const Step& s : steps) {
        if (s.op == 'u') logger.pushLevelPair(s.file, s.screen);
        else logger.popLevelPair();
        EXPECT_EQ(logger.getMessageFileLevel(), s.expectFile);
        EXPECT_EQ(logger.getMessageScreenLevel(), s.expectScreen);
    }
}

// Data of a pretend simulator input for the naming tests.
std::string testPrefix;
// Globals, because the accessors are plain functions without any object to hold state. A test that
// sets one has to reset it, or later tests would see the value.
std::string testDirectory;
// -1 means no dump is wanted and 0 asks for one. After the opening it holds the index of the extra
// file, which can itself be 0.
int testJacobianIndex = -1;
const std::string& testPrefixFn() { return testPrefix; }
const std::string& testDirectoryFn() { return testDirectory; }
// Returns a non-const reference so that the logger can write the index of the opened file back
// into the variable.
int& testJacobianIndexFn() { return testJacobianIndex; }

// Without setDataAccess the logger answers with empty strings and -1, so naming and the Jacobian
// call work and open nothing.
TEST_F(LoggerTest, DefaultsWorkWithoutInputData)
{
    Logger& logger = Logger::instance();
    EXPECT_EQ(logger.dataAccess().outputPrefix(), "");
    EXPECT_EQ(logger.dataAccess().logDirectory(), "");
    EXPECT_EQ(logger.dataAccess().debugJacobianIndex(), -1);
    logger.setLogName();
    EXPECT_EQ(logger.name(), logger.referenceName());
    logger.openJacobianDebugFile();
    EXPECT_EQ(logger.extraStream(0), nullptr);
    EXPECT_EQ(logger.dataAccess().debugJacobianIndex(), -1);
}

TEST_F(LoggerTest, NameFromReferenceAndPrefix)
{
    Logger& logger = Logger::instance();
    logger.setDataAccess({&testPrefixFn, &testDirectoryFn, &testJacobianIndexFn});
    testPrefix = "";
    logger.setLogName();
    EXPECT_EQ(logger.name(), logger.referenceName()); // unnamed: partition caches not written

    testPrefix = "CASE1";
    logger.setLogName();
    EXPECT_EQ(logger.name(), "CASE1");
    // referenceName() gives write access to the stored text. setLogName has to be called again
    // before name() follows: "ref_" and "CASE1" are joined to "ref_CASE1".
    logger.referenceName() = "ref_";
    logger.setLogName();
    EXPECT_EQ(logger.name(), "ref_CASE1");
    EXPECT_NE(logger.name(), logger.referenceName());
    EXPECT_FALSE(fileExists("CASE1")); // naming opens nothing
}

TEST_F(LoggerTest, LogDirectoryPrefixesMainLogPath)
{
    Logger& logger = Logger::instance();
    logger.setDataAccess({&testPrefixFn, &testDirectoryFn, &testJacobianIndexFn});
    std::filesystem::create_directory("logs");
    // The trailing slash belongs to the value: directory and file name are simply joined, as the
    // announced path shows.
    testDirectory = "logs/";
    logger.openLogFile("in.log", false);
    logger.channel(1) << "x" << std::endl;
    CaptureStdout();
    logger.openLogFile("run.sim.log", true);
    EXPECT_EQ(GetCapturedStdout(), "File open for log logs/run.sim.log\n");
    EXPECT_EQ(readFile("logs/run.sim.log"), "x\nFile open for log logs/run.sim.log\n");
    testDirectory.clear();
}

TEST_F(LoggerTest, JacobianDebugFileOpenedOnceWhenRequested)
{
    Logger& logger = Logger::instance();
    logger.setDataAccess({&testPrefixFn, &testDirectoryFn, &testJacobianIndexFn});
    testPrefix = "CASE2";
    logger.setLogName();

    testJacobianIndex = -1;
    logger.openJacobianDebugFile();
    EXPECT_EQ(testJacobianIndex, -1);
    EXPECT_FALSE(fileExists("CASE2.jacobian_debug.txt"));

    // Takes index 0, so the dump file must land on 1. This shows that the stored index is the real
    // one and not a constant.
    EXPECT_EQ(logger.openExtraFile("other.txt"), 0);
    testJacobianIndex = 0;
    logger.openJacobianDebugFile();
    EXPECT_EQ(testJacobianIndex, 1);
    EXPECT_TRUE(fileExists("CASE2.jacobian_debug.txt"));
    *logger.extraStream(testJacobianIndex) << "J\n" << std::flush;
    logger.openJacobianDebugFile(); // index 1 now: nothing happens
    EXPECT_EQ(testJacobianIndex, 1);
    EXPECT_EQ(readFile("CASE2.jacobian_debug.txt"), "J\n");

    // A long name (beyond any fixed buffer) in a nested directory.
    std::string dir = ".";
    // The directory has 1 + 6 * 201 = 1207 characters. With a slash and 200 times 'z' the prefix
    // reaches 1408, to which the file suffix is added.
    for (int i = 0; i < 6; ++i) dir += "/" + std::string(200, static_cast<char>('k' + i));
    std::filesystem::create_directories(dir);
    testPrefix = dir + "/" + std::string(200, 'z');
    logger.setLogName();
    // Frees the indices, so the dump file opened next gets 0. The index is then set to 0 to ask
    // for it again.
    logger.closeAll(false);
    testJacobianIndex = 0;
    logger.openJacobianDebugFile();
    EXPECT_EQ(testJacobianIndex, 0);
    EXPECT_TRUE(fileExists(testPrefix + ".jacobian_debug.txt"));

    testJacobianIndex = -1;
    testPrefix.clear();
}

// Every simulation closes the extra files before it looks the dump file up
// again; files opened in between may take the index stored by the previous
// simulation.  The dump then still goes to its own file, never into another.
TEST_F(LoggerTest, JacobianDebugFileFoundAgainAfterTheExtraFilesWereClosed)
{
    Logger& logger = Logger::instance();
    logger.setDataAccess({&testPrefixFn, &testDirectoryFn, &testJacobianIndexFn});
    testPrefix = "CASE3";
    logger.setLogName();

    // First simulation: a well report first, then the dump file.
    ASSERT_EQ(logger.openExtraFile("CASE3.sim.P1.txt"), 0);
    testJacobianIndex = 0;
    logger.openJacobianDebugFile();
    ASSERT_EQ(testJacobianIndex, 1);
    *logger.extraStream(testJacobianIndex) << "first run\n" << std::flush;

    // Next simulation: extra files closed, two well reports take indices 0
    // and 1 before the dump file is looked up.
    logger.closeAll(false);
    ASSERT_EQ(logger.openExtraFile("CASE3.sim.P1.txt"), 0);
    ASSERT_EQ(logger.openExtraFile("CASE3.sim.P2.txt"), 1);
    // The stored index is still 1, which now belongs to the report for P2. Looking the dump up by
    // name instead gives a new entry, 2.
    logger.openJacobianDebugFile();
    EXPECT_EQ(testJacobianIndex, 2);
    *logger.extraStream(testJacobianIndex) << "second run\n" << std::flush;
    // "first run" is gone because the file was closed in between and opened afresh.
    EXPECT_EQ(readFile("CASE3.jacobian_debug.txt"), "second run\n");
    EXPECT_EQ(readFile("CASE3.sim.P2.txt"), "");

    // Looked up again while open: same file, content kept.
    logger.openJacobianDebugFile();
    EXPECT_EQ(testJacobianIndex, 2);
    EXPECT_EQ(readFile("CASE3.jacobian_debug.txt"), "second run\n");

    // Back to "no dump" and no prefix, since these globals outlive the test.
    testJacobianIndex = -1;
    testPrefix.clear();
}

} // namespace
