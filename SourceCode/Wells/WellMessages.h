#pragma once
// Log lines of one well that may be written from inside a parallel loop.
//
// The process logger routes one message at a time and takes no lock, so
// lines written by several threads at once could mix.  A well composes each
// message in its own buffer: outside a parallel region the message goes to
// the logger as soon as it ends; inside one it is kept, and the well
// manager writes the kept messages of all wells, well after well, once the
// loop has ended (flush).  The order of the lines therefore does not depend
// on the number of threads.
//
// A message is composed on a string stream that starts with the float
// format of standard output (which the logger's channel keeps in step with
// its file), so numbers look as they would when written to the channel.
//
// Owned by its well; used by the one thread that handles the well.

#include <ios>
#include <sstream>
#include <string>
#include <vector>

class WellMessages {
public:
    // Starts a message for logger level `level` and returns its stream.
    std::ostringstream& begin(int level);
    // Ends the message: written now outside a parallel region, kept inside
    // one.  With `leaveFixed6` the channel's float format becomes fixed with
    // precision 6 after the message (as after a control-switch line).
    void end(bool leaveFixed6 = false);
    // Writes every kept message to the logger in order and forgets them.
    void flush();
    bool empty() const { return texts_.empty(); }
    // Whether the logger would write a message of `level` anywhere (lets a
    // frequent message skip its composition).
    static bool wanted(int level);

private:
    struct Pending {
        int level;
        bool leaveFixed6;
    };
    void write(int level, const std::string& text, bool leaveFixed6);

    std::ostringstream current_;
    int currentLevel_ = 0;
    std::vector<Pending> pending_;
    std::vector<std::string> texts_;
};
