#pragma once
// Input errors found while a fluid is built or a cell is initialised.
//
// Fluids are built and cells initialised inside parallel regions, where every
// thread meets the same bad input at once; fatalError (Common/FatalError.h)
// lets the first thread write the message and end the run (exit code 1),
// the others wait.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

// Value of a per-cell input array at `index`; an array that does not reach
// the index (its keyword was not given) ends the run naming the array.
double initialCellValue(const std::vector<double>& array, std::size_t index, const char* arrayName, int cell);

// Ends the run (exit code 1) unless every listed phase index lies in
// [0, np): the phases the fluid model needs were not set up by MODEL.
void requirePhases(std::initializer_list<int> phaseIndices, int np, const char* model, const char* phases);
