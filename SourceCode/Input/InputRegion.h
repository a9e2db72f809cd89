#pragma once
// One section of the simulator deck (the deck is cut into sections by its
// TSTEP keywords): everything that section said, in five plain value parts.

#include <vector>

#include "Input/ControlSettings.h"
#include "Input/FluidData.h"
#include "Input/GridData.h"
#include "Input/WellOptions.h"
#include "ovrix/AD.h"

// The ten per-cell arrays of a region and of the current data, one value per
// cell of the full grid; all empty until their keyword fills them.  The
// multipliers are AD scalars so that whatever derivatives they carry reach the
// transmissibilities and the perforation flows.
struct RegionArrays {
    // Cell sizes, metres.
    std::vector<double> DX;
    std::vector<double> DY;
    std::vector<double> DZ;
    // Permeabilities, millidarcy.
    std::vector<double> PERMX;
    std::vector<double> PERMY;
    std::vector<double> PERMZ;
    // Directional permeability multipliers.
    std::vector<ovrix::ADscalar> MULTX;
    std::vector<ovrix::ADscalar> MULTY;
    std::vector<ovrix::ADscalar> MULTZ;
    // Permeability multiplier of all three directions.
    std::vector<ovrix::ADscalar> MULTPERM;
};

struct InputRegion {
    GridData grid;
    RegionArrays arrays;
    FluidData fluid;
    WellOptions wellOptions;
    ControlSettings controls;
};

// Echoes a region's grid, fluid, well-option and control values through the
// logger (levels 1 and 2).
void printInputData(const InputRegion& region);
