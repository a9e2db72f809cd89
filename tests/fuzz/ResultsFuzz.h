#pragma once
// Shared part of the HDF5 results-file targets: the run and the model that
// the seed files were written for, standing in for the simulator's.
//
// The seeds (corpus/results_file, corpus/well_states) are the results file
// that trux writes for seed_decks/history_2cells/OPT.txt (history making;
// written.H5) and the same file through h5repack (repacked.H5): black oil,
// natural variables, a 2 x 1 x 1 grid of active cells, two wells (one well
// block each), two report periods of 0.05 day, every step stored (six
// records).  The readers check what the file
// holds against this model, as they check it against the simulator's
// model on a restart or on the optimisation layer's read-back.

#include <hdf5.h>

#include <string>
#include <vector>

#include "Input/SimulatorData.h"
#include "Layout/GlobalCounts.h"
#include "Output/ResultsSource.h"

namespace trux_fuzz {

// The run of the seed deck.
inline constexpr int kSeedCells = 2;
inline constexpr int kSeedWells = 2;
inline constexpr int kSeedComponents = 3;
inline constexpr int kSeedPhases = 3;
// Level-0 status-variable table of black oil in natural variables.
inline constexpr int kSeedStatuses = 8;
inline constexpr int kSeedVariables = 59;
// The results group of the model.
inline constexpr const char* kSeedModelGroup = "FLOW_TRANSPORT";

// Grid, counts and output settings of the seed run, in the process-wide
// state the output readers take them from (reset between inputs).
inline void setSeedRun()
{
    // libhdf5 keeps the blocks it frees on free lists of its own and hands
    // them out again: the sanitizer then cannot see a block's real lifetime
    // (a use after free inside the library reads a recycled block), and
    // after inputs with damaged types the leak checker reported type copies
    // that the program had closed (H5Tclose succeeded), sitting in that
    // recycled memory.  Limits of 0 make the library free every block at
    // once, so every allocation and free is the sanitizer's.
    static const bool freeListsOff = [] { return H5set_free_list_limits(0, 0, 0, 0, 0, 0) >= 0; }();
    (void)freeListsOff;
    SimulatorData& data = SimulatorData::instance();
    data.grid.nx = kSeedCells;
    data.grid.ny = 1;
    data.grid.nz = 1;
    data.grid.nb = kSeedCells;
    data.grid.cellIndex.clear();
    for (int i = 0; i < kSeedCells; ++i) data.grid.cellIndex.push_back(i);
    GlobalCountsSetup::setActiveCellCount(kSeedCells);
    GlobalCountsSetup::setComponentCount(kSeedComponents);
    GlobalCountsSetup::setPhaseCount(kSeedPhases);
    GlobalCountsSetup::setEquationsPerCell(kSeedComponents);
}

// The model: its table and block counts are the seed run's.
struct SeedModel : ResultsSource {
    ChangeMaxima changes;
    std::vector<StreamlinePolyline> lines;
    std::vector<WellStateRecord> states;
    std::vector<std::string> names{"INJ", "PROD"};

    StatusVariableTable statusVariableTable() const override
    {
        StatusVariableTable t;
        t.nconf = kSeedStatuses;
        t.nvar = kSeedVariables;
        t.table.assign(static_cast<std::size_t>(kSeedStatuses * kSeedVariables), -1);
        return t;
    }
    int levelZeroBlockCount() const override { return kSeedCells + kSeedWells; }
    ChangeMaxima largestChanges() const override { return changes; }
    void setLargestChanges(const ChangeMaxima& c) override { changes = c; }
    const std::vector<StreamlinePolyline>& streamlines() const override { return lines; }
    void residualMaxima(std::vector<double>& maxima) override { maxima.assign(kSeedCells, 0.0); }
    const std::vector<WellStateRecord>& wellStates() const override { return states; }
    int wellCount() const override { return kSeedWells; }
    const std::string& wellName(int w) const override { return names[static_cast<std::size_t>(w)]; }
    ReportCounters reportCounters() const override { return {}; }
};

}  // namespace trux_fuzz
