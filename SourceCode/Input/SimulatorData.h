#pragma once
// The one process-wide object that holds the current input of the running
// simulation: a working copy of the input region in force, extended by what
// the geometry and well set-up compute from it, plus the list of input
// regions (one per TSTEP section of the deck, in deck order) and a few
// run-wide items.  Every simulator component reads its input from here; the
// deck keyword handlers write only into regions.
//
// Created on the main thread before any parallel region; afterwards parallel
// code only reads the current data, and writes happen on the main thread
// between parallel regions.

#include <cstdint>
#include <string>
#include <vector>

#include "Input/InputRegion.h"

class Well;

// Number of OpenMP threads of the whole run; 1 until setThreadCount runs.
inline int threadCount = 1;

// Sets the thread count from the program's arguments: the leading decimal
// integer of the second argument when there are at least two, otherwise the
// OpenMP runtime's maximum.  A count below 1 is an input error (exit code 1).
// Announces the count on standard output.  Called once by main, first.
void setThreadCount(int argc, const char* const* argv);

class SimulatorData {
public:
    // The one instance, created on the first call (its destructor runs at
    // process exit).  Creation also connects the logger's name and log file
    // handling to the output prefix, the log directory and the Jacobian dump
    // index held here.
    static SimulatorData& instance();

    // The region list; the deck reader and the TSTEP handler append to it.
    std::vector<InputRegion*>& regions() { return regionList; }

    GridData grid;
    FluidData fluid;
    RegionArrays arrays;
    WellOptions wellOptions;
    ControlSettings controls;
    // A region switch rebuilt the grid / replaced at least one well object.
    bool gridChanged = false;
    bool wellsChanged = false;
    // For each active cell its index in the full grid.
    std::vector<std::int32_t> originalCellIndex;
    // One well object per well specification, in name order; owned.
    std::vector<Well*> wells;
    // Directory of the program's own path with its trailing separator.
    std::string programDirectory;
    // Put in front of every main log file name; empty in every run.
    std::string logDirectory;
    // Index in regionList of the region whose data is current.
    std::int32_t currentRegion = 0;
    // Region index stored with the last restart record.
    std::int32_t restartRegion = 0;
    // The input regions in deck order; owned.
    std::vector<InputRegion*> regionList;

    SimulatorData(const SimulatorData&) = delete;
    SimulatorData& operator=(const SimulatorData&) = delete;

private:
    SimulatorData();
    // Destroys the well objects, then the regions (null entries skipped).
    ~SimulatorData();
};
