#pragma once
// Runs forward simulations: one `run` walks every input region of the deck
// from the first to the last, steps through each region's report steps,
// chooses every time-step size (the models' proposals clamped between the
// smallest and largest step of TUNING and shortened to land on the next
// report time), cuts a failed step by the cut factor and retries it (unless
// the deck's TUNING states the cut factor, the following steps then stay
// below the size that failed for a while), counts
// steps and iterations in Statistics, has results and restart records
// written at report-step ends and switches input regions.  It also restarts
// a run from a stored restart record.
//
// Before each simulation the caller loads the first input region, resets
// the simulation clock and calls resetForNewRun, then run (which calls
// resetForNewRun once more, so every simulation runs on a freshly built
// model).  When the input names a restart file, every simulation (and every
// restoreFromRestart) starts from the restart record, so that all
// simulations of a process start from the same state.
//
// Times are compared with a tolerance of 1e-10: a time counts as reached
// when it is at least the target minus 1e-10; a time counts as zero below
// 1e-12.
//
// Ownership: the controller owns its models (always exactly one after
// resetForNewRun) and its restart writer.  Models are made by the model
// builder given to the constructor (the per-region model, built with a
// linear-solver name).  Threading: main thread only; the models open their
// own parallel regions.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "Common/LargeArrays.h"
#include "Common/Statistics.h"
#include "Common/StepRecord.h"
#include "Common/Timer.h"
#include "Simulation/RestartOutput.h"
#include "Simulation/SimulationModel.h"

struct ControlSettings;

class SimulationController {
public:
    using ModelBuilder = std::function<std::unique_ptr<SimulationModel>(const char* linearSolverName)>;

    // Sets the cell-property layout and the output variable names for the
    // current input data and makes the restart writer; no model yet.
    SimulationController(ModelBuilder buildModel, const RestartOutputBuilder& buildRestartOutput);
    // "-- delete Nonlinear Eqns" at level 2; deletes the models and the writer.
    ~SimulationController();
    SimulationController(const SimulationController&) = delete;
    SimulationController& operator=(const SimulationController&) = delete;

    // Fresh statistics and timers, a new model built with the first
    // linear-solver name of the input, and the step state of a new run.
    void resetForNewRun();
    // One complete forward simulation to the end of the last input region.
    void run();
    // Switches to the next input region; false when the current one is the
    // last.
    bool nextInputRegion();
    // Active grid and well indices, resetForNewRun, restart read when the
    // input names a restart, initial conditions, output files.
    void initializeRun();
    // Restart read (when the input names a restart) and initial conditions
    // of every model, without reset and without output files.
    void restoreFromRestart();
    // "-- delete Nonlinear Eqns" at level 2 and every model deleted; the
    // list keeps its length (empty entries).
    void deleteModels();
    // One new model built with `linearSolverName`; the record fields become
    // 0.  The old models must have been deleted by deleteModels.
    void rebuildModels(const char* linearSolverName);

    // The step as the models are handed it: the simulation clock's time and
    // step size, the last accepted step and the current report index.  The
    // controller and the restart code are the only readers of the clock;
    // everything below takes the step from this record.
    StepRecord currentStep() const;

    // The totals of every simulation this controller has completed: the
    // counters and seconds of each summed at the end of its run, and the
    // largest consistency error that a test reported between simulations.
    const StatisticsTotals& completedRuns() const { return completedRuns_; }

    std::vector<std::unique_ptr<SimulationModel>>& models() { return models_; }
    RestartOutput& restartWriter() { return *restartWriter_; }
    // True while a later input region of the run in progress opens the
    // output files again (its records may continue the same file); false
    // when they are opened at the start of a run.
    bool outputContinuesRun() const { return outputContinuesRun_; }

    // ---- Restart record fields (read and written by the restart writer) --
    // Report index and region time of the record last read, or about to be
    // written.
    int recordReportIndex = 0;
    double recordRegionTime = 0.0;

    // ---- Step state ----------------------------------------------------
    // Factor handed to each model's step proposal.
    double stepMultiplier = 0.0;
    // Time elapsed since the start of the current input region.
    double regionTime = 0.0;
    // Time elapsed since the start of the current report step.
    double reportTime = 0.0;
    // Index of the current report step within the region, from 0.
    int reportIndex = 0;
    // Length of the current report step.
    double reportStepLength = 0.0;
    // Outcome of the last step attempt.
    bool lastStepConverged = true;

    // Whole simulation, from resetForNewRun to the end of run.
    Timer totalTimer;
    // "Initialization": from resetForNewRun to the first step.
    Timer initializationTimer;
    // "CFL calc/TS init/IO": from the first step to the end of run, except
    // while a Newton solve runs.
    Timer stepTimer;

private:
    // Step state at the start of stepping.
    void startStepping();
    // Current report step := the first of the region's report steps.
    void startRegionReportSteps();
    // While the current report step has been reached and another follows,
    // the next one becomes current.
    void advanceReachedReportSteps();
    // Shortens dt to end on the current report step's end.
    void landOnReportTime();
    // Results and restart files of the current output prefix and format;
    // `continuingRun` for a later input region of the run in progress.
    void openOutputFiles(bool continuingRun);
    // Restart record of the requested restart time (when the input names a
    // restart); true when one was read.
    bool readRestart();
    // Step state from the restart record just read.
    void continueFromRestart();

    // One attempt of a time step.
    void step();
    void chooseTimeStep();
    // TUNING's smallest step (at least 1e-10): no cut goes below it, and a
    // step that fails at it ends the run.
    double smallestStep() const;
    // For kStepsRememberingCut accepted steps after a cut, dt is at most 2/3
    // of the step that failed (the last failure counts).  A deck whose
    // TUNING states the cut factor (item 4, the growth of a step) keeps the
    // growth by that factor; one that gives only the smallest and largest
    // step keeps the limit.
    void limitGrowthAfterCut(double& dt);
    bool solveStep();
    void acceptStep();
    void rejectStep();

    ModelBuilder buildModel_;
    std::vector<std::unique_ptr<SimulationModel>> models_;
    std::unique_ptr<RestartOutput> restartWriter_;
    StatisticsTotals completedRuns_;
    // Position of the current report step in the region's reportSteps.
    std::size_t currentReportStep_ = 0;
    bool outputContinuesRun_ = false;
    // Size of the last accepted step (0 before the first one of a run).
    double previousDt_ = 0.0;
    // Size of the step that failed last (0: no cut to remember) and the
    // steps accepted since.
    double failedDt_ = 0.0;
    int stepsSinceCut_ = 0;
    // The heap's growth put into huge pages before each step.
    HeapHugePages heapPages_;
};
