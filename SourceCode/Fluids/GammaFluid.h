#pragma once
// GammaFluid: the two-phase Peng-Robinson fluid of the fluid model GAMMA
// (type tag 4).  Phase 0 is vapour-like (its phase object takes the largest
// root of the cubic), phase 1 liquid-like (the smallest); K_i = y_i / x_i,
// y the phase-0 and x the phase-1 mole fractions.  Units: bar, K.
//
// It serves three callers:
//   - the Fluid slots (cell phase detection, cell flash, EOS coefficients,
//     initial phase state, well-stream flash with a stability test);
//   - simpleStatus, the vapour-like / liquid-like label of a single-phase
//     mixture;
//   - phaseSplit, the tie-line whose midpoint has given mole fractions
//     (GammaPhaseSplit.cpp), for the tie-line tabulation.
//
// Gamma coordinates.  A tie-line is named by the midpoint mole fractions of
// nc - 2 of the components; the other two close the midpoint's sum.  Which
// components play which part is the fluid's `gammaComponents`, fixed at
// construction from the components themselves, not from their order in the
// deck: with the cells' initial composition (ZMF), the closing pair is the
// most abundant component of the more volatile half and the most abundant
// of the less volatile half (halves by Wilson K-value at the reference
// temperature); without one, the most and the least volatile component.
// The gamma coordinates are the others from the most volatile down.  With
// one closing component on each side, every midpoint of the two-phase
// region has one split between them that puts it on a tie-line; two
// components of nearly the same volatility would leave the closure
// ill-posed (its denominator is K_a - K_b) and the gamma space of most
// tie-lines empty.  An abundant closing pair keeps the closure away from
// zero: where a closing component is a trace (nitrogen stripped by CO2),
// the corner tie-lines around a cell hold negative midpoint fractions of
// it, and their blends negative mole fractions.
//
// Per-cell memory (per stream index for a well's copy): the K-values of the
// last accepted result and the pressure at which it was accepted (-50 bar
// when there is none).  A pressure change of more than 50 bar since then
// makes the next call re-initialise the K-values by Wilson's correlation; a
// K row that was never set is started from Wilson values at once (a flash
// from zero K-values cannot bracket its phase fraction).
//
// Phase-state codes differ by operation (the enums below).  One instance
// per thread (a well holds its own copy), the thread instances of a
// reservoir holding one per-cell store (shareCellStore); per-call temporaries are
// thread_local scratch grown once, so warm calls allocate nothing.

#include <vector>

#include "FluidTables/ComponentData.h"
#include "Fluids/EOSPhase.h"
#include "Fluids/Fluid.h"
#include "Fluids/MultiPhaseFlash.h"
#include "Fluids/SharedCellArray.h"
#include "Fluids/QKSolverInterface.h"
#include "Fluids/StabilityTest.h"
#include "ovrix/AD.h"

struct SimulatorData;

// States of detectPhaseChange (slot 2) and simpleStatus.
enum GammaDetectState : int {
    // Two phases after an accepted split (XCP and NU written).
    kGammaSplit = 0,
    // Single phase, all material vapour-like (phase 0).
    kGammaVapourLike = 3,
    // Single phase, all material liquid-like (phase 1).
    kGammaLiquidLike = 4,
};

// States of wellFlash (slot 1) and initializePhaseState (slot 11; it also
// passes kGammaVapourLike and kGammaLiquidLike on from slot 2).
enum GammaPhaseState : int {
    kGammaOnlyPhase0 = 0,
    kGammaOnlyPhase1 = 1,
    kGammaBothPhases = 2,
};

// Results of phaseSplit.
enum GammaSplitResult : int { kGammaSplitDone = 0, kGammaSplitFailed = -1 };

// Results of the SSI stage of phaseSplit.
enum GammaFlashResult : int {
    kGammaFlashConverged = 0,
    // Limit reached, or a K-value within 1e-8 of 1 (not a failure).
    kGammaFlashNotConverged = 1,
    kGammaFlashPhase1Failed = -2,
    kGammaFlashPhase0Failed = -3,
};

// Results of the Newton stage of phaseSplit.
enum GammaNewtonResult : int {
    kGammaNewtonConverged = 0,
    // Limit reached or a singular Newton system.
    kGammaNewtonNotConverged = 1,
    kGammaNewtonPhase1Failed = -1,
    kGammaNewtonPhase0Failed = -2,
};

// Results of one stability attempt (stabilityTrial).
enum GammaTrialResult : int {
    kGammaTrialTrivial = -1,
    // Stable against a liquid-like trial: the feed is vapour-like.
    kGammaTrialStableVapour = 0,
    // Stable against a vapour-like trial: the feed is liquid-like.
    kGammaTrialStableLiquid = 1,
    kGammaTrialUnstable = 2,
};

class GammaFluid : public Fluid {
public:
    // From the current input: component library by name, the input's
    // component data over it, Peng-Robinson whatever the input says; the
    // per-cell stores sized for the grid's cells.  A run of other than two
    // phases, or with a water component, is refused (exit code 1).
    GammaFluid();
    // A copy for `cellCount` streams (a well's): the component data and
    // settings, with empty per-cell stores.
    GammaFluid(const GammaFluid& other, int cellCount);
    ~GammaFluid() override;

