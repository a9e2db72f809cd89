// Checks of written files: a write or close that fails ends the run with a
// message naming the file (a file linked to /dev/full stands for a full
// disk); the creation probe leaves no trace.

#include "Common/WrittenFile.h"

#include "CommonTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

using namespace trux_test;

namespace {

class WrittenFileTest : public TempDirTest {
protected:
    // "full.txt" refuses every write with "No space left on device".
    void SetUp() override
    {
        TempDirTest::SetUp();
        if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
        // A death test's child runs this again in the same directory.
        std::error_code ec;
        std::filesystem::create_symlink("/dev/full", "full.txt", ec);
    }
};

const std::string kFullDisk = "ERROR! Could not write file 'full.txt' (No space left on device). Exit...\n";

TEST_F(WrittenFileTest, AWriteThatFailsEndsTheRunNamingTheFile)
{
    // A stream whose write failed before the check has no reason to give.
    const std::string lostEarlier = "ERROR! Could not write file 'full.txt'. Exit...\n";
    const struct {
        const char* name;
        std::function<void()> write;
        std::string message;
    } cases[] = {
        {"close of a short text",
         [] {
             std::ofstream out("full.txt");
             out << "HISTORY\n";
             closeWrittenFile(out, "full.txt");
         },
         kFullDisk},
        {"flush of a stream that stays open",
         [] {
             std::ofstream out("full.txt");
             out << 1.5 << '\n';
             checkWrittenFile(out, "full.txt");
         },
         kFullDisk},
        {"binary block larger than the stream's buffer",
         [] {
             std::ofstream out("full.txt", std::ios::binary);
             const std::string block(1 << 20, 'x');
             out.write(block.data(), static_cast<std::streamsize>(block.size()));
             closeWrittenFile(out, "full.txt");
         },
         lostEarlier},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                stdoutToStderr();
                c.write();
                std::exit(0);
            },
            testing::ExitedWithCode(1), "^" + literal(c.message) + "$")
            << c.name;
    }
}

TEST_F(WrittenFileTest, AFileThatTookItsWritesPassesUnchanged)
{
    std::ofstream out("ok.txt");
    out << "a\n";
    checkWrittenFile(out, "ok.txt");
    out << "b\n";
    closeWrittenFile(out, "ok.txt");
    EXPECT_EQ(readFile("ok.txt"), "a\nb\n");
}

// A file that fails to be written is removed, not left empty or cut off; a
// written one stays.
TEST_F(WrittenFileTest, AFileThatFailedToBeWrittenIsRemoved)
{
    std::ofstream full("full.txt");
    full << "HISTORY\n";
    EXPECT_FALSE(closeOrRemoveWrittenFile(full, "full.txt"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("full.txt")));

    std::ofstream ok("ok.txt");
    ok << "HISTORY\n/";
    EXPECT_TRUE(closeOrRemoveWrittenFile(ok, "ok.txt"));
    EXPECT_EQ(readFile("ok.txt"), "HISTORY\n/");
}

// A log or report file that lost writes stops the run before it says that
// it finished.
TEST_F(WrittenFileTest, LogFilesThatLostWritesEndTheRun)
{
    Logger& logger = Logger::instance();
    const int report = logger.openExtraFile("report.txt");
    *logger.extraStream(report) << "well report\n";
    logger.closeAll(false);
    EXPECT_TRUE(logger.unwrittenFiles().empty());
    checkLogFilesWritten();

    logger.setScreenLevel(-1);
    const int full = logger.openExtraFile("full.txt");
    *logger.extraStream(full) << "well report\n";
    logger.openLogFile("full.log", false);
    logger.channel(kErrorLevel) << "log line\n";
    logger.closeAll(true);
    EXPECT_EQ(logger.unwrittenFiles(), std::vector<std::string>{"full.txt"});
    logger.setScreenLevel(kBriefLevel);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            checkLogFilesWritten();
            std::exit(0);
        },
        testing::ExitedWithCode(1), "^" + literal("ERROR! Could not write file 'full.txt'. Exit...\n") + "$");
}

// The main log is noted as well (also when it is moved to another name).
TEST_F(WrittenFileTest, AMainLogThatLostWritesIsNoted)
{
    std::filesystem::create_symlink("/dev/full", "main.log");
    Logger& logger = Logger::instance();
    logger.setScreenLevel(-1);
    logger.openLogFile("main.log", false);
    logger.channel(kErrorLevel) << "line\n";
    logger.openLogFile("other.log", false);
    logger.closeAll(true);
    EXPECT_EQ(logger.unwrittenFiles(), std::vector<std::string>{"main.log"});
}

TEST_F(WrittenFileTest, CreationProbeLeavesNoTrace)
{
    std::filesystem::create_directory("dir");
    { std::ofstream("kept.txt") << "old history\n"; }
    const struct {
        const char* path;
        bool creatable;
    } cases[] = {
        {"new.txt", true}, {"dir/new.txt", true}, {"kept.txt", true}, {"nodir/HISTORY.TXT", false}, {"dir", false},
    };
    for (const auto& c : cases) EXPECT_EQ(canCreateFile(c.path), c.creatable) << c.path;
    EXPECT_FALSE(std::filesystem::exists("new.txt"));
    EXPECT_FALSE(std::filesystem::exists("dir/new.txt"));
    EXPECT_EQ(readFile("kept.txt"), "old history\n");
    EXPECT_TRUE(std::filesystem::is_directory("dir"));
}

} // namespace
