#pragma once
// Simulation-control part of an input region and of the current simulator
// data: fluid model and formulation, Newton, facility and linear-solver
// settings, time-step controls, implicit scheme, output, restart, verbosity
// and active-window settings, and the six section-present flags that record
// which control sections a region states itself.
//
// A plain value record: every member has its default after construction.
// The settings of the keywords NONLINEAR, FACILITY, TUNING, IMPLICIT, OUTPUT
// and VERBOSE sit in one group each, with that group's section-present flag,
// so that a region switch takes over whole groups.  Option words are stored as small
// signed integer codes (listed with each member).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Layout/ControlCodes.h"
#include "Layout/FluidModelCode.h"
#include "Layout/OutputSettings.h"

// restartMode (outputFormat and outputFrequency take the codes of
// OutputSettings.h).
enum RestartModeCode : int {
    kNormalStart = 1,
    kRestartPending = 2,  // a RESTART record is still to be read
};

// The IMPLICIT scheme words with their scheme code and the IMPVARS that the
// word sets (kFullyImplicitVars: nc, plus 1 with the energy equation).  The
// one table of these words: the deck reader checks a word against it, the
// control settings select the scheme from it and the echo names a code by it.
struct ImplicitSchemeWord {
    std::string_view word;
    int code;
    int vars;
};
inline constexpr int kFullyImplicitVars = -1;
inline constexpr ImplicitSchemeWord kImplicitSchemeWords[] = {
    {"FIM", kSchemeFim, kFullyImplicitVars}, {"AIM", kSchemeAim, 1},   {"IMPES", kSchemeImpes, 1},
    {"IMPSAT", kSchemeImpes, 2}, {"FAIM", kSchemeFaim, kFullyImplicitVars},
};

// ---- The keyword groups of ControlSettings ----------------------------------
// Plain value records; `given` is the group's section-present flag: the
// region being read states that keyword itself.

// NONLINEAR items 1..7.  Treatment: APPL 0, TRUSTREGION 1, STD -1.
struct NonlinearGroup {
    bool given = false;
    int nonlinearTreatment = kTreatmentChop;
    double eps_RHS = 1e-4;
    int maxNewtonIterations = 12;
    int maxStationaryIterations = 3;
    double dp_max = 0.0;
    double ds_max = 0.005;
    double dx_max = 0.001;
};

// FACILITY items 1..6 (well-network solver).
struct FacilityGroup {
    bool given = false;
    double eps_well = 1e-4;
    int maxFacilitySolverIterations = 0;
    double epsToUseFacilitySolver = 0.1;
    double facilityDpMax = 0.0;
    double facilityDsMax = 0.005;
    double facilityDxMax = 0.001;

    // The residual tolerance and the three change limits take NONLINEAR's.
    void takeNonlinearLimits(const NonlinearGroup& n)
    {
        eps_well = n.eps_RHS;
        facilityDpMax = n.dp_max;
        facilityDsMax = n.ds_max;
        facilityDxMax = n.dx_max;
    }
};

// TUNING items 1..8, in the order minTimeStep, maxTimeStep, initialTimeStep,
// cutFactor, changeTarget1..3, changeWeight.
struct TuningGroup {
    bool given = false;
    // The record reached item 4, the cut factor, which is also the largest
    // growth of a step: the deck sets how a step grows after a cut itself,
    // and the controller's own limit after a cut stays off.  A record of the
    // smallest and largest step only leaves it false.
    bool growthGiven = false;
    double minTimeStep = 0.01;
    double maxTimeStep = 30.0;
    double cutFactor = 2.0;
    double changeTarget1 = 10000.0;
    double changeTarget2 = 10000.0;
    double changeTarget3 = 10000.0;
    double changeWeight = 0.0;
    double initialTimeStep = 0.0;
};

// IMPLICIT items 1..8.  Scheme: AIM 0, IMPES/IMPSAT 1, FIM 2, FAIM 3; the
// region switch writes 4 (kSchemeInherited) for a region without an IMPLICIT
// section.  AIM criterion: INFLOW 0, OUTFLOW 1, MAXFLOW 2.
struct ImplicitGroup {
    bool given = false;
    int implicitScheme = kSchemeFim;
    int IMPVARS = 1;
    double CFL_LIMIT_MIN = 1.0;
    double CFL_LIMIT_MAX = 1.0;
    double CFL_LIMIT_INC = 0.0;
    double FIM_PORTION = 1.0;
    int EXTENDED_IMP = 0;
    int aimFlowCriterion = kMaxflowCriterion;
};

