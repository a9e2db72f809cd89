#pragma once
// Process-wide record of everything the optimisation input file can set.
//
// The optimisation keyword handlers fill it while the optimisation input is
// read; the program entry reads the run-mode switches and the deck path; the
// optimisation problem, the drivers, the gradient code and the control-space
// re-parameterisation read it and keep a few run-time values in it (output
// file names, counters, timings).  It is a plain value record: every member
// has its default at construction and is written directly by its users.
// Main thread only; nothing here locks.

#include <cstdint>
#include <string>
#include <vector>

#include "Optimization/Settings/ControlKind.h"
#include "Optimization/Settings/OptimizerNames.h"

class OptimizationSettings {
public:
    // The one record of the process, created on first use (function-local
    // static, destroyed at process exit).
    static OptimizationSettings& instance();

    OptimizationSettings() = default;

    // Sets the five gradient tick accumulators to 0.
    void resetGradientTimers();

    // Optimisation types.
    static constexpr int kTypeUnknown = 0;
    static constexpr int kProductionOptimization = 1;
    static constexpr int kHistoryMatching = 2;

    // propertyControlKind when no control is a PERM or TRAN one (the kinds
    // are ControlKind.h's).
    static constexpr int kNoPropertyControl = 10;

    // Last control step of a control or objective that names none.
    static constexpr int kLastStep = 2147483647;

    // ---- Names, paths and run state ----
    std::string resultsFileName;                        // prefix + ".SIM.H5"
    std::string simulatorInputPath = "./TRUX.txt";      // SIMULATOR, MAKEHIST, MAKENOISE
    std::string printFileName = "UNINITIALIZED";        // prefix + ".opt.prnt"
    std::string parametersFileName = "UNINITIALIZED";   // prefix + ".opt.pars"
    std::string optimizerOptionsFile = ".";             // OPTTUNE
    int adjointRegionIndex = 0;                         // gradient code
    std::string outputPrefix;                           // run modes
    int optimizationType = kTypeUnknown;                // 0 unknown, 1 production, 2 history match
    int propertyControlKind = kNoPropertyControl;       // 10 none, 7 PERM, 8 TRAN
    double controlOffset = 1e-8;
    std::int64_t setupAdjointTicks = 0;
    std::int64_t solveAdjointTicks = 0;
    std::int64_t assembleJacobianTicks = 0;
    std::int64_t assembleGradientTicks = 0;
    std::int64_t initializeTicks = 0;

    // ---- History, noise and sample run modes ----
    std::string historyFileName;                        // MAKEHIST
    std::string productionNoiseFileName;                // MAKEHIST, MAKENOISE
    std::string saturationNoiseFileName;                // MAKEHIST, MAKENOISE
    bool makeHistory = false;
    bool makeSamples = false;
    bool makeNoise = false;
    bool simulateSamples = false;
    bool useRegularization = false;                     // OPTREG
    bool addProductionNoise = false;
    bool addSaturationNoise = false;
    bool saturationDeviationsGiven = false;             // HISTORY
    bool saturationHistory = false;
    int wellDataCount = 4;                              // kinds of well datum: gas, oil, water rate, BHP
    int noiseRealizations = 0;                          // MAKENOISE
    std::vector<int> saturationRegions;                 // MAKEHIST SAT rows
    // Deck keywords met in the optimisation input (skipped there): a deck
    // given in place of the optimisation file is told apart by them.
    std::vector<std::string> deckKeywordsInInput;

    // ---- Controls (OPTPARS); the eight vectors have one entry per control ----
    std::vector<int> controlKinds;
    std::vector<std::string> controlNames;
    std::vector<int> controlRangeStart;
    std::vector<int> controlRangeEnd;
    std::vector<double> controlLowerBounds;
    std::vector<double> controlUpperBounds;
    std::vector<int> controlFirstSteps;
    std::vector<int> controlLastSteps;
    double defaultLowerBound = 0.0;
    double boundThreshold = 1e-8;
    double defaultUpperBound = 1e20;
    int defaultWellControlIndex = -1;
    int defaultPropertyControlIndex = -1;
    bool normalizeObjective = false;

    // ---- Constraints (OPTCONS); one entry per constraint ----
    std::vector<std::string> constraintNames;           // "MIN WBHP @ P1"
    std::vector<double> constraintBounds;               // lower bounds stored negated
    std::vector<std::vector<int>> constraintSteps;
    std::vector<int> constraintFirstSteps;              // 0: all steps
    bool hasConstraints = false;
    bool controlsAsConstraints = false;
    double controlsConstraintBound = 10.0;
    double defaultConstraintBound = 1e20;
    bool penalizeConstraints = false;
    double penaltyScale = 100.0;

