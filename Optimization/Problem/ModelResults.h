#pragma once
// What the optimisation layer reads from model 0 of the simulation
// controller beyond the SimulationModel interface, and the record count of
// a results file.
//
// The per-region model of the simulator reads stored well states through its
// results writer and recomputes cell properties through its reservoir; the
// program entry installs functions that reach those operations of the real
// model (see SimulatorAssembly.h), and tests install functions over their
// stand-in models.  Main thread only.

#include <functional>
#include <string>
#include <vector>

#include "Wells/WellStateRecord.h"

class SimulationModel;

struct ModelResultsAccess {
    // The well states of stored record `record` of the results file, one per
    // stored well in well order; returns the record's time (days).
    std::function<double(SimulationModel& model, const std::string& fileName, int record,
                         std::vector<WellStateRecord>& states)>
        readWellStates;
    // Loads stored record `record` into the model's level-0 cell rows and
    // recomputes every cell's properties (saturations included).
    std::function<void(SimulationModel& model, const std::string& fileName, int record)> loadCellState;
    // Number of records stored in the results file (the initial record
    // included).  Defaults to resultsRecordCount.
    std::function<int(const std::string& fileName)> storedRecordCount;
};

// The length of /RESTART/TIMES of an HDF5 results file (every results group
// holds one record per restart record); 0 for a file without restart
// records.  A file that cannot be opened ends the run with the results
// reader's message.
int resultsRecordCount(const std::string& fileName);
