#pragma once
// Base of the wells of a simulation model (standard and multisegment wells).
//
// A well is an equation subsystem: it owns a few blocks of unknowns beside
// the reservoir cells (level-0 well blocks, and for a multisegment well
// level-1 connection unknowns), exchanges fluid with reservoir cells through
// perforations, and carries a prioritised list of controls of which one is
// active.  The base keeps what every well kind shares: the control list and
// its switching, the perforation flows with their linearisation in the BHP,
// the state snapshots and the per-well report file.
//
// Ownership: well objects belong to the simulator input data's well list
// (created by its well factory, destroyed through the virtual destructor);
// the well manager only points to them.  A well owns its fluid copy, its
// linear-system handler, its vectors and control list; `activeControl`
// points into `controls`.  The level records, old-value records and the
// formulation belong to the model.
//
// Units: pressures and BHP in the deck's pressure unit, depths in metres,
// flows in moles (component flows) or reservoir volume (phase flows) per
// unit time; injection rates are negative.
//
// Threading: the well manager runs checkConstraints, computeProperties /
// computeEquations and updateVariables for different wells in parallel, one
// well per thread.  A well then writes only its own members and its own
// residual rows; what it adds to the rows of its perforated cells is left in
// `perforationCellTerms` and added by the manager after the parallel loop
// (addPerforationCellTerms), so two wells perforating one cell never write
// the same row at once.  Log lines written inside a parallel loop are kept
// in the well's `messages` and written by the manager after the loop.
// Initialisation, snapshots and reports run serially.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Formulations/EquationSubsystem.h"
#include "Formulations/Facility.h"
#include "Formulations/LevelRecord.h"
#include "Input/WellControl.h"
#include "Layout/WellCodes.h"
#include "Wells/WellMessages.h"
#include "ovrix/AD.h"

class ThermalProperties;
struct WellStateRecord;

// Phase index of a rate type (GRAT gas, ORAT oil, WRAT water); -1 for any
// other type and for a phase the fluid model does not have.
int phaseOfRateType(int type);

// Name of a control type 0..3 ("BHP", "GRAT", "ORAT", "WRAT"); "SHUT" for
// any other value.
const char* controlTypeName(int type);
// Name of a well kind ("StdWell", "GenWell").
const char* facilityModelName(int model);

class Well : public Facility {
public:
    // kProducerSign or kInjectorSign.
    int wellSign = kProducerSign;
    // Depth of each perforation's cell.
    std::vector<double> perforationDepths;
    // Global unknown index of the BHP; -1000 until findBhpUnknownIndex runs.
    int bhpUnknownIndex = -1000;
    // Well index of each perforation (values, no derivatives).
    std::vector<ovrix::ADscalar> wellIndices;
    // Controls in priority order; the last one is SHUT.
    std::vector<WellControl> controls;
    // Element of `controls` in force; null until a control is activated.
    WellControl* activeControl = nullptr;
    // Fluid state slots used in the well's fluid copy.
    int flashPointCount = 2;
    // Linearisation of the phase rates at standard conditions in the BHP B:
    // rate of phase p = rateSlopes[p] * B + rateOffsets[p].
    std::vector<double> rateSlopes;
    std::vector<double> rateOffsets;
    // Linearisation of the total molar flow: bhpCoefficientSum * B +
    // flowOffsetSum.
    double bhpCoefficientSum = 0.0;
    double flowOffsetSum = 0.0;
    // Fluid state slot of the well stream (flashPointCount - 1).
    int streamFlashIndex = 0;
    // Depth at which the BHP is defined.
    double referenceDepth = 0.0;
    // Hysteresis counter of control switching.
    int switchCounter = 0;
    // Phase status of the well stream.
    int streamPhaseStatus = 0;
    // Logger extra-file index of the per-well report file; -1 when none.
    int reportFile = -1;
    // Well stream at standard conditions (one property row).
    ovrix::ADvector_T standardConditionRow;
    // Per perforation: component flows (perforation * E + equation, E the
    // equations per cell; the energy flow last in a thermal run) and phase
    // flows at reservoir conditions (perforation * np + phase).
    ovrix::ADvector_T perforationComponentFlows;
    ovrix::ADvector_T perforationPhaseFlows;
    // Phase rates at standard conditions (np).
    ovrix::ADvector_T phaseRatesAtSC;
    // Total molar flow summed over perforations and phases.
    ovrix::ADscalar totalFlow;
    // False while the SHUT control is active (kept by setActiveControl and
    // checkConstraints).  A shut well has no flow at any perforation.
    bool isOpen = true;
    // The warning that the well's limits shut it has been written (once per
    // well object).
    bool shutByLimitsWarned = false;
    // At least one perforation of the last sweep flows in the well's own
    // direction.
    bool hasNormalFlow = false;

    // What computeEquations subtracts from the residual rows of the
    // perforated cells: entry perforation * E + e goes to the row of
    // balance equation e of the perforation's cell.  Added to the residual
    // by addPerforationCellTerms.
    ovrix::ADvector_T perforationCellTerms;
    // Log lines written while the well runs inside a parallel loop.
    WellMessages messages;

    ~Well() override;

    // ----- virtual operations (after those of EquationSubsystem) -----

