#pragma once
// The one way the program ends a run on bad input or a failed check.
//
// A fatal condition writes its message once through the logger, at the
// message's level (errors at kErrorLevel reach the screen whatever the
// verbosity and the main log when one is open), flushes and closes every
// log file and ends the process with the exit code that the condition calls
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
// Nothing here throws; the functions never return.

#include <string>

// Verbosity levels of the logger's channels (the VERBOSE words SILENT,
// BRIEF, ALL, DEBUG).  Level 0 carries errors, warnings and announcements.
enum LogLevel : int {
    kErrorLevel = 0,
    kBriefLevel = 1,
    kAllLevel = 2,
    kDebugLevel = 3,
};

enum ExitCode : int {
    kExitSuccess = 0,
    kExitInputError = 1,
    kExitInternalError = -1,
};

// Flushes the logger's channel, closes the main and extra log files and
// ends the process with `exitCode`.
[[noreturn]] void endRun(int exitCode);

// Writes `message` through the logger at `level`, then endRun(exitCode).
[[noreturn]] void fatalError(const std::string& message, int exitCode,
                             int level = kErrorLevel);
