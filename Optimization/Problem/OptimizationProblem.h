#pragma once
// The optimisation problem: the control records the optimisers vary, the
// schedule of the simulation (its input regions, called schedule steps, and
// the control steps), and, after every forward simulation, the well states
// of every stored record of the results file with the record times and the
// time weights with which objectives integrate well rates over time.
//
// Terms:
//   schedule step s (0 .. S-1)  one input region of the deck; it ends at
//                               T_s, the sum of the durations of regions
//                               0 .. s;
//   report record k (0 .. n)    the k-th record stored in the results file:
//                               record 0 is the initial state, t_k its time;
//                               the runs set up here store a record after
//                               every converged time step (output frequency
//                               TIME), but only the records that exist in the
//                               file are ever read;
//   report interval k           the span t_k .. t_{k+1}, assigned to the
//                               schedule step in which it ends.
//
// One problem exists per run, made by the program entry over its controller;
// it keeps the controller (not owned) and owns its control records.  The
// simulator input data (SimulatorData) is written by the control set-up
// (report steps, schedule switches, fault multipliers) and before every
// simulation (control values).  Main thread only; the simulator
// parallelises inside SimulationController::run.

#include <string>
#include <unordered_map>
#include <vector>

#include "Optimization/Problem/ControlParameter.h"
#include "Optimization/Problem/ModelResults.h"
#include "Wells/WellStateRecord.h"

class SimulationController;

class OptimizationProblem {
public:
    // Keeps the controller and the model access; S := the number of input
    // regions.  Unless the multilevel option is on with an iteration budget
    // (its levels build the controls later), builds the controls with one
    // control step in history matching and S otherwise.
    OptimizationProblem(SimulationController& controller, ModelResultsAccess access);
    ~OptimizationProblem();
    OptimizationProblem(const OptimizationProblem&) = delete;
    OptimizationProblem& operator=(const OptimizationProblem&) = delete;

    // ---- Controls ---------------------------------------------------------

    // Builds the controls for min(S, requestedControlSteps) control steps
    // from the OPTPARS entries and the input regions, walking every region;
    // records the schedule-step ends, prepares the report steps of the runs
    // (prepareSimulatorSchedule), loads OPTLOAD values and chooses the
    // multiplier target.  Leaves region 0 loaded and the logger levels as
    // they were.  Input errors end the run (exit code -1).
    void setupControls(int requestedControlSteps);

    // Writes the control values into the input regions (production
    // optimisation: well targets and perforation well indices; history
    // matching: permeability or transmissibility multipliers), then loads
    // region 0 with fresh well indices.
    void applyControls();

    // Moves PERM or TRAN multipliers between the controls and the property
    // arrays when a control-space mapping needs pure multipliers ("control")
    // or absolute values ("property").
    void selectMultiplierTarget();
    void transferMultipliers(const std::string& target);

    // Every region to fully implicit steps with HDF5 results at every time
    // step, with one warning that names the deck's own IMPLICIT and OUTPUT
    // choices so replaced (none when the deck asked for nothing else);
    // under DISCRETE_GAUSS each region's report steps are laid on the
    // points of a Gauss-Legendre rule and the settings receive its weights.
    void prepareSimulatorSchedule();

    // Writes optimisation variables into the control values: through
    // ControlSpaceReduction::variablesToControls while a mapping chain is in
    // force, otherwise copied record after record, as many values as each
    // holds.
    void setControlsFromVariables(const std::vector<double>& variables);

    // The value vectors of all records concatenated in record order (the n
    // control values); with `mapped` and an active mapping, mapped to the
    // optimiser's variables (ControlSpaceReduction::controlsToVariables).
    void getControlValues(std::vector<double>& out, bool mapped) const;

    // Empties the per-run lists and the control data of every record (the
    // records stay) and zeroes the simulation and gradient counters.
    void resetControls();

    // Record holding global variable j, and the schedule step at which j
    // acts; -1 for an index outside the variables.
    int controlOfVariable(int j) const;
    int variableKey(int j) const;

    // History matching, schedule step `step` loaded: appends the step's
    // perturbed measurements, deviations and status words of every well of
    // the current well table (in name order; a well without a HISTORY entry
    // is "IGNORED" with zeros) and the step's saturation map over the active
    // cells (-1.0 where nothing is measured).  Inconsistent history input
    // ends the run (exit code -1).
    void coupleHistoryStep(int step);
    // The observed-data vector of the data mapping from the coupled history,
    // with the saturation offsets of every step; with the logarithm on,
    // every datum but the unmeasured-cell marker is taken as its logarithm.
    void buildObservedData();

    // ---- Simulations ------------------------------------------------------

    // One forward simulation with the current control values: controls
    // applied, results cleared, the model built silently (both log levels 0),
    // the run, the simulation counted, the results collected.
    void simulate();
    // Simulation clock to 0 and every per-run list emptied.
    void clearResults();
    // Reads the well states of every record stored in the results file of
    // the last run (OptimizationSettings::resultsFileName) and sets the
    // record times, interval lengths, schedule-step intervals and time
    // weights.
    void collectResults();

    // Recomputes the properties of active cell `cell` of model 0 from its
    // current variables (the molar formulation first applies the cell's
    // status), with the calling thread's fluid.
    void recomputeCellProperties(int cell);

