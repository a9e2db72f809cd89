#pragma once
// A hook in the shared error path (FatalError.h) for a harness that must
// outlive a fatal condition: the fuzz targets feed one input after the other
// to the readers in one process.
//
// endRun closes the logs, then calls the installed handler with the exit
// code; the handler leaves by an exception of its own instead of returning
// (a handler that returns is followed by the normal end of the process).
// The claim on the end of the run (FatalError.h) is given up before the
// handler is called, so the next input may meet a fatal condition again.
// No handler is installed by the program or its tests, so there a fatal
// condition ends the process as FatalError.h describes.  failedCheck does
// not call the handler: a broken invariant always aborts.
//
// Main thread; set once before the harness reads its inputs.

#include <string>

using EndRunHandler = void (*)(int exitCode);

// Installs `handler`; nullptr (the default) removes it.
void setEndRunHandler(EndRunHandler handler);

// Work that another thread still does for the run's files and that must be
// finished before the process ends: the results file's writer thread
// (Output/H5WriteBehind.h) installs its wait here when it starts.  endRun
// calls it first, on the thread that ends the run, so a fatal condition
// during a write leaves no record half written.  The wait returns at once
// when nothing is pending and when it is called on the writer thread.
using EndOfRunWait = void (*)();
void setEndOfRunWait(EndOfRunWait wait);

// A thread that works for the main thread and must not end the run itself
// (the results file's writer thread: the main thread may be writing the
// logs meanwhile) installs a hand-over for itself.  A fatal condition met on
// that thread then passes its message and exit code to the hand-over, which
// never returns (it parks the thread), and the main thread ends the run
// with them.  Set once by the thread for itself, before its first work.
using FatalHandOver = void (*)(const std::string& message, int exitCode);
void setFatalHandOverForThisThread(FatalHandOver handOver);
