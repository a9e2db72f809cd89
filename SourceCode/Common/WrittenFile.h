#pragma once
// Checks of the files the program writes.  A write or a close that failed
// (a full disk, a file-size limit) ends the run with a message that names the
// file, before anything can claim that the output is complete:
//   "ERROR! Could not write file '<file>' (<reason>). Exit...\n"
// with exit code kExitInputError; the reason is the system's, given only
// when the failing flush or close reported one.  A stream that failed
// earlier (its writes were lost then) gives the message without a reason.
//
// Main thread (the message goes through the logger).

#include <fstream>
#include <ostream>
#include <string>

// Flushes `out`; ends the run when a write to it failed.
void checkWrittenFile(std::ostream& out, const std::string& fileName);

// Closes `out`; ends the run when a write to it or the close failed.
void closeWrittenFile(std::ofstream& out, const std::string& fileName);

// Closes `out`; when a write to it or the close failed, removes the file and
// returns false: an empty or cut-off file (a full disk) must not be left to
// pass for a written one.  The caller writes its own message.
bool closeOrRemoveWrittenFile(std::ofstream& out, const std::string& fileName);

// True when `fileName` can be opened for writing.  The check leaves no
// trace: an existing file is opened for appending and left as it was, a
// file that did not exist is created and removed again.  For files written
// late in a run, so that a wrong path shows before the run, not after it.
bool canCreateFile(const std::string& fileName);

// Ends the run when a file of the logger (main log, report files) lost
// writes (Logger::unwrittenFiles), naming the first; called before a run
// says that it finished.
void checkLogFilesWritten();

// The message for `fileName` with the reason `systemError` (errno; 0 for
// none), as the two checks above write it.
std::string unwrittenFileMessage(const std::string& fileName, int systemError);
