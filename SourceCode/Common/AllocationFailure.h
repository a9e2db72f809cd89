#pragma once
// A failed allocation while the input is read and the run is set up ends the
// run with a message that says what the user can change, instead of an
// uncaught std::bad_alloc (abort, no message).
//
// AllocationFailureScope installs a std::new_handler for its lifetime; when
// operator new cannot allocate, the handler writes the current message to
// standard error and ends the run with exit code 1 through the shared error
// path (fatalErrorOnStandardError).  The message is formed beforehand and
// kept in a fixed buffer, so that reporting needs no memory: the reader of
// DIMENS sets one that names the grid and its cell count.
//
// Process-wide; the scope is created on the main thread (the handler runs on
// whichever thread fails).  Allocations of the C library and nothrow `new`
// are not covered: their callers check the result themselves.

#include <new>
#include <string>

// The message of a failure while no grid has been read.
inline constexpr const char* kAllocationFailureMessage =
    "ERROR! Not enough memory to read the input and set up the run. Exit...\n";

// Replaces the message (cut to 511 characters).
void setAllocationFailureMessage(const std::string& message);
// The message in force.
const char* allocationFailureMessage();

class AllocationFailureScope {
public:
    // Installs the handler with kAllocationFailureMessage.
    AllocationFailureScope();
    // Restores the handler that was installed before.
    ~AllocationFailureScope();
    AllocationFailureScope(const AllocationFailureScope&) = delete;
    AllocationFailureScope& operator=(const AllocationFailureScope&) = delete;

private:
    std::new_handler previous_;
};
