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

using EndRunHandler = void (*)(int exitCode);

// Installs `handler`; nullptr (the default) removes it.
void setEndRunHandler(EndRunHandler handler);
