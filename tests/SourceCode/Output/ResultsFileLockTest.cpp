// One run per results file: the lock beside it, taken by two processes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Output/ResultsFileLock.h"
#include "OutputCapture.h"

namespace {

// A child process that claims `file` and then waits until it is killed;
// returns when the claim is made.
pid_t holdInChild(const std::string& file)
{
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        claimResultsFile(file);
        const char byte = 1;
        if (write(ready[1], &byte, 1) != 1) _exit(2);
        for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1) ADD_FAILURE() << "the child did not claim " << file;
    close(ready[0]);
    return child;
}

void endChild(pid_t child)
{
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
}

TEST(ResultsFileLockDeathTest, AFileAnotherProcessWritesIsRefused)
{
    // Forked at each statement, so that the holder is not forked again
    // inside the death tests' children.
    GTEST_FLAG_SET(death_test_style, "fast");
    // A folder of its own: the scratch folders of the test support are
    // removed by every process that ends, the death tests' children too.
    std::string folder = (std::filesystem::temp_directory_path() / "trux_lock_XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string file = folder + "/RUN.SIM.H5";
    const pid_t holder = holdInChild(file);
    ASSERT_GT(holder, 0);
    // The lock file names its holder.
    std::ifstream named(resultsLockFileName(file));
    long id = 0;
    named >> id;
    EXPECT_EQ(id, static_cast<long>(holder));
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            claimResultsFile(file);
        },
        testing::ExitedWithCode(1),
        "ERROR! Another run is writing the results file '" + trux_test::literal(file) +
            "' \\(it holds the lock file '" + trux_test::literal(file) +
            "\\.lock'\\): this run would overwrite its results and its log\\. .* Exit\\.\\.\\.\n");
    // Another name in the same folder is free.
    EXPECT_EXIT(
        {
            claimResultsFile(folder + "/OTHER.SIM.H5");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    // The holder ended without removing its lock file (killed): the lock
    // went with it, and the file can be claimed again.
    endChild(holder);
    EXPECT_TRUE(std::filesystem::exists(resultsLockFileName(file)));
    EXPECT_EXIT(
        {
            claimResultsFile(file);
            claimResultsFile(file);  // a second claim of the same process
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    // A clean end removed the lock file.
    EXPECT_FALSE(std::filesystem::exists(resultsLockFileName(file)));
    std::filesystem::remove_all(folder);
}

}  // namespace
