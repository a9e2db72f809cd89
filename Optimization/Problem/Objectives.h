#pragma once
// What the optimiser maximises or keeps within bounds: the objective
// functionals (OPTFUNC: "FNPV" net present value, "FLSM" least-squares
// history misfit) and the constraint functionals (OPTCONS: "MIN "/"MAX ",
// a quantity keyword, " @ " and a domain), their coefficient tables, their
// evaluation over the well states of the last simulation, the aggregation of
// several objectives into one and the refinement of the constraints after a
// first simulation.
//
// An Objectives object lives on the stack of the driver that uses it, with
// the problem (not owned) whose results it reads.  Every value is an
// ADscalar whose derivatives are taken with respect to the well rates and
// bottom-hole pressures of the report steps, laid out as FunctionalLayout.h
// says.  Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "ovrix/ADscalar.h"

class OptimizationProblem;
class Objectives;
class SimulationController;

// How derivatives of well phase rates are obtained.
enum DerivativesEvaluation : int {
    kDerivativesByAD = 0,                  // "WITH_OVRIX"
    kDerivativesByFiniteDifferences = 1,   // "WITH_FINITE_DIFFERENCES"
};

enum FunctionalKind : int {
    Fn_WIR = 0,
    Fn_GIR = 1,
    Fn_OIR = 2,
    Fn_WPR = 3,
    Fn_GPR = 4,
    Fn_OPR = 5,
    Fn_GOR = 6,
    Fn_WCT = 7,
    Fn_LPR = 8,
    Fn_NPV = 9,
    Fn_BHP = 10,
    Fn_LSM = 11,
    Fn_ZERO = 12,
    Fn_WIT = 13,
    Fn_WPT = 14,
    Fn_OPT = 15,
    Fn_GPT = 16,
    Fn_GIT = 17,
    kFunctionalKindCount = 18,
};

class Functional {
public:
    Functional(const std::string& name, Objectives* owner);

    // The kind from the type word (characters 4-7 after "MIN "/"MAX ",
    // otherwise 0-3); false with a message for a word that names none.
    bool setType();
    // The ascending schedule steps first .. last.
    void setActiveAt(int first, int last);
    void setActiveAt(const std::vector<int>& steps) { activeAt = steps; }
    // Stores the domain; true when the functional is consistent: the phase
    // it measures exists for some well of the domain and no control of the
    // same quantity acts at one of its steps.  A false result is warned.
    bool setDomain(const std::string& d);
    // True when no control with this key acts at one of the functional's
    // steps.  The steps must be set first (exit code -1 otherwise).
    bool noControlOverlap(const std::string& controlName) const;
    // The type word of the name.
    std::string typeWord() const;

    std::string name;
    std::string domain;
    int kind = Fn_ZERO;
    bool hasBound = false;
    double bound = 1.0;
    std::vector<int> activeAt;
    ovrix::ADscalar value;
    Objectives* owner = nullptr;
    // Entry of the per-objective coefficient tables (the position of the
    // objective in the settings), so that an objective left out does not
    // move the later ones onto its neighbour's prices.
    int tableIndex = -1;
};

class Objectives {
public:
    Objectives(OptimizationProblem* problem, SimulationController* controller)
        : problem(problem), controller(controller)
    {
    }

    // Coefficient tables from the settings, then both functional lists and
    // the counts.
    void setup();
    // Builds the objective list, or with the word "constraints" the
    // constraint list, from the settings.
    void setupFunctionals(const std::string& listWord);
    void updateCounts();

    // ---- Evaluation ------------------------------------------------------
    void evaluate(std::vector<Functional>& list, std::vector<double>& values);
    void evaluateStep(int step, std::vector<Functional>& list, std::vector<double>& values);
    // One rate, ratio or pressure functional at report step `step`: the
    // step's quantity enters `value` as its smooth extreme.
    void constraintValue(int step, int kind, int phaseSlot, int sign, const std::string& domain, double bound,
                         ovrix::ADscalar& value);
    // The objective list into `values`, its history line when OPTFOUT
    // OBJ_DETAILS asks, then the aggregation of several objectives.
    void evaluateObjectives(std::vector<double>& values);
    // Appends this evaluation's lines to "<output prefix>.opt.obj": per
    // objective its value and, in production optimisation, the field oil
    // production (0 without oil), water and gas injection and production
    // (columns present only for the phases the model has), each the
    // objective evaluated with unit prices on that one phase.  The header
    // line comes with the first simulation.  `values` and the functionals'
    // values are those of the evaluation again afterwards.  A file that
    // cannot be opened ends the run (exit code 1).
    void writeObjectiveHistory(std::vector<double>& values);
    void appendConstraintValues(std::vector<double>& values);
    void evaluateAll();
    // The misfit in the reduced space of the PCA on data replaces
    // values[0] (kept in dataObjectiveRaw of ControlSpaceReduction): the
    // simulated data (their logarithms under dataPcaLogScale, zeros raised
    // to dataLogFloor and negatives taken by magnitude) minus the observed
    // data, projected by dataPcaProjection, each coefficient squared and
    // weighted by its singular value.  Unmeasured saturations add nothing.
    static void dataPcaMisfit(std::vector<double>& values);