    // Base initialisation (the derived classes do their part around it):
    // equation-subsystem set-up, own fluid copy, work vectors, report file.
    virtual void initialize(int firstBlockIndex, int firstConnectionIndex, std::vector<LevelRecord>* levels,
                            std::vector<LevelBackup>* oldValues, NonlinearFormulation* model, const Fluid& threadFluid,
                            bool fromRestart);
    // Well-stream properties and perforation flows before the equations.
    virtual void computeProperties() {}
    // The well's own residual rows (and their scales), written into
    // `residual` / `residualScale` at the well's unknowns (stride numbering),
    // and the perforated cells' terms into `perforationCellTerms`.
    // `implicitLevelData` is not read by the present well kinds.
    virtual void computeEquations(ADvariableVector& residual, double* residualScale, double dt,
                                  const double* implicitLevelData) = 0;
    // Selects and activates the first feasible control of the list.
    virtual void checkConstraints();
    // Makes `control` (an element of `controls`) the active one and sets
    // isOpen; a BHP control also sets the value of the BHP unknown to its
    // BHP target.
    // With `report` the switch is written to the log.
    virtual void setActiveControl(WellControl* control, bool report);
    // Read and write access to the BHP unknown; available once the well is
    // initialised.
    virtual const ovrix::ADscalar& bhp() const = 0;
    virtual ovrix::ADscalar& bhpVariable() = 0;
    // Cell pressure minus wellbore pressure at a perforation.
    virtual double perforationDrawdown(int perforation) const = 0;
    // Per-step lines of the report file.
    virtual void writeReport(double time) {}
    // Whether the active control's companion limit holds.
    virtual bool isControlSatisfied() const;
    // How the well weights its control row in its pressure-stage record
    // (MLSBHandler.h), from the active control and the stream as the last
    // computeProperties left them; dt is the step of that assembly.  Here
    // weight 1 with the other rows (the standard well's single row).
    virtual ControlRowWeight controlRowWeight(double dt) const { return {}; }
    // The switch message of the active control (level 2).
    virtual void reportControlSwitch();
    // The warning, once per well object, that no control of the well could
    // be met and checkConstraints shut it.
    void warnShutByLimits();
    // One perforation's phase and component flows from its drawdown and the
    // upstream property row; true when some phase's molar flow exceeds 1e-8.
    virtual bool computePerforationFlows(const ovrix::ADscalar& drawdown, const ovrix::ADscalar* upstreamRow,
                                         int perforation);
    // The flows of computePerforationFlows alone, without its inverse-flow
    // line and without setting hasNormalFlow: for a perforation whose flows
    // are formed again within the same sweep.
    bool addPerforationFlows(const ovrix::ADscalar& drawdown, const ovrix::ADscalar* upstreamRow, int perforation);
    // bhpUnknownIndex from the derivatives of the BHP.
    virtual void findBhpUnknownIndex();
    // At the start of every attempt of a time step, once the state it
    // starts from is in place (after the restore of a retried step); the
    // base does nothing.
    virtual void startTimeStep() {}
    // Snapshot of the part every well kind shares.
    virtual void saveState(WellStateRecord& record);
    // Applies that part; ends the run with an input error when the record
    // does not fit the well.
    virtual void restoreState(const WellStateRecord& record, int mode);

    // ----- non-virtual helpers -----

    // The formulation's thermal extension; null when the run is not thermal.
    ThermalProperties* thermalProperties() const;
    // Entry perforation * np + phase of perforationPhaseFlows (checked).
    ovrix::ADscalar& perforationPhaseFlow(int perforation, int phase);
    // Clears totalFlow and the two sums, hasNormalFlow false.
    void resetFlowAccumulators();
    // rateSlopes and rateOffsets from the sums and phaseRatesAtSC, with
    // streamRate the molar rate of the stream those rates were formed from.
    void computeRateLinearization(double streamRate);
    // The equation of the active control of an open well: its residual and
    // scale.  A shut well's equation is its kind's (StdWell, GenWell); with
    // SHUT active this is an internal error.
    void assembleControlEquation(ovrix::ADscalar& residual, double& scale);
    // The perforation table of the report file.
    void writePerforationTable(std::ostream& out) const;
    // Subtracts perforationCellTerms from the residual rows of the
    // perforated cells (stride numbering: cell * unknownsPerCell +
    // equationMap[e]).
    void addPerforationCellTerms(ADvariableVector& residual) const;
    // Ends the run with an input error naming the well when `record` does
    // not hold what the shared part of restoreState reads.
    void checkStateRecord(const WellStateRecord& record) const;
    // Position of activeControl in `controls` (-1 when none is active).
    int activeControlPosition() const;
    // Whether `control` keeps a well open: any control but SHUT (false for
    // none).
    static bool keepsOpen(const WellControl* control)
    {
        return control != nullptr && control->type != kShutControl;
    }

protected:
    // Construction by the derived wells: the block and connection counts of
    // the equation subsystem, the perforation cells, depths and
    // well indices (values without derivatives) and the control list are
    // copied; no control is active yet.
    Well(const std::string& name, int wellSign, int facilityModel, int blocks, int connections,
         const std::vector<int>& cells, const std::vector<double>& depths,
         const std::vector<double>& wellIndexValues, const std::vector<WellControl>& controlList);
    Well(const Well&) = delete;
    Well& operator=(const Well&) = delete;

    // The permeability multiplier of a perforation's cell (the input's
    // per-cell MULTPERM through the active-to-input map; 1 without one).
    const ovrix::ADscalar& permeabilityMultiplier(int perforation) const;
    // The message of a state record whose field does not fit the well.
    std::string recordMismatch(const char* field, std::size_t found, std::size_t expected) const;

    // The well's own fluid copy (also stored in EquationSubsystem::fluid).
    std::unique_ptr<Fluid> ownedFluid;
    // Scratch of the perforation sweep (one well, one thread).
    ovrix::ADscalar molarFlowWork;
};
