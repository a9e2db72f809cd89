#pragma once
// What the restart writer needs of the simulation controller that owns it:
// the values of a restart record, the place to put a record read back, and
// the controller's per-region models with their results writers.  The
// controller implements this interface and hands itself to its
// RestartWriter.  Main thread only.

#include <string>

class ResultsWriter;

// One restart record: the state that lets a later run resume at its time.
struct RestartRecord {
    // Simulation time and current time-step size (days).
    double time = 0.0;
    double timeStep = 0.0;
    // The controller's time-step multiplier.
    double stepMultiplier = 0.0;
    // Time elapsed in the current input region.
    double regionTime = 0.0;
    // Index of the current input region.
    int regionIndex = 0;
    // Report times passed in the current input region.
    int reportIndex = 0;
};

class RestartController {
public:
    virtual ~RestartController() = default;

    // The record of the current state: the clock's time and step size, the
    // step multiplier, the region time and the report counter.  The
    // controller also keeps the region time and report counter as its
    // restart input time and restart report index (the region index is the
    // writer's business).
    virtual RestartRecord currentRestartRecord() = 0;
    // Takes a record read from a restart file: clock time and step size,
    // step multiplier, restart input time and restart report index.
    virtual void applyRestartRecord(const RestartRecord& record) = 0;
    // False when output is set up at the start of a run; true when a later
    // input region of the run in progress asks for output again, whose
    // records belong in the same file when its name is unchanged.
    virtual bool continuingRun() const = 0;

    // The models in order, their results writers and their state dumps.
    virtual int modelCount() const = 0;
    virtual ResultsWriter& modelResults(int model) = 0;
    virtual void dumpModel(int model, int recordIndex) = 0;
};
