/*
 * Guards that end the run on bad input: one checks a per-cell array's length before reading it,
 * the other checks phase indices against the phase count.
 */
#include "Fluids/FluidInputError.h"

#include "Common/FatalError.h"

double initialCellValue(const std::vector<double>& array, std::size_t index, const char* arrayName, int cell)
{
    // An index equal to the size is already outside, so an empty array fails even at index 0.
    if (index >= array.size()) {
        fatalError(std::string("Initial state of cell ") + std::to_string(cell) + ": the " + arrayName +
                       " array holds no value for it; give " + arrayName + " for every cell. Exit...\n",
                   kExitInputError);
    }
    return array[index];
}

void requirePhases(std::initializer_list<int> phaseIndices, int np, const char* model, const char* phases)
{
    for (int p : phaseIndices) {
        if (p < 0 || p >= np)
            fatalError(
                std::string("The ") + model + " fluid needs the " + phases + " phases of the MODEL keyword. Exit...\n",
                kExitInputError);
    }
}
