#pragma once
// Input errors found while a fluid is built or a cell is initialised.
//
// Fluids are built and cells initialised inside parallel regions, where every
// thread meets the same bad input at once; the first thread to get here
// writes the message and ends the run (exit code 1), the others wait.

#include <cstddef>
#include <string>
#include <vector>

// Writes `message` (which ends in "Exit...\n") at the error level and ends
// the run with the input-error exit code.
[[noreturn]] void refuseFluidInput(const std::string& message);

// Value of a per-cell input array at `index`; an array that does not reach
// the index (its keyword was not given) ends the run naming the array.
double initialCellValue(const std::vector<double>& array, std::size_t index, const char* arrayName, int cell);
