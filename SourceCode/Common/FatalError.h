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
//                                   verbosity, and the main log when open);
//   channel(...) << ...; endRun(code)
//                                   a message composed on the logger's
//                                   channel (numbers in the channel's format,
//                                   or routed by a level pair), then the end;
//   fatalErrorOnStandardOutput / fatalErrorOnStandardError
//                                   the few messages that bypass the logger
//                                   and go to that stream directly;
//   failedCheck(text)               a broken internal invariant: the message,
//                                   then abort() (no exit code of its own).
// Option words that are not allowed are refused through ChoiceRefusal.h.
//
// Nothing here throws; the functions never return.
//
// Threads: any of these may be called from inside a parallel region.  The
// first caller of the process writes its message and ends the process;
// every other thread that calls one meanwhile waits, without writing, until
// the process is gone, so a condition that all threads of a loop meet is
// reported once.  Inside an active parallel region the process ends without
// running the exit-time handlers and destructors (the other threads may still
// be using what they would free); the streams and log files are flushed
// first.  A message composed on the channel before endRun is written before
// the claim: that form is for code outside parallel regions (the deck and
// option readers).

#include <string>

#include "Common/Logger.h"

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
