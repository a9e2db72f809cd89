#pragma once
// The fluid of the COMPOSITIONAL model with at most two phases: a cubic
// equation of state (Peng-Robinson unless the input's EOS keyword names RK
// or SRK) over the input's library components.
//
// Phases: phase 0 is vapour-like (its EOSPhase takes the largest real root
// of the cubic), phase 1 liquid-like (the smallest).  K-values are
// K_i = x_{0,i} / x_{1,i}, the sense of Wilson's correlation.  Phase states:
// 0 only phase 0, 1 only phase 1, 2 both.
//
// Per cell the fluid keeps its last K-values and the pressure at which a
// stability test last found a non-trivial answer (`lastFlashPressure`,
// -pressureChangeThreshold = -50 when there is none).  resetKValues puts
// Wilson's K-values into a cell's row when the pressure has moved by more
// than 50 bar (strictly) from that reference; a trivial stability answer
// sets the reference to -50, so the next reset restarts from Wilson.
//
// Cell operations (CompositionalCellOperations.cpp):
//   detectPhaseChange  with CSAT on, the tie-line tabulation first (a
//                      two-phase answer writes the split's XCP and NU values
//                      and the cell's K-values); without an answer, reset,
//                      then the tangent-plane stability test
//                      (CompositionalStability.cpp) decides the state;
//   flash              the two-phase split by MultiPhaseFlash from the
//                      cell's K-values (Wilson's when they were never
//                      set); a failed or collapsed split (both phases of
//                      one composition) returns false and leaves the row
//                      and the cell's K-values as they were;
//   wellFlash          both for a well stream, then the stream's phase
//                      properties with derivatives;
//   initializePhaseState  the initial state and split of a cell.
//
// Water: the fluid has no water component; a run with the input's water
// flag is refused when the fluid is built (exit code 1).  With CSAT given
// the fluid owns a CSAT_Interpolation that flashes through a
// CompositionalTieLineFlash over this fluid; copies carry no tabulation.
//
// Ownership and threading: one fluid per thread and one copy per well
// (createFluidCopy, whose cell count sizes the per-cell store of the copy);
// a copy starts with an empty store.  The thread fluids of a reservoir hold
// one per-cell store in common (shareCellStore).  Every work vector is sized by the
// constructor, so the cell operations allocate nothing once the AD
// derivative buffers have grown.

#include <memory>
#include <vector>

#include "Fluids/Fluid.h"
#include "Fluids/SharedCellArray.h"
#include "ovrix/AD.h"

class CSAT_Interpolation;
class ComponentData;
class CompositionalTieLineFlash;
class MultiPhaseFlash;
class QKSolverInterface;

// Phase states of the two-phase equation-of-state fluid.
enum CompositionalPhaseState : int {
    kVapourOnly = 0,
    kLiquidOnly = 1,
    kTwoPhase = 2,
};

// Results of the stability stages.
enum StabilityStageResult : int {
    kStabilityConverged = 0,
    kStabilityFailed = -1,
    kStabilityFeedFailed = -2,
    kStabilityLimitReached = -3,
};

class CompositionalFluid : public Fluid {
public:
    // Builds the fluid from the current input (components, EOS type, flash
    // settings); type tag Compositional.
    CompositionalFluid();
    // A copy for `cellCount` cells: same component data and settings, an
    // empty K-value store.
    CompositionalFluid(const CompositionalFluid& source, int cellCount);
    ~CompositionalFluid() override;

    std::unique_ptr<Fluid> clone() const override;
    std::unique_ptr<Fluid> copyForCells(int cellCount) const override;

    // ----- cell operations (CompositionalCellOperations.cpp) -----

    void wellFlash(ovrix::ADscalar* row, int cell, int& state) override;
    // Sets NU of a single-phase answer; `iterations` receives the
    // stability work (0.7 per successive-substitution iteration, 1 per
    // Newton iteration).
    void detectPhaseChange(ovrix::ADscalar* row, int cell, int& state, double& iterations) override;
    // XCP and NU values of the split on success; `iterations` receives the
    // flash work.
    bool flash(ovrix::ADscalar* row, int cell, double& iterations) override;
    int initializePhaseState(ovrix::ADscalar* row, int cell, int& state) override;

    // ----- coefficients and the K-value store -----

    int computeCoefficients(double pressure, double temperature) override;
    int computeEOSCoefficients(const ovrix::ADscalar* pressure, const ovrix::ADscalar* temperature) override;
    void resetKValues(double pressure, double temperature, int cell) override;
    void getKValues(double* destination, int cell) override;
    void setKValues(const double* source, int cell) override;
    void allocateCellData() override;
    void shareCellStore(Fluid& owner) override;

