#pragma once
// What a results writer reads from (and writes back into) the model it
// belongs to.  The per-region model implements this interface and hands
// itself to its ResultsWriter; the writer keeps a reference and reads the
// values at the time of each call.  Everything run-wide (grid sizes, the
// active-cell map, the output and restart settings) the writer takes from
// the simulator input data itself (RunOutputData).
//
// The model's block states are not part of this interface: a state dump
// passes them as a BlockStateView (ResultsWriter::dumpStateHdf5), and a
// stored state comes back through ResultsWriter::readState.  The
// adaptive-implicit statistics are passed as arguments too
// (writeAimStatistics, readAimState).
//
// All calls happen on the main thread, between time steps.

#include <string>
#include <vector>

#include "Output/ResultsTables.h"
#include "Output/StreamlinePolyline.h"
#include "Wells/WellStateRecord.h"

// The reservoir's largest changes over the last time step.
struct ChangeMaxima {
    double pressure = 0.0;
    double saturation = 0.0;
    double composition = 0.0;
};

// Counters of the run at the time of a report.
struct ReportCounters {
    // Current simulation time (days).
    double time = 0.0;
    // Time steps performed in the run so far.
    int timeStepsPerformed = 0;
    // Newton iterations of the current time step.
    int newtonIterations = 0;
};

class ResultsSource {
public:
    virtual ~ResultsSource() = default;

    // Level-0 status-variable table (LevelRecord 0): nconf statuses, nvar
    // variables per block (the width of a block's property row).
    virtual StatusVariableTable statusVariableTable() const = 0;
    // Level-0 blocks: the active cells followed by the well blocks.
    virtual int levelZeroBlockCount() const = 0;

    // The reservoir's largest changes of the last time step; a stored step
    // that is read back sets them.
    virtual ChangeMaxima largestChanges() const = 0;
    virtual void setLargestChanges(const ChangeMaxima& changes) = 0;

    // The streamlines of the last trace, in the tracer's order.
    virtual const std::vector<StreamlinePolyline>& streamlines() const = 0;
    // The Newton solver's residual maxima of its last iteration, one per
    // active cell (only asked for when MAX_RHS is written).
    virtual void residualMaxima(std::vector<double>& maxima) = 0;

    // Wells in input order (SimulatorData's well list): the well manager's
    // current state records (one per well, empty lists for a well never
    // saved) and the wells' names.  Shut wells keep their place: every well
    // has its columns in every line of the rates file.
    virtual const std::vector<WellStateRecord>& wellStates() const = 0;
    virtual int wellCount() const = 0;
    virtual const std::string& wellName(int well) const = 0;

    virtual ReportCounters reportCounters() const = 0;
};
