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
struct WellControl;

// Number of OpenMP threads of the whole run; 1 until setThreadCount runs.
// Everyone reads it through the read-only view threadCount; setThreadCount
// is its one writer (set-up, main thread, before any parallel region).
class ThreadCount {
    static inline int count_ = 1;
    friend void setThreadCount(int count);

public:
    static inline const int& value = count_;
};
inline const int& threadCount = ThreadCount::value;

// Stores the thread count of the run (nothing else: the OpenMP runtime is
// left as it is).
inline void setThreadCount(int count)
{
    ThreadCount::count_ = count;
}

// Sets the thread count from the program's arguments: the leading decimal
// integer of the second argument when there are at least two, otherwise the
// OpenMP runtime's maximum.  A count below 1 is an input error (exit code 1);
// a count above the number of processors available to the process is
// lowered to that number with a warning.  Announces the count on standard
// output.  Called once by main, first.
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
    // One well object per well record: the wells of the first region in
    // name order, then those added by later regions in the order they were
    // added; owned (made and destroyed through the well-object seam).
    std::vector<Well*> wells;
    // Wells warned of for having no perforation in an active cell: the
    // warning is written once per well name and process, not each time the
    // set-up of a run (or of each run of an optimisation) makes the well.
    std::vector<std::string> wellsWithoutActivePerforation;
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

    // The full grid of the first region as loaded, with the connections and
    // volumes computed from it, before inactive cells are removed.  A later
    // change of the active cells rebuilds the active grid from it; kept only
    // when a later region states ACTNUM (empty otherwise).
    GridData fullGrid;

    // Region operations.  loadFirstRegion makes the current data a copy of
    // region 0 and computes its transmissibilities and volumes (well objects
    // left from an earlier run are destroyed with the well records they
    // refer to; computeWellIndices makes the new ones); advanceRegion
    // moves to the next region and takes over the settings it states (true
    // when its OUTPUT section changed the output format or prefix);
    // prepareGridAndWells rebuilds the active grid and the wells after a
    // switch when the region changes ACTNUM; prepareGridAndWellsForModel
    // restores the full grid; updateActiveGrid removes the inactive cells;
    // activateWholeGrid makes every cell of the full grid active, numbered
    // as in the grid, and publishes that count whatever an earlier removal
    // of inactive cells published; startActiveGrid gives the active cells a
    // run starts with: the whole grid with the active window (which the run
    // sets up on it), otherwise those of the input (updateActiveGrid).
    void loadFirstRegion();
    // Capacity of the current data's per-cell arrays for a copy of the
    // region's (large ones advised for huge pages before they are written).
    void reserveForCopy(const InputRegion& region);
    bool advanceRegion();
    void prepareGridAndWells();
    void prepareGridAndWellsForModel();
    void updateActiveGrid();
    void activateWholeGrid();
    void startActiveGrid();
    // True when a region after the first states ACTNUM or any region turns on
    // the active window: the full grid is needed again later.
    bool laterRegionStatesActiveCells() const;

    // Connections with transmissibilities (AD, carrying the multipliers'
    // derivatives), diffusion coefficients and cell volumes of a grid given
    // by DX, DY, DZ and PERMX, PERMY, PERMZ; checks the input kind.
    void calculateTransmissibilitiesAndVolumes();

    // Wells: one object per well record.  Wells that have an object keep
    // its place in the list; the other records follow in name order.
    void computeWellIndices();
    // A new well object (owned by the caller) for one well record.
    Well* createWell(const WellSpecRecord& spec);
    // Well index of one perforation: given, or Peaceman's; -1.0 when it
    // cannot be computed.
    double computePerforationWellIndex(const CompletionRecord& completion) const;
    // Peaceman's equivalent radius for cross sizes u, w and cross
    // permeabilities ku, kw.
    static double equivalentWellRadius(double u, double w, double ku, double kw);
    // The control list of a well: its control, the companion control when
    // there is one, and the closing SHUT record.
    std::vector<WellControl> buildWellControls(const WellSpecRecord& spec) const;
    // Brings the current well records and well objects up to date
    // with what a region states (step of advanceRegion); a well first
    // specified in that region is added (addWellFromRegion).
    void updateWellsFromRegion(const InputRegion& region);
    // Adds the record of a well that the current data does not know
    // yet, with its well object at the end of the list when the other
    // objects exist; sets wellsChanged.
    void addWellFromRegion(const WellSpecRecord& spec);
    // Destroys every well object and empties `wells`.
    void destroyWells();

    // The well objects are made, re-controlled and destroyed through the
    // well-object seam (Input/WellObjects.h), which the wells library
    // installs at start-up: every member of this class lives in the input
    // library, below the well classes.

    SimulatorData(const SimulatorData&) = delete;
    SimulatorData& operator=(const SimulatorData&) = delete;

private:
    SimulatorData();
    // Destroys the well objects, then the regions (null entries skipped).
    ~SimulatorData();
};