    // Net-present-value (Fn_NPV) or misfit (Fn_LSM) term of report step i.
    double npvAndMisfitTerm(int i, int kind, const std::vector<double>& coefficients,
                            const std::vector<double>& second);
    // True when report step i is the last of its schedule step.
    bool isObservationStep(int i) const;
    // Unit prices of a total (Fn_WIT .. Fn_GIT): phases x wells.
    std::vector<double> totalPriceTable(int kind) const;

    // ---- Derivatives at the stored state of report step i -----------------
    // (FunctionalDerivatives.cpp, RatePerturbation.cpp)
    //
    // Mode: kDerivativesByAD (0) reads the derivatives of the wells' AD phase
    // rates; kDerivativesByFiniteDifferences (1) perturbs the variables one at
    // a time and leaves the model as it found it.  Model 0 of the controller
    // must hold step i re-assembled, and the controls' step bindings
    // (actsAtStep, targetValue, adIndex) must be set.
    //
    // numFunctions blocks: the objective (several objectives folded into it
    // with the aggregate's weights), then one per constraint.  A block has one
    // entry per control record, or per unknown of the global unknown vector
    // (cell e's unknown k at e V + k, the wells' unknowns after the cells').
    void derivativesByControls(int i, int mode, std::vector<double>& out);
    void derivativesByState(int i, int mode, std::vector<double>& out);
    // One block of a rate, ratio (kinds 0-8) or pressure functional.
    void rateDerivativesByControls(int i, int kind, int mode, std::vector<double>& block, int phase, int sign,
                                   const std::string& domain, const ovrix::ADscalar& value);
    void rateDerivativesByState(int i, int kind, int mode, std::vector<double>& block, int phase, int sign,
                                const std::string& domain, const ovrix::ADscalar& value);
    // Derivatives of the phase rates at standard conditions of model well
    // `well`: by control record `control` ('u'), by the unknowns of its
    // perforated cells ('x', replacing dq and positions) or by its own
    // unknowns ('w', appended).  dq holds np values per variable; phase -2
    // fills every phase, otherwise only that one.  A mode other than 0 and 1
    // ends the run (exit code 1).
    void gradientOfPhaseRatesAtSCWithRespectTo(char variable, int well, int control, std::vector<double>& dq,
                                               std::vector<std::int64_t>& positions, int mode, int phase);
    void phaseRateDerivativesByAD(char variable, int well, int control, std::vector<double>& dq,
                                  std::vector<std::int64_t>& positions, int phase);
    // Derivatives of npvAndMisfitTerm(i, kind, cf, second) (Fn_NPV or Fn_LSM).
    void npvAndMisfitDerivativesByControls(int i, int kind, int mode, const std::vector<double>& cf,
                                           const std::vector<double>& second, std::vector<double>& out);
    void npvAndMisfitDerivativesByState(int i, int kind, int mode, const std::vector<double>& cf,
                                        const std::vector<double>& second, std::vector<double>& out);
    // Position of well `well`'s bottom-hole-pressure unknown in the global
    // unknown vector.
    std::int64_t bhpStatePosition(int well) const;
    // Finite differences (RatePerturbation.cpp): the same shapes as the AD
    // variant.  Scheme and step: OptimizationSettings::finiteDifferenceScheme
    // and perturbationMin.
    void perturbVariable(char variable, int well, int control, std::vector<double>& dq,
                         std::vector<std::int64_t>& positions, int phase);
    void perturbControl(int well, int control, std::vector<double>& dq, int phase);
    void perturbCellVariables(int well, std::vector<double>& dq, std::vector<std::int64_t>& positions, int phase);

    // ---- Aggregation and constraint refinement ---------------------------
    void aggregateObjectives(std::vector<double>& values);
    void constraintDataTable(std::vector<std::vector<double>>& maxTable, std::vector<std::vector<double>>& minTable,
                             std::vector<std::vector<int>>& maxSteps, std::vector<std::vector<int>>& minSteps);
    void setupConstraints();

    std::vector<Functional> constraints;
    std::vector<Functional> objectives;
    std::int64_t numConstraints = 0;
    std::int64_t numObjectives = 0;
    std::int64_t numFunctions = 1;
    std::int64_t numJacobianEntries = 0;
    std::vector<std::vector<double>> wellPhaseWeights;
    std::vector<std::vector<double>> saturationWeights;
    OptimizationProblem* problem = nullptr;
    SimulationController* controller = nullptr;
    std::vector<std::vector<double>> discountRates;
    // The aggregate of the last aggregation (the first objective keeps its
    // own value).
    double aggregateValue = 0.0;

private:
    // Saturation part of the misfit of report step i (schedule step k):
    // the step's state is loaded into model 0 of the controller.
    double saturationMisfit(int i, int k, const std::vector<double>& weights);
    // Appends the finite-difference entries of the well's own unknowns.
    void perturbWellUnknowns(int well, std::vector<double>& dq, std::vector<std::int64_t>& positions, int phase);
    // Scratch of the derivative routines, reused from call to call.
    std::vector<double> blockScratch_;
    std::vector<double> rateScratch_;
    std::vector<double> lowerRates_;
    std::vector<double> upperRates_;
    std::vector<double> unperturbedRates_;
    std::vector<double> unknownRates_;
    std::vector<std::int64_t> positionScratch_;
    std::vector<ovrix::ADscalar> rowBackup_;
    // Rate variables of constraintValue, reused from step to step.
    std::vector<ovrix::ADscalar> rates_;
};
