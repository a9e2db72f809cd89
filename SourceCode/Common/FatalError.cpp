#include "Common/FatalError.h"
#include "Common/EndRunHandler.h"

#include <omp.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <ostream>

#include "Common/Logger.h"
#include "Common/StandardOutputCapture.h"

namespace {

EndRunHandler endRunHandler = nullptr;
const FatalErrorContext* errorContext = nullptr;

// The context line that follows the message just written (once: the
// context is dropped, so that a later fatal condition does not repeat it).
// `ended`: whether the message ended its line.
std::string takeContextLine(bool ended)
{
    const FatalErrorContext* context = errorContext;
    errorContext = nullptr;
    if (context == nullptr) return std::string();
    const std::string place = context->describe();
    if (place.empty()) return place;
    return std::string(ended ? "" : "\n") + "(" + place + ")\n";
}

bool endsLine(const std::string& text) { return !text.empty() && text.back() == '\n'; }

// The end of the run is claimed once per process: the first thread that
// meets a fatal condition writes its message and ends the process; any other
// thread that meets one meanwhile (the same bad value seen by every thread of
// a parallel property loop) waits for the end without writing.
std::atomic<bool> endClaimed{false};
thread_local bool thisThreadEnds = false;

[[noreturn]] void waitForTheEnd()
{
    for (;;) ::pause();
}

// Lets the calling thread end the run, or parks it for good when another
// thread does.  The ending thread passes again (fatalError calls endRun).
void claimEndOfRun()
{
    if (thisThreadEnds) return;
    if (endClaimed.exchange(true, std::memory_order_acq_rel)) waitForTheEnd();
    thisThreadEnds = true;
}

// A handler leaves by an exception and the process goes on: the next fatal
// condition claims the end afresh.
void releaseEndOfRun()
{
    thisThreadEnds = false;
    endClaimed.store(false, std::memory_order_release);
}

// What a capture of standard output caught is written out first: the
// message that ends the run may be in it.
void flushAndCloseLogs()
{
    writeActiveCapturesBeforeEnd();
    Logger& logger = Logger::instance();
    logger.channel(kErrorLevel) << std::flush;
    logger.closeAll(true);
}

// Inside a parallel region the other threads of the team may still be
// working on the process's data: the exit-time handlers and destructors
// that std::exit runs would free it under them.  The streams are flushed
// and the process ends at once instead.
[[noreturn]] void exitProcess(int exitCode)
{
    if (omp_in_parallel()) {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    std::exit(exitCode);
}

}  // namespace

void setEndRunHandler(EndRunHandler handler) { endRunHandler = handler; }

void setFatalErrorContext(const FatalErrorContext* context) { errorContext = context; }
const FatalErrorContext* fatalErrorContext() { return errorContext; }

void endRun(int exitCode)
{
    claimEndOfRun();
    flushAndCloseLogs();
    if (endRunHandler) {
        releaseEndOfRun();
        endRunHandler(exitCode);
    }
    exitProcess(exitCode);
}

void fatalError(const std::string& message, int exitCode, int level)
{
    claimEndOfRun();
    Logger& logger = Logger::instance();
    LogChannel& out = level == kErrorLevel ? logger.endOfRunChannel() : logger.channel(level);
    out << message << takeContextLine(endsLine(message)) << std::flush;
    endRun(exitCode);
}

LogChannel& fatal_error_detail::claimedChannel(FatalRoute route)
{
    claimEndOfRun();
    Logger& logger = Logger::instance();
    if (route.fileThreshold == kErrorLevel && route.screenThreshold == kErrorLevel) return logger.endOfRunChannel();
    return logger.channel(route.fileThreshold, route.screenThreshold);
}

std::string fatal_error_detail::contextLine(bool ended) { return takeContextLine(ended); }

void fatalErrorOnStandardOutput(const std::string& message, int exitCode)
{
    claimEndOfRun();
    std::cout << message << takeContextLine(endsLine(message)) << std::flush;
    endRun(exitCode);
}

void fatalErrorOnStandardError(const char* message, int exitCode)
{
    claimEndOfRun();
    std::cout.flush();
    std::fputs(message, stderr);
    std::fflush(stderr);
    endRun(exitCode);
}

void failedCheck(const std::string& message)
{
    claimEndOfRun();
    Logger::instance().channel(kErrorLevel) << message << std::flush;
    flushAndCloseLogs();
    std::abort();
}