// OUTPUT items 1..3.  Frequency (item 2): TIME 1, REPORT 2, NEWTON 3.  Format
// (item 1): ASCII 0, HDF5 1, NO 2.  The prefix (item 3) is the base of the
// output file names and of the logger's name.
struct OutputGroup {
    bool given = false;
    int outputFrequency = kReportStepOutput;
    int outputFormat = kNoOutput;
    std::string outputPrefix;
};

// VERBOSE (file item 1, screen item 2): SILENT 0, BRIEF 1, ALL 2, DEBUG 3.
// Both start from the logger's message level pair (ControlSettings'
// constructor).
struct VerboseGroup {
    bool given = false;
    int screenLevel = 1;
    int fileLevel = 1;
};

struct ControlSettings {
    // ---- Codes of the option words (stored files keep these integers) ----
    // The fluid model (FluidModelCode), formulation (FormulationCode),
    // NONLINEAR treatment (NonlinearTreatment), implicit scheme
    // (ImplicitScheme, with kSchemeInherited for a region without an
    // IMPLICIT section), AIM criterion (AimFlowCriterion) and the OUTPUT
    // format and frequency (OutputFormat, OutputFrequency) are the codes of
    // Layout/.
    // RESTART: the run starts from a restart record / runs on.
    static constexpr int kNoRestart = 1;
    static constexpr int kFromRestart = 2;
    // ACTIVEWINDOW mode.
    static constexpr int kManualWindow = 1;
    static constexpr int kAutoWindow = 2;
    // DEBUG_JACOBIAN not requested (debugJacobianIndex), requested.
    static constexpr int kNoJacobianDump = -1;
    static constexpr int kJacobianDumpRequested = 0;

    // MODEL 2: NATURAL 0, MOLAR 1, GAMMA 2, DEAD_OIL 3.
    int formulation = kNaturalVariableFormulation;
    // MODEL 1: BLACK_OIL 0, COMPOSITIONAL 1, COMPOSITIONAL_KVALUE 2, GAMMA 3,
    // DEAD_OIL 4.
    int fluidModel = static_cast<int>(FluidModelCode::BLACK_OIL);
    // MODEL 5 ("THERMAL"): energy equation on.
    bool thermal = false;

    // The six groups that a region may state itself, one per keyword.  Each
    // carries its section-present flag `given` (set by the keyword's handler
    // in the region being read); the region switch takes a group over whole
    // when the next region gives it (takeOverRegion).

    // NONLINEAR (Newton solver).  Treatment: APPL 0, TRUSTREGION 1, STD -1.
    NonlinearGroup nonlinear;
    // FACILITY (well-network solver).
    FacilityGroup facility;
    // TUNING (time-step controls).
    TuningGroup tuning;
    // TSTEP: sum of the region's report steps, and the report-step lengths in
    // deck order.  Taken over at every region switch.
    double regionDuration = 0.0;
    std::vector<double> reportSteps;

    // LINEAR.
    std::vector<std::string> linearSolverNames{"GMRES_CPR0"};
    double toleranceForLinearSolver = 1e-4;
    int maxIterationsForLinearSolver = 100;
    int restartIterationsForLinearSolver = 100;

    // IMPLICIT (implicit scheme and adaptive-implicit controls).
    ImplicitGroup implicit;
    // OUTPUT (frequency, format, file prefix).
    OutputGroup output;

    // STREAMLINES 1.
    int streamlineSeeds = 0;
    // -1: no Jacobian dump; DEBUG_JACOBIAN sets 0; then the logger's extra-file
    // index of the dump file once it is open.
    int debugJacobianIndex = kNoJacobianDump;

    // VERBOSE (screen and file message levels).
    VerboseGroup verbose;

    // RESTART: 2 when the run starts from a restart record; the controller
    // sets it back to 1.
    int restartMode = kNoRestart;
    // RESTART items 1 and 2.
    std::string restartFile;
    double restartTime = 0.0;
    // Index of the restart record found for restartTime (set by the controller).
    int restartIndex = 0;

