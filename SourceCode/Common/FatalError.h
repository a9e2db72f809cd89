#pragma once
// The one way the program ends a run on bad input or a failed check.
//
// A fatal condition writes its message once, flushes and closes every log
// file and ends the process with the exit code that the condition calls
// for:
//   kExitInputError (1)     simulator input errors ("... Exit...\n"),
//                           unreadable files, internal failures of the
//                           optimisation layer;
//   kExitInternalError (-1) wrong option or model codes, internal
//                           inconsistencies, optimisation input errors
//                           (the shell sees 255);
//   kExitSuccess (0)        the few configuration errors that end cleanly.
// The message is written as given: callers keep their texts verbatim,
// including any trailing "Exit...\n".
//
// How to end a run:
//   fatalError(text, code)          a ready message, through the logger at
//                                   kErrorLevel (the screen whatever the
//                                   verbosity, and the main log when open,
//                                   whatever its level);
//   fatalError(code, part, ...)     the formatting form: the message is
//                                   composed from the parts on the logger's
//                                   channel, each inserted as by <<, so that
//                                   numbers take the channel's format;
//                                   fatalError(FatalRoute{file, screen},
//                                   code, part, ...) routes it by a level
//                                   pair instead of kErrorLevel;
//   fatalErrorOnStandardOutput / fatalErrorOnStandardError
//                                   the few messages that bypass the logger
//                                   and go to that stream directly;
//   failedCheck(text)               a broken internal invariant: the message,
//                                   then abort() (no exit code of its own).
// endRun(code) is the last step of all of them (the message written, the
// logs closed, the exit); only the clean end of a finished mode calls it
// directly.  Option words that are not allowed are refused through
// ChoiceRefusal.h.
//
// Nothing here throws; the functions never return.
//
// Threads: any of these may be called from inside a parallel region.  The
// first caller of the process writes its message and ends the process;
// every other thread that calls one meanwhile waits, without writing, until
// the process is gone, so a condition that all threads of a loop meet is
// reported once.  The formatting form claims the end before it composes
// its message, so its parts are never interleaved with another thread's.
// Inside an active parallel region the process ends without running the
// exit-time handlers and destructors (the other threads may still be using
// what they would free); the streams and log files are flushed first.

#include <sstream>
#include <string>

#include "Common/Logger.h"

enum ExitCode : int {
    kExitSuccess = 0,
    kExitInputError = 1,
    kExitInternalError = -1,
};

// Where the run was when a fatal condition met it, for the messages that do
// not say so themselves: the deck reader installs one for the time a
// keyword's handler runs, and every fatal message of that time is followed
// by a line "(<describe()>)" (the file, line and keyword).  A message that
// names its place itself removes the context first (clearFatalErrorContext).
class FatalErrorContext {
public:
    virtual std::string describe() const = 0;

protected:
    ~FatalErrorContext() = default;
};

// Installs `context` (nullptr: none); main thread.
void setFatalErrorContext(const FatalErrorContext* context);
const FatalErrorContext* fatalErrorContext();
inline void clearFatalErrorContext() { setFatalErrorContext(nullptr); }

// Writes out what active captures of standard output caught
// (StandardOutputCapture.h), flushes the logger's channel, closes the main
// and extra log files and ends the process with `exitCode`.
[[noreturn]] void endRun(int exitCode);

// Writes `message` through the logger at `level`, then endRun(exitCode).
[[noreturn]] void fatalError(const std::string& message, int exitCode,
                             int level = kErrorLevel);

// Where a message of the formatting form goes: the file and screen
// thresholds of Logger::channel(fileThreshold, screenThreshold).
struct FatalRoute {
    int fileThreshold = kErrorLevel;
    int screenThreshold = kErrorLevel;
};

namespace fatal_error_detail {
// Claims the end of the run for the calling thread (or parks the thread for
// good when another one has claimed it), then routes the logger's channel.
LogChannel& claimedChannel(FatalRoute route);
// The line of the installed context (then removed), after a message that
// ended its line or not; empty without a context.
std::string contextLine(bool ended);
}  // namespace fatal_error_detail

// The formatting form: claims the end of the run, writes `parts` one after
// the other on the logger's channel routed by `route`, then endRun(exitCode).
template <class... Parts>
[[noreturn]] void fatalError(FatalRoute route, ExitCode exitCode, const Parts&... parts)
{
    LogChannel& out = fatal_error_detail::claimedChannel(route);
    std::ostringstream text;
    ((void)(text << parts), ...);
    // The parts go out through the channel so that numbers take its format.
    ((void)(out << parts), ...);
    const std::string written = text.str();
    out << fatal_error_detail::contextLine(!written.empty() && written.back() == '\n');
    endRun(exitCode);
}

// The formatting form at kErrorLevel.
template <class... Parts>
[[noreturn]] void fatalError(ExitCode exitCode, const Parts&... parts)
{
    fatalError(FatalRoute{}, exitCode, parts...);
}

// Writes `message` to standard output itself (not through the logger, so
// whatever the verbosity and never to the log file), then endRun(exitCode).
[[noreturn]] void fatalErrorOnStandardOutput(const std::string& message, int exitCode);

// Flushes standard output, writes `message` to standard error, then
// endRun(exitCode).
// Takes a plain string: it also reports failed allocations, and forms no
// string of its own.
[[noreturn]] void fatalErrorOnStandardError(const char* message, int exitCode);

// Writes `message` through the logger at kErrorLevel, flushes and closes the
// log files and aborts the process: an internal invariant does not hold.
[[noreturn]] void failedCheck(const std::string& message);
