#pragma once
// Support of the fuzz targets: one input per call, in one long process.
//
// The program ends on bad input through the shared error path (endRun) with
// a documented exit code: 1 for input errors, -1 for wrong option words and
// internal refusals, 0 for the few clean ends.  A fuzz target runs its
// reader inside runInput, which installs an end-of-run handler that turns
// such an end into an exception caught here, so that the next input can be
// tried; the process state is then reset as between two tests.  What is
// left to find: crashes, sanitizer reports, hangs, runaway memory and exit
// codes other than the documented ones (these abort).
//
// The replay driver (FuzzReplayMain.cpp, every build that is not a fuzz
// build) sets keepProgramExit: the handler is not installed and the reader
// ends the process exactly as the program would, so ctest can check the
// exit code and the message of every regression input.
//
// Scratch files live in one directory per process (scratchDirectory).
// Single-threaded driver; the readers may use OpenMP inside.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace trux_fuzz {

// Set by the replay driver: end runs end the process.
extern bool keepProgramExit;

// Thrown by a target to drop an input that lies outside what it exercises
// (e.g. a grid too large to set up quickly); counts as a normal return.
struct SkipInput {};

// Runs `body`; an end of run with a documented exit code, or SkipInput,
// returns normally.  Resets the process-wide state afterwards.
void runInput(const std::function<void()>& body);

// A directory private to this process (created on first use), with a
// trailing '/'.
const std::string& scratchDirectory();

// Writes `data` to scratchDirectory() + name and returns the path.
std::string writeScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size);

// True when the text names a device or process file ("/dev/", "/proc/",
// "/sys/"): a keyword file may name any file, and reading those never ends
// or depends on the machine.
bool namesSystemFiles(std::string_view text);

}  // namespace trux_fuzz
