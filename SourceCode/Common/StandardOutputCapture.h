#pragma once
// Standard output (std::cout) caught into a string for a while.
//
// Code that writes straight to standard output (the transposed-system
// library) is run inside a capture, and the caller files the text where it
// belongs, usually the log.  Captures nest: a capture made inside another
// catches the output until it is finished, then the outer one catches again.
//
// A run that ends (endRun, FatalError.h) while a capture is active does not
// lose what was caught: the text of every active capture, innermost last,
// goes to standard output as if nothing had been caught, before the logs
// are closed.  The message of the fatal condition itself is usually the
// last line of it (messages through the logger reach the log file as
// always; only their screen copy was caught).
//
// Main thread only; a capture is not copied or moved.

#include <sstream>
#include <streambuf>
#include <string>

class StandardOutputCapture {
public:
    // std::cout writes into this capture from now on.
    StandardOutputCapture();
    // Restores std::cout when finish has not; the text is dropped.
    ~StandardOutputCapture();
    StandardOutputCapture(const StandardOutputCapture&) = delete;
    StandardOutputCapture& operator=(const StandardOutputCapture&) = delete;

    // Restores std::cout to what it wrote into before and returns the text
    // caught; later calls return an empty text.
    std::string finish();

private:
    std::ostringstream text_;
    std::streambuf* previous_ = nullptr;
    StandardOutputCapture* outer_ = nullptr;
    bool active_ = true;
};

// Finishes every active capture, innermost first, and writes their texts,
// outermost first, to the restored standard output.  Called by endRun
// before the logs close; does nothing without an active capture.
void writeActiveCapturesBeforeEnd();