    // INPUTSOLUTION item 1; EXTRACTPROPERTIES items 2.. (a later record of
    // the region replaces them) and item 1: stored with the region.
    std::string inputSolutionFile;
    std::vector<std::string> extractProperties;
    std::string extractTarget;

    // DIFFUSE: diffusion terms on.
    bool diffusion = false;

    // ACTIVEWINDOW given: active-window mode on.
    bool activeWindowGiven = false;
    // ACTNUMBOX: item 1, item 1 + item 2 - 1 (the lump column of the removal
    // of inactive cells), item 3 (0 when absent), item 4 (nz when absent).
    int boxFirstColumn = 0;
    int boxLastColumn = 0;
    int boxFirstLayer = 0;
    int boxLastLayer = 0;
    // ACTIVEWINDOW items 4 and 5.
    double activeWindowLimit1 = 70000.0;
    double activeWindowLimit2 = 50000.0;
    // ACTIVEWINDOW item 1: AUTO 2, MANUAL 1.
    int activeWindowMode = kManualWindow;
    // State of the active window at run time (written by the model).
    int activeWindowState = 1;
    // ACTIVEWINDOW items 2 and 3.
    double activeWindowFactor1 = 1.3;
    double activeWindowFactor2 = 1.3;

    ControlSettings();

    // ---- How the control keywords combine --------------------------------
    // The keyword handlers read their records into the vectors that the
    // *Values functions return (a record's i-th number replaces the i-th
    // value, values not given keep theirs) and hand them back to the apply*
    // functions.  Entries missing from a shorter span keep the values in force.

    // NONLINEAR: eps_RHS, maxNewtonIterations, maxStationaryIterations,
    // dp_max, ds_max, dx_max (integers as reals).
    std::vector<double> nonlinearValues() const;
    // Stores the treatment and the six values (iteration counts truncated
    // towards zero) and sets nonlinear.given.  Without FACILITY in the region
    // the tolerance and the three change limits are also copied into eps_well
    // and the three facility limits; with FACILITY only those of the four
    // that are negative take NONLINEAR's values.
    void applyNonlinear(int treatment, std::span<const double> values);

    // FACILITY: eps_well, maxFacilitySolverIterations, epsToUseFacilitySolver,
    // facilityDpMax, facilityDsMax, facilityDxMax.  The tolerance and the
    // three limits start at -1 (standing for NONLINEAR's value), or at
    // NONLINEAR's current values when NONLINEAR has been given.
    std::vector<double> facilityStartValues() const;
    // Stores the six values and sets facility.given.
    void applyFacility(std::span<const double> values);

    // TUNING: minTimeStep, maxTimeStep, initialTimeStep, cutFactor,
    // changeTarget1..3, changeWeight.
    std::vector<double> tuningValues() const;
    // Position of cutFactor among the TUNING values.
    static constexpr std::size_t kTuningCutFactorItem = 3;
    // Stores the eight values and sets tuning.given; `itemsRead` is the
    // number of numbers the record held: four or more set
    // tuning.growthGiven (a later record of the same region never clears it).
    void applyTuning(std::span<const double> values, std::size_t itemsRead);

    // LINEAR, after reading: a restart length below 1 or above the iteration
    // limit becomes the iteration limit.
    void clampLinearRestart();

    // IMPLICIT scheme word: sets implicitScheme and IMPVARS together (FIM and
    // FAIM: nc, plus 1 with `thermal`; AIM 1; IMPES 1; IMPSAT 2).  Returns
    // false and changes nothing for any other word.  The handler then applies
    // the further items and sets implicit.given.
    bool selectImplicitScheme(std::string_view word, int nc);

    // VERBOSE: stores the file and screen levels and sets verbose.given; with
    // applyToLogger (while the first region is read) the logger takes them at
    // once, file level first.
    void applyVerbose(int fileLevel, int screenLevel, bool applyToLogger);

    // Region switch: takes over each group that the next region `r` states
    // itself, whole and with its flag: NONLINEAR (without FACILITY in `r`
    // also the facility tolerance and change limits), FACILITY, TUNING,
    // VERBOSE, IMPLICIT and OUTPUT; always its report steps and duration.
    // Without IMPLICIT in `r` the scheme becomes kSchemeInherited.  Returns
    // true when the output format or prefix changed (the caller renames the
    // log).  The logger is not touched.
    bool takeOverRegion(const ControlSettings& r);

    // The control lines of the input echo.
    void print() const;
};