    // ---- Dumps of a replayed step (JacobianDump.cpp) ----------------------
    // Model 0 of the controller holds the replayed step with its well
    // unknowns eliminated.  "J_step_<n>.dat": the residual's derivatives by
    // the system unknowns in compressed rows (binary, layout at the writer);
    // "U_step_<n>.dat": one text line per non-zero derivative of a residual
    // row by a tracked control.  A file that cannot be opened is reported
    // with a warning and skipped.
    void outputJacobian(int n);
    // "A_step_<n>.dat": the derivatives of every cell's component amounts by
    // the cell's own unknowns (binary, layout at the writer).  The three
    // arrays are the caller's scratch, with room for nCells x nComponents x
    // unknowns-per-cell entries.
    void printAccumulation(int n, std::vector<int>& columns, std::vector<int>& rows, std::vector<double>& values);

    // The well states saved in report record k.
    const std::vector<WellStateRecord>& stepWellStates(int k) const { return wellStates.at(k); }

    // ---- Wells of the first region (filled by setupControls) --------------
    std::vector<std::string> wellNames;
    std::vector<std::string> wellGroups;
    // -1 producer, 1 injector: from the first region that gives the well's
    // controls.
    std::vector<int> wellTypes;

    SimulationController* controller = nullptr;

    // ---- Results of the last simulation ------------------------------------
    // Schedule step of each report interval (n entries).
    std::vector<int> intervalScheduleStep;
    // Weight of each report record in time integrals (n + 1 entries).
    std::vector<double> timeWeights;
    // t_{k+1} - t_k (n entries) and t_0 .. t_n (days).
    std::vector<double> intervalLengths;
    std::vector<double> recordTimes;
    // n: the number of report intervals.
    int reportStepCount = 0;
    // Per report record, one state per stored well in results-file order.
    std::vector<std::vector<WellStateRecord>> wellStates;
    // Per schedule step, its report intervals, ascending.
    std::vector<std::vector<int>> scheduleIntervals;

    // ---- Schedule and controls ---------------------------------------------
    // Number of control values over all records (optimisation variables
    // before any re-parameterisation).
    int variableCount = 0;
    int scheduleStepCount = 0;
    // History matching: per schedule step, the observed data, the history
    // state word of each well, their deviations, saturations; the DATA
    // weighing copies.  Cleared and sized by the set-up.
    std::vector<std::vector<double>> observedHistory;
    std::vector<std::vector<double>> saturationHistory;
    std::vector<std::vector<std::string>> historyWellStates;
    std::vector<std::vector<double>> historyDeviations;
    std::vector<std::vector<double>> saturationDeviations;
    std::vector<std::vector<double>> initialHistory;
    std::vector<std::vector<double>> savedHistory;
    // Control values created at each schedule step.
    std::vector<int> variablesPerScheduleStep;
    // T_0 .. T_{S-1}.
    std::vector<double> scheduleStepEnds;
    int controlStepCount = 0;
    std::vector<ControlParameter> controls;
    // Permeability field or connection transmissibilities of the last
    // evaluated point (written by the NLP problem's files).
    std::vector<double> currentField;
    // History matching with OPTFOUT FIELD (FieldFiles.cpp): currentField
    // from the simulator input as the controls were applied: under PERM
    // controls the permeability of every cell of the full grid (region 0's
    // MULTPERM times PERMX, i fastest), under TRAN controls the
    // transmissibility of every connection of the current grid (its
    // coefficient times its multiplier).
    void refreshCurrentField();
    // "<outputName>.perm.dat" or ".tran.dat", rewritten: a line with the
    // gradient and simulation numbers of the point, then currentField in
    // scientific notation: PERM row by row (nx values and a blank each),
    // an empty line after each layer; TRAN one line per connection, its
    // two cells by full-grid number (smaller first) and the value, joined
    // by three blanks.  A file that cannot be opened ends the run (exit
    // code 1).
    void writeFieldFile(const std::string& outputName, int gradient, int simulation) const;
    // ".perm.dat" (PERM controls) or ".tran.dat" (TRAN controls); any
    // other kind ends the run: "Error: unknown type of History Matching!"
    // (exit code -1).
    static const char* fieldFileSuffix();
    // The items that carry a property control, in creation order: active
    // cells of PERM controls, connection indices of TRAN controls.
    std::vector<int> permCells;
    // The prior of the regularisation: the natural logarithms of the
    // initial control values (filled by Regularization::setupDamping).
    std::vector<double> initialControlValues;
    // Per active cell: the index of its PERM control, -1 for none.
    std::vector<int> cellPermControl;

    // How stored results are read back from model 0.
    ModelResultsAccess results;

private:
    // Steps of setupControls.
    void collectWells();
    void takeWellTypesFromLaterRegions();
    void loadScheduleStep(int step);
    int addControlsOfStep(int step);
    int addWellControls(int entry, int step);
    int addPerforationControls(int entry, int step);
    void createPermControls(int entry);
    void createTranControls(int entry);
    void appendPropertyEntries(int kind, int step);
    // The control with this key, created (default record, key set) when
    // missing; `created` tells which.
    ControlParameter& findOrCreateControl(const std::string& key, bool& created);
    // Lower bound of a new PERM or TRAN control: the entry's, never below
    // the settings' floor.
    double propertyLowerBound(int entry) const;
    // For every connection of the current (active) grid, its index in input
    // region 0's connection list.
    std::vector<int> regionZeroConnections() const;

    // Index of every control by key.
    std::unordered_map<std::string, std::size_t> keyIndex_;
    // Region-0 connections whose MULTFAULTS factor is already in the input
    // data: a later set-up must not apply it again.
    std::vector<bool> faultFactorApplied_;
};