    // ---- Objectives (OPTFUNC): one group per keyword, one term per row ----
    std::vector<std::string> objectiveTypes;            // "FNPV" or "FLSM"
    std::vector<std::string> objectiveDomains;          // "FIELD"
    std::vector<int> objectiveFirstSteps;
    std::vector<int> objectiveLastSteps;
    std::vector<std::vector<std::string>> objectivePhases;
    std::vector<std::vector<bool>> objectiveInjection;
    std::vector<std::vector<std::string>> objectiveWells;
    std::vector<std::vector<double>> objectiveWeights;  // price or weight
    std::vector<std::vector<double>> objectiveDiscounts;
    std::string decisionMaker = "WEIGHTSUM";            // OPTMCDM
    std::vector<double> decisionMakerParameters;

    // ---- Budgets, counters and derivative checks ----
    int maxIterations = 0;                              // OPTDIMS
    int maxSimulations = 0;                             // OPTDIMS
    int simulationCount = 0;
    int gradientCount = 0;
    int checkKind = 0;                                  // OPTCHCK
    bool checkDerivatives = false;
    int checkInterval = 0;
    double testTolerance = 1e-4;
    double testAbsoluteThreshold = 1e-4;
    int checkScheme = 1;
    double perturbationMin = 1e-8;
    double perturbationMax = 1e-8;

    // ---- Optimiser and gradient options ----
    bool gradientByAD = true;                           // OPTOPTS
    int finiteDifferenceScheme = 1;
    std::string optimizer = kIpoptName;
    bool multilevel = false;
    std::string gradientMethod = "DISCRETE";
    std::string adjointSolver = "SUPERLU_TRANSPOSE";
    double adjointSolverTolerance = 1e-13;
    int adjointSolverMaxIterations = 50;
    int adjointSolverVerbosity = 0;
    bool bangBang = false;
    bool hWavelet = false;
    int gaussPoints = 10;
    std::vector<double> gaussNodes;
    double constraintTolerance = 0.01;                  // OPTTUNE
    double optimalityTolerance = 1e-6;
    double dualTolerance = 1e-4;
    double objectiveChangeTolerance = 1e20;
    double objectiveScaling = 1.0;
    int memoryHistory = 999999;
    double bracketMin = 0.0;
    double bracketMax = 1e-8;
    int bracketIterations = 10;
    int brentIterations = 10;
    double brentTolerance = 0.01;
    std::vector<double> loadedControls;                 // OPTLOAD

    // ---- Output switches (OPTFOUT) ----
    bool outputJacobian = false;                        // JAC
    bool outputAccumulated = false;                     // ACCUM
    bool outputSchedule = false;                        // SCHED
    bool outputMappedControls = true;                   // RAW_CTRLS clears it
    bool outputGradient = false;                        // GRAD
    bool simulationLog = true;                          // NOLOG clears it
    bool outputObjectiveHistory = false;                // OBJ_HIST
    bool outputPhaseObjectiveHistory = false;           // OBJ_HIST_PH
    bool outputObjectiveDetails = false;                // OBJ_DETAILS
    bool outputField = false;                           // FIELD
    bool outputPca = false;                             // PCA
    bool outputMpeGradient = false;                     // GRAD_MPE
    bool outputMpeHistory = false;                      // MPE_HIST
    bool outputRegularizationGradient = false;          // GRAD_REG
    bool outputRegularizationObjective = false;         // OBJ_REG

    // ---- History data (HISTORY) ----
    std::vector<std::string> historyRateNames;          // well@region
    std::vector<std::string> historySaturationNames;    // phase@region
    std::vector<std::string> historyRateStatus;
    std::vector<std::vector<double>> historyRateValues; // gas, oil, water rate, BHP
    std::vector<std::vector<double>> historySaturationValues;
    std::vector<std::vector<int>> historySaturationCells;
    std::vector<std::vector<double>> historyRateDeviations;
    std::vector<std::vector<double>> historySaturationDeviations;

    // ---- Faults (FAULTS, MULTFAULTS) ----
    std::vector<std::string> faultNames;
    std::vector<std::vector<int>> faultBoxes;           // x1 x2 y1 y2 z1 z2, 1-based
    std::vector<int> faultFaces;                        // 0 X, 1 Y, 2 Z
    std::vector<std::string> multiplierFaultNames;
    std::vector<double> faultMultipliers;
    std::vector<bool> faultMultiplierActive;
};
