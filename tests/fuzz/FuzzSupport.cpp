/*
 * Runs one input at a time and gives it a file to read. A target saves its bytes with
 * writeScratchFile and passes its reader to runInput, where an end of run unwinds the reader as an
 * EndOfRun exception. The handler is process-wide, so runInput removes it again before resetting
 * the state for the next input.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "Common/FatalError.h"
#include "Common/EndRunHandler.h"
#include "ProcessState.h"

namespace trux_fuzz {

bool keepProgramExit = false;

namespace {

struct EndOfRun {
    int exitCode;
};

void throwEndOfRun(int exitCode)
{
    // Checked before the throw, so that the abort keeps the stack of the call that ended the run.
    if (exitCode != kExitInputError && exitCode != kExitInternalError && exitCode != kExitSuccess) {
        std::fprintf(stderr, "fuzz: the run ended with the undocumented exit code %d\n", exitCode);
        std::abort();
    }
    throw EndOfRun{exitCode};
}

}  // namespace

void runInput(const std::function<void()>& body)
{
    if (keepProgramExit) {
        try {
            body();
        } catch (const SkipInput&) {
        }
        return;
    }
    setEndRunHandler(&throwEndOfRun);
    try {
        body();
    } catch (const EndOfRun&) {
    } catch (const SkipInput&) {
    }
    setEndRunHandler(nullptr);
    trux_test::resetProcessState();
}

namespace {

// The scratch directory, removed when the process ends normally.
struct ScratchDirectory {
    std::string path;
    ScratchDirectory()
        : path((std::filesystem::temp_directory_path() / ("trux_fuzz." + std::to_string(getpid()))).string())
    {
        std::filesystem::create_directories(path);
        // Appended last, so that callers can add a bare file name.
        path += '/';
    }
    ~ScratchDirectory()
    {
        // With an error_code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

const std::string& scratchDirectory()
{
    static const ScratchDirectory dir;
    return dir.path;
}

std::string writeScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size)
{
    const std::string path = scratchDirectory() + name;
    // Truncation keeps the tail of a longer earlier input out of this one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

bool namesSystemFiles(std::string_view text)
{
    // Matches anywhere, even within a longer name: "/system" counts as "/sys".
    for (std::string_view dir : {"/dev", "/proc", "/sys"})
        if (text.find(dir) != std::string_view::npos) return true;
    return false;
}

}  // namespace trux_fuzz
