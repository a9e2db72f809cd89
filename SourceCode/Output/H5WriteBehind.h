#pragma once
// The results file's writer thread.  The HDF5 writes of a record - the
// datasets extended, the slices written, the file flushed - run there while
// the simulation goes on with its next step; the main thread only gathers
// the record's values (H5WriteSession with finishBehind, H5Handle.h).
//
// The HDF5 library need not be built for threads (the program does not ask
// for its thread-safe build): one thread at a time calls it.  Work is
// handed over only while the main thread keeps no object of the
// library open, and every later use of the library on the main thread
// starts with h5Initialize (H5Handle.h), which first waits for the handed
// work and then closes the file the writer thread kept open.  So the two
// threads never call the library at the same time, and whatever the main
// thread reads from a file has been written and closed before.
//
// A fatal condition of the handed work (a write that fails on a full disk)
// does not end the run on the writer thread, where the main thread may be
// writing the logs meanwhile: its message goes to the main thread, which
// ends the run with it at its next use of the library or at
// finishHandedWrites.  A run that ends for another reason first waits for
// the handed work (the end-of-run wait of Common/EndRunHandler.h), so no
// record is left half written, and then closes what the writer thread keeps
// open between records (setWriterEndOfRun), unless that work failed.
//
// At most one piece of work is out at a time: handing the next one waits for
// the one before.  The thread starts with the first hand-over and lives to
// the end of the process, idle between records.

#include <functional>

// Runs `work` on the writer thread, after the work handed before it has
// finished; returns at once.  The caller keeps no object of the HDF5
// library open.
void handToWriterThread(std::function<void()> work);

// Waits until the handed work has finished; a fatal condition of that work
// ends the run here, with its message and exit code.  Returns at once when
// nothing is out, and on the writer thread itself.
void finishHandedWrites();

// True on the writer thread.
bool onWriterThread();

// What ends with the run on the writer's behalf: the end-of-run wait calls
// `finish` (on the thread that ends the run) once the handed work has
// finished, unless that work met a fatal condition (the library is then in
// no state to be called).  Set by the owner of what the writer thread keeps
// open between records (H5Handle.cpp: the results file); nullptr removes it.
void setWriterEndOfRun(void (*finish)());