    // ----- Fluid slots -----
    void wellFlash(ovrix::ADscalar* row, int cell, int& state) override;
    void detectPhaseChange(ovrix::ADscalar* row, int cell, int& state, double& iterations) override;
    bool flash(ovrix::ADscalar* row, int cell, double& iterations) override;
    int computeCoefficients(double pressure, double temperature) override;
    int computeEOSCoefficients(const ovrix::ADscalar* pressure, const ovrix::ADscalar* temperature) override;
    void allocateCellData() override {}
    void shareCellStore(Fluid& owner) override;
    int initializePhaseState(ovrix::ADscalar* row, int cell, int& state) override;
    std::unique_ptr<Fluid> clone() const override;
    std::unique_ptr<Fluid> copyForCells(int cells) const override;

    // ----- further operations -----

    // kGammaVapourLike or kGammaLiquidLike for the mixture z (nc values) at
    // P and T, from the vapour-like root of the cubic; the per-cell stores
    // are not used.
    int simpleStatus(double P, double T, const ovrix::ADscalar* z);
    // The tie-line through the midpoint g (nc entries by component; the
    // entries of the gamma components are used, those of the closing pair
    // are not) at P and T: K (nc) is the start and, on success, y / x of the
    // result; x (liquid-like) and y (vapour-like) are written on success
    // only.  `newtonIterations` grows by one per Newton step.
    int phaseSplit(double P, double T, const std::vector<double>& g, std::vector<double>& K,
                   std::vector<double>& x, std::vector<double>& y, int& newtonIterations);
    // Stability of a single-phase stream (state 0 or 1 in, 0, 1 or 2 out),
    // from the stream's stored K-values and, when undecided, from Wilson's.
    void checkStability(double P, double T, const ovrix::ADscalar* z, int& state, int cell, double& iterations);
    // One stability attempt: kind 0 a vapour-like trial (W = z K), kind 1 a
    // liquid-like one (W = z / K); K is updated from a decided attempt.
    int stabilityTrial(double P, const ovrix::ADscalar* feed, double* K, int kind, double& iterations);
    int stabilitySSI(double P, double tol, const ovrix::ADscalar* feed, ovrix::ADscalar* W, double& tpd, int& n);
    int stabilityNewton(double P, double tol, const ovrix::ADscalar* feed, ovrix::ADscalar* W, double& tpd,
                        int& n);
    // The stored K-values of a cell by Wilson's correlation at P and T.
    void wilsonKValues(int cell, double P, double T);
    // Liquid-like by the phase-0 object's last value solve (its Z, A, B).
    bool liquidLike() const;

    // The cell's stored K-values (nc entries).
    double* storedKValues(int cell) { return &kValueStore[static_cast<std::size_t>(cell) * nc]; }
    EOSPhase& phase(int p) const;

    // The component of gamma coordinate k (k < nc - 2), from the most
    // volatile down, then the closing pair at nc - 2, nc - 1: the most and
    // the least volatile component, or, given the fluid's abundance of every
    // component (nc entries), the most abundant of the more volatile half
    // and the most abundant of the less volatile half.
    static std::vector<int> gammaComponentOrder(const ComponentData& data, int nc, double temperature,
                                                const std::vector<double>& abundance = {});
    // The mean initial mole fraction of every component over the cells
    // (ZMF); empty without a composition of nc entries per cell.
    static std::vector<double> initialAbundance(const SimulatorData& input, int nc);
    // The temperature that orders the components: the middle of the CSAT
    // temperature range, else the first cell's temperature, else standard.
    static double orderingTemperature(const SimulatorData& input);

    // ----- data -----
    int nc;
    int np;
    ComponentData componentData;
    FlashSettings settings;
    std::vector<double> newtonStep;
    std::vector<ovrix::ADscalar> fugacityWork;
    SharedCellArray kValueStore;
    SharedCellArray lastFlashPressure;
    double pressureChangeThreshold = 50.0;
    int cellCount;
    std::vector<ovrix::ADscalar> wellWorkRow;
    MultiPhaseFlash multiPhaseFlash;
    ovrix::ADscalar pressureWork;
    std::vector<int> phaseOrder;
    std::vector<int> gammaComponents;

private:
    // Body shared by both constructors.
    void setUp();
    // The cell's K-values to start a flash from: Wilson's first when the
    // row was never set.
    void startingKValues(int cell, double P, double T, double* K);
    // The flash of the cell's perturbed feed from a working copy of its
    // stored K-values (slot 2 first re-initialises the store after a
    // pressure move, for the next call), the fractions starting at
    // `startFraction`; results in the thread's scratch.
    int cellFlash(const ovrix::ADscalar* row, int cell, bool slot2, double startFraction, int& ssi, int& newton);
    // Single-phase label of the mixture z by the phase-0 value solve.
    bool labelLiquidLike(double P, double T, const ovrix::ADscalar* z);
    // The two stages of phaseSplit.
    int GammaFlash(double P, double T, double tol, const std::vector<double>& g, std::vector<double>& K,
                   ovrix::ADscalar* x, ovrix::ADscalar* y);
    int eos_calculation(double P, double T, double tol, const std::vector<double>& g, ovrix::ADscalar* x,
                        ovrix::ADscalar* y, int& newtonIterations);

    QKSolverInterface splitSolver;
};
