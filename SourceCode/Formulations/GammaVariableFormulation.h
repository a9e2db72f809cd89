#pragma once
// Gamma-variable formulation (MODEL formulation GAMMA, code 2) of two-phase
// (gas 0, oil 1) runs with the GAMMA fluid model.  Phase behaviour comes
// from the gamma-space interpolation (CSP_Interpolation) instead of a flash:
// a tie-line is named by nc - 2 gamma coordinates, and the interpolation
// gives both phase compositions on it at the cell's pressure and
// temperature.
//
// A cell is in one of two modes, told by its status:
//   GAMMA mode, statuses 0 {gas}, 1 {oil}, 2 {gas, oil}: unknowns P, nu
//     (gas mole fraction, NU_0) and gamma_0 .. gamma_(nc-3), the midpoint
//     fractions of the gamma fluid's gamma components (an abundant light
//     and an abundant heavy component close the midpoint, whatever the
//     deck's order; GammaFluid.h); compositions from the interpolation, z = nu y + (1 - nu) x;
//   MOLAR mode, statuses 3 {gas}, 4 {oil}: unknowns P and z_0 .. z_(nc-2);
//     the one phase has the overall composition, nu is 1 or 0.
// Status 5 is the well blocks'; -1 a failed status update.  Both modes have
// nc unknowns per cell.  The thermal switch is refused with this
// formulation when MODEL is read (no energy terms are written).
//
// Mode switching (updatePhaseStatus): a GAMMA cell whose pressure reaches
// its simplex's critical pressure estimate, or whose nu lies more than
// kBeyondTieLineEnd outside [0, 1], turns MOLAR (gas when nu > 0.5);
// a MOLAR cell turns GAMMA when the inverse interpolation places its z
// between the ends of a tie-line (0 < nu < 1) at least 3 below the estimate (a z on a tie-line's extension is single phase and stays).
// A MOLAR cell of status 3 stays gas-like; status 4 is labelled again by the
// gamma fluid's simpleStatus.
//
// Update safeguards (values only): chopUpdate bounds nu, damps gamma steps
// to 0.1 and nu steps to 0.2 (z steps to 0.1 in MOLAR mode) and keeps the
// gamma sum below 1 (correctGammaSum); checkVariables rejects a negative or
// non-finite pressure, clamps it into the tabulated CSAT pressure range
// (warning once per run, naming the range) and clamps gamma into
// [1e-13, 0.9999999999999].  A cell that starts outside the tabulated
// pressure or temperature range is refused (exit 1, naming CSAT).
//
// Failures: a failed interpolation in computeCellProperties leaves the
// cell's component moles NaN (the residual norm is not finite and the
// Newton solver rejects the iteration and cuts the step); in
// updatePhaseStatus it gives status -1.
//
// Threads: one object serves every thread; the operations are const, each
// caller passes its own rows and GammaFluid, and the one interpolation is
// shared (see CSP_Interpolation.h).  Temporaries are thread-local scratch.

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "Formulations/NonlinearFormulation.h"

class CSP_Interpolation;
class GammaFluid;
class TieLineFlash;

// Statuses of the gamma formulation.
enum GammaCellStatus : int {
    kGammaModeGas = 0,
    kGammaModeOil = 1,
    kGammaModeBoth = 2,
    kMolarModeGas = 3,
    kMolarModeOil = 4,
    kGammaWellBlock = 5,
};

class GammaVariableFormulation : public NonlinearFormulation {
public:
    // Over the current input: its CSAT settings build the tabulation, its
    // grid and ACSP_SIMPLEXES list the interpolation.
    GammaVariableFormulation();
    // Over a given interpolation (tests).
    explicit GammaVariableFormulation(std::shared_ptr<CSP_Interpolation> interpolation);
    ~GammaVariableFormulation() override;