    // Wilson's K-values of the fluid's components at (P, T) into out[0, nc).
    void wilsonKValues(double pressure, double temperature, double* out) const;
    // Li's rule: true (liquid-like, phase 1) when T is below the
    // pseudo-critical temperature sum z_i Vc_i Tc_i / sum z_i Vc_i; the
    // pressure is not used.
    bool isLiquidLike(double pressure, double temperature, const std::vector<double>& composition) const;
    bool isLiquidLike(double pressure, double temperature, const ovrix::ADscalar* composition) const;

    // ----- stability test (CompositionalStability.cpp) -----

    // Phase state of the feed z (nc values read) at (P, T) by the
    // tangent-plane test, from the cell's K-values and then from Wilson's;
    // `state` in (the cell's state) and out (0, 1 or 2).  Writes the cell's
    // K-values and lastFlashPressure; `iterations` receives the work.
    void detectPhaseStateByStability(double pressure, double temperature, const ovrix::ADscalar* z, int& state,
                                     int cell, double& iterations);
    // Successive substitution for a stationary point of the tangent-plane
    // distance of the trial W (values, updated in place) against the feed.
    // kStabilityConverged with result = -ln(sum W), kStabilityFailed when a
    // cubic solve failed, kStabilityLimitReached; result 0 on failure.
    int stabilityTestSSI(double pressure, const ovrix::ADscalar* feed, ovrix::ADscalar* W, double tolerance,
                         double& result, int& iterations);
    // Newton iteration on the same fixed point; kStabilityConverged or
    // kStabilityFailed (failed update, zero pivot, iteration limit).
    int stabilityTestNewton(double pressure, const ovrix::ADscalar* feed, ovrix::ADscalar* W, double tolerance,
                            double& result, int& iterations);
    // The fixed-point map of the Newton stage with derivatives:
    // out_i = x_i f_feed,i / f_trial,i.  kStabilityConverged,
    // kStabilityFailed when the trial's cubic solve fails,
    // kStabilityFeedFailed when the feed's does.
    int computeTrialUpdate(const ovrix::ADscalar* x, const ovrix::ADscalar* feed, double pressure,
                           ovrix::ADscalar* out);

    // ----- data -----

    std::unique_ptr<ComponentData> componentData;
    int cellCount = 0;
    double pressureChangeThreshold = 50.0;
    // Flash and stability settings of the fluid input.
    double ssiTolerance = 1e-4;
    double newtonTolerance = 1e-6;
    int flashIterationLimit = 100;

    ovrix::ADvector_T fugacityWork;        // trial [0, nc), feed [nc, 2nc)
    ovrix::ADscalar pressureWork;          // of the last flash call
    ovrix::ADscalar temperatureWork;
    ovrix::ADvector_T feedNormalized;      // nc
    // Trial composition W; entry i carries the unit derivative of unknown i.
    ovrix::ADvector_T trialComposition;
    ovrix::ADvector_T wellWorkRow;         // one entry per layout column
    std::unique_ptr<MultiPhaseFlash> multiPhaseFlash;
    SharedCellArray kValueStore;       // cellCount x nc
    SharedCellArray lastFlashPressure; // cellCount
    bool csatEnabled = false;
    // The tabulation and the flash it uses (null without CSAT and in
    // copies); the engine outlives the tabulation.
    std::unique_ptr<CompositionalTieLineFlash> tieLineEngine;
    std::unique_ptr<CSAT_Interpolation> csatInterpolation;
    std::vector<double> flashPhaseFractions;  // np
    std::vector<double> flashKValues;         // nc
    std::vector<double> flashFeed;            // nc
    std::vector<double> flashCompositions;    // np nc, phase-major
    std::vector<int> phaseOrder;              // 0 .. np-1
    std::vector<int> flashPhaseOrder;         // np-1 .. 0

private:
    // The members sized from nc and np, the phase objects and the flash.
    void buildWorkStorage();
    double* kRow(int cell) { return kValueStore.data() + static_cast<std::size_t>(cell) * nc(); }
    int nc() const { return hydrocarbonCount; }
    // One attempt of the stability decision from the trial in
    // trialComposition: successive substitution, then Newton.  The
    // stationary point's result r (0 for a trivial or failed attempt).
    double stabilityAttempt(double pressure, double& iterations);
};
