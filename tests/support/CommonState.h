#pragma once
// Reset of the Common library's process-wide state (see ProcessState.h).

namespace trux_test {

// The logger as at start-up (as far as tests can tell): no files open,
// file and screen levels 1, message level pairs 1, general float format
// with precision 6 on both sinks, the data access and reference name it
// started with; std::cout and std::cerr with their default formats.
void resetLogger();

}  // namespace trux_test