    void computeDependentVariables(ADscalar* row, int status) const override;
    double updatePhaseStatus(ADscalar* row, int cell, int* status, Fluid* fluid, bool force) const override;
    void applyStatus(ADscalar* row, int cell, int status, Fluid* fluid) const override;
    void computeCellProperties(ADscalar* row, int cell, int status, Fluid* fluid) const override;
    void chopUpdate(ADscalar* newRow, const ADscalar* oldRow, int status) const override;
    RowCheck checkVariables(ADscalar* row) const override;
    void computeLocalTerms(ADscalar* residualRow, const ADscalar* row, int status, double* scaleRow) const override;
    // The fluid's initial phase state; a cell on a tie-line then gets the
    // gamma and nu whose interpolated tie-line passes through its overall
    // composition (the one of the input, which stays), or turns MOLAR when
    // none does below the near-critical band.
    void initializeCell(ADscalar* row, int cell, int* status, Fluid* fluid) const override;
    void buildVariableTable(int* table) const override;
    void buildStatusPhaseLists() override;

    // Values below `lower` become lowValue, above `upper` highValue ("Zc
    // correction" at level 3); a sum off 1 by more than 1e-6 is reported;
    // after a correction all are rescaled to sum 1.  Values only.
    static void correctZc(double lower, double upper, double lowValue, double highValue, ADscalar* fractions,
                          int count);
    // z = nu y + (1 - nu) x per component (values only, or with
    // derivatives), the last one closed, then correctZc.
    static void zcFromPhaseCompositions(ADscalar* z, const ADscalar* compositions, ADscalar* nu, bool valuesOnly);
    // Keeps nu 1e-8 inside the poles of the Rachford-Rice function of the
    // tie-line; NU_1 := 1 - nu.
    static void boundPhaseFraction(const ADscalar* compositions, ADscalar* nu);
    // gamma_k = (y_c + x_c) / 2 for c = gammaComponents[k] (the gamma
    // fluid's component of coordinate k), then limitGamma.
    static void gammaFromPhaseCompositions(ADscalar* row, const std::vector<int>& gammaComponents, bool valuesOnly);
    static void limitGamma(ADscalar* gamma, int count, double lower, double upper);
    // 1 when nu < 1e-12, 0 when NU_1 < 1e-12, else 2.
    static int statusFromPhaseFractions(const ADscalar* row);
    // When the new coordinates sum to 1 or more, moves them back along the
    // step to the sum 0.9999999999; when the old ones did already (no step
    // back reaches it), scales the new ones to that sum.
    static void correctGammaSum(ADscalar* newGamma, const ADscalar* oldGamma, int count);

    int updateGammaCell(ADscalar* row, int cell, GammaFluid& fluid, int status) const;
    int updateMolarCell(ADscalar* row, int cell, GammaFluid& fluid, int status) const;

    static constexpr double kFractionUpperBound = 0.9999999999999;
    static constexpr double kFractionLowerBound = 1e-13;
    static constexpr double kGammaSumTarget = 0.9999999999;
    // A GAMMA-mode cell whose nu lies further than this outside [0, 1]
    // changes to MOLAR mode; it returns only with nu inside (0, 1).
    static constexpr double kBeyondTieLineEnd = 0.1;

    std::shared_ptr<CSP_Interpolation> cspInterpolation;
    // The first and last pressure (bar) and temperature (K) node of the
    // tabulation: checkVariables keeps cell pressures inside, and a cell that
    // starts outside is refused.
    std::array<double, 2> pressureRange{0.0, 0.0};
    std::array<double, 2> temperatureRange{0.0, 0.0};

private:
    void setUp();
    void takeTabulatedRanges();
    // Ends the run (exit 1, naming CSAT) when a cell starts outside the
    // tabulated pressure or temperature range.
    void refuseConditionsOutsideTheTables(double P, double T, int cell) const;
    // The tie-line engine of the thread's fluid.
    static TieLineFlash& engineOf(GammaFluid& fluid);
    static GammaFluid& gammaFluidOf(Fluid* fluid);

    mutable std::atomic<bool> pressureClampReported{false};
};
