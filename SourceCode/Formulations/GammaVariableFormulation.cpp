#include "Formulations/GammaVariableFormulation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "CSAT/CSAT_Interpolation.h"
#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Fluids/CSP_Interpolation.h"
#include "Fluids/Fluid.h"
#include "Fluids/GammaFluid.h"
#include "Fluids/TieLineFlashEngines.h"
#include "Input/SimulatorData.h"
#include "Layout/GlobalCounts.h"
#include "Layout/PhaseIndices.h"
#include "ovrix/AD.h"

using ovrix::ADscalar;

namespace {

using L = CellPropertyLayout;

// A phase fraction below this: the phase is absent.
constexpr double kAbsentFraction = 1e-12;
// Sums of z further than this from 1 are reported.
constexpr double kZcSumTolerance = 1e-6;
// K-values within this of 1 leave nu unbounded.
constexpr double kUnitKValueBand = 1e-8;
// Distance of a bounded nu from its pole.
constexpr double kPoleMargin = 1e-8;
// Steps up to this size are never damped.
constexpr double kSmallStep = 1e-4;
// Largest gamma and overall-fraction step, and largest nu step.
constexpr double kGammaStep = 0.1;
constexpr double kPhaseFractionStep = 0.2;
// Where nu outside [0, 1] is put back when it started inside.
constexpr double kAboveOne = 1.00000001;
constexpr double kBelowZero = -1e-8;
// The interpolation's bound margin of the gamma update.
constexpr double kInterpolationTolerance = 1e-15;
// How far a cell temperature may lie outside the tabulated range (rounding
// of the deck's values).
constexpr double kTemperatureSlack = 1e-6;

template <class... Parts>
void logLine(int level, const Parts&... parts)
{
#pragma omp critical(reservoir_log)
    {
        LogChannel& out = Logger::instance().channel(level);
        (out << ... << parts);
    }
}

// On the channel of the logger's message level pair.
template <class... Parts>
void logMessage(const Parts&... parts)
{
#pragma omp critical(reservoir_log)
    {
        Logger& logger = Logger::instance();
        LogChannel& out = logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel());
        (out << ... << parts);
    }
}

struct Scratch {
    std::vector<ADscalar> compositions;
    ADscalar moles;
};
thread_local Scratch scratch;

} // namespace

GammaVariableFormulation::GammaVariableFormulation()
{
    setUp();
    const SimulatorData& data = SimulatorData::instance();
    auto tabulation = std::make_shared<CSAT_Interpolation>(data.fluid.csatSettings, nullptr);
    cspInterpolation = std::make_shared<CSP_Interpolation>(GlobalCounts::nc, GlobalCounts::np,
                                                           kInterpolationTolerance, tabulation);
    takeTabulatedRanges();
}

GammaVariableFormulation::GammaVariableFormulation(std::shared_ptr<CSP_Interpolation> interpolation)
    : cspInterpolation(std::move(interpolation))
{
    setUp();
    takeTabulatedRanges();
}

void GammaVariableFormulation::takeTabulatedRanges()
{
    if (cspInterpolation) {
        const CSAT_Interpolation& tab = *cspInterpolation->tieLineTabulation;
        pressureRange = {tab.pressures.front(), tab.pressures.back()};
        temperatureRange = {tab.temperatures.front(), tab.temperatures.back()};
    } else {
        // Without an interpolation (a formulation for tests): the input's
        // CSAT record.
        const CsatSettings& csat = SimulatorData::instance().fluid.csatSettings;
        pressureRange = {csat.pressureMin, csat.pressureMax};
        temperatureRange = {csat.temperatureMin, csat.temperatureMax};
    }
}

GammaVariableFormulation::~GammaVariableFormulation() = default;

void GammaVariableFormulation::setUp()
{
    name = "GammaVariableFormulation";
    GlobalCountsSetup::setUnknownsPerCell(GlobalCounts::equationsPerCell);
    GlobalCountsSetup::setPhaseStatusCount(kGammaWellBlock + 1);
    buildStatusPhaseLists();
}

void GammaVariableFormulation::buildStatusPhaseLists()
{
    const int gas = gasPhaseIndex;
    const int oil = oilPhaseIndex;
    statusPhases = {{gas}, {oil}, {gas, oil}, {gas}, {oil}};
    for (std::vector<int>& phases : statusPhases) std::sort(phases.begin(), phases.end());
}

void GammaVariableFormulation::buildVariableTable(int* table) const
{
    const int nc = GlobalCounts::nc;
    const int width = GlobalCounts::propertyCount;
    for (int s = kGammaModeGas; s <= kMolarModeOil; ++s) {
        int* entry = table + s * width;
        int k = 0;
        entry[L::PRES] = k++;
        if (thermal) entry[L::TEMP] = k++;
        if (s <= kGammaModeBoth) {
            entry[L::NU] = k++;
            for (int j = 0; j + 2 < nc; ++j) entry[L::GAMMA + j] = k++;
        } else {
            for (int j = 0; j + 1 < nc; ++j) entry[L::ZC + j] = k++;
        }
    }
}

// ----- closures and corrections -----------------------------------------------------

void GammaVariableFormulation::correctZc(double lower, double upper, double lowValue, double highValue,
                                         ADscalar* fractions, int count)
{
    double sum = 0.0;
    double corrected = 0.0;
    bool changed = false;
    for (int i = 0; i < count; ++i) {
        double& v = fractions[i].value;
        sum += v;
        if (v < lower) {
            v = lowValue;
            changed = true;
            logLine(kDebugLevel, "Zc correction\n");
        } else if (v > upper) {
            v = highValue;
            changed = true;
            logLine(kDebugLevel, "Zc correction\n");
        }
        corrected += v;
    }
    if (sum > 1.0 + kZcSumTolerance || sum < 1.0 - kZcSumTolerance)
        logMessage("==========Incorrect Zc representation=== = ", 1.0 - sum, "\n");
    if (changed)
        for (int i = 0; i < count; ++i) fractions[i].value *= 1.0 / corrected;
}

void GammaVariableFormulation::computeDependentVariables(ADscalar* row, int /*status*/) const
{
    const int nc = GlobalCounts::nc;
    ADscalar& last = row[L::ZC + nc - 1];
    last = 1.0;
    for (int i = 0; i + 1 < nc; ++i) last -= row[L::ZC + i];
    correctZc(0.0, 1.0, kFractionLowerBound, kFractionUpperBound, row + L::ZC, nc);
    row[L::NU + 1] = 1.0 - row[L::NU];
}

void GammaVariableFormulation::zcFromPhaseCompositions(ADscalar* z, const ADscalar* x, ADscalar* nu, bool valuesOnly)
{
    const int nc = GlobalCounts::nc;
    nu[1] = 1.0 - nu[0];
    for (int i = 0; i < nc; ++i) {
        if (valuesOnly) z[i].value = nu[0].value * x[i].value + nu[1].value * x[nc + i].value;
        else z[i] = nu[0] * x[i] + nu[1] * x[nc + i];
    }
    ADscalar& last = z[nc - 1];
    last = 1.0;
    for (int i = 0; i + 1 < nc; ++i) last -= z[i];
    correctZc(0.0, 1.0, kFractionLowerBound, kFractionUpperBound, z, nc);
}

void GammaVariableFormulation::boundPhaseFraction(const ADscalar* x, ADscalar* nu)
{
    // z_i = x1_i + nu (x0_i - x1_i) vanishes at nu = 1 / (1 - K_i): a lower
    // bound of nu when the phase-0 fraction is the larger one, an upper bound
    // when it is the smaller.  For positive fractions that is the smallest K
    // giving the upper and the largest the lower bound; an interpolated
    // tie-line may hold a slightly negative fraction (K_i < 0), whose bound
    // keeps that component's z from below.  A component with no positive
    // fraction bounds nothing.
    const int nc = GlobalCounts::nc;
    double upper = std::numeric_limits<double>::infinity();
    double lower = -upper;
    for (int i = 0; i < nc; ++i) {
        const double y = x[i].value;
        const double w = x[nc + i].value;
        const double K = y / w;
        if (K > 1.0 - kUnitKValueBand && K < 1.0 + kUnitKValueBand) return;
        if (!(y > 0.0 || w > 0.0)) continue;
        const double pole = 1.0 / (1.0 - K);
        if (y > w) lower = std::max(lower, pole);
        else upper = std::min(upper, pole);
    }
    if (!(lower < upper)) return;
    if (nu[0].value >= upper) nu[0].value = upper - kPoleMargin;
    if (nu[0].value <= lower) nu[0].value = lower + kPoleMargin;
    nu[1] = 1.0 - nu[0];
}

void GammaVariableFormulation::limitGamma(ADscalar* gamma, int count, double lower, double upper)
{
    for (int k = 0; k < count; ++k) {
        double& g = gamma[k].value;
        if (g < lower) {
            g = lower;
            logLine(kDebugLevel, "Correct gamma lim low\n");
        }
        if (g > upper) {
            g = upper;
            logLine(kDebugLevel, "Correct gamma lim high\n");
        }
    }
}

void GammaVariableFormulation::gammaFromPhaseCompositions(ADscalar* row, const std::vector<int>& gammaComponents,
                                                          bool valuesOnly)
{
    const int nc = GlobalCounts::nc;
    for (int k = 0; k + 2 < nc; ++k) {
        const int c = gammaComponents[static_cast<std::size_t>(k)];
        const ADscalar& y = row[L::XCP + c];
        const ADscalar& x = row[L::XCP + nc + c];
        if (valuesOnly) row[L::GAMMA + k].value = 0.5 * y.value + 0.5 * x.value;
        else row[L::GAMMA + k] = 0.5 * y + 0.5 * x;
    }
    limitGamma(row + L::GAMMA, nc - 2, kFractionLowerBound, kFractionUpperBound);
}

int GammaVariableFormulation::statusFromPhaseFractions(const ADscalar* row)
{
    if (row[L::NU].value < kAbsentFraction) return kGammaModeOil;
    if (row[L::NU + 1].value < kAbsentFraction) return kGammaModeGas;
    return kGammaModeBoth;
}

void GammaVariableFormulation::correctGammaSum(ADscalar* newGamma, const ADscalar* oldGamma, int count)
{
    double before = 0.0;
    double after = 0.0;
    for (int k = 0; k < count; ++k) {
        before += oldGamma[k].value;
        after += newGamma[k].value;
    }
    if (after < 1.0) return;
    logMessage("Correct gamma sum\n");
    if (before < 1.0) {
        const double l = (kGammaSumTarget - before) / (after - before);
        for (int k = 0; k < count; ++k)
            newGamma[k].value = oldGamma[k].value + l * (newGamma[k].value - oldGamma[k].value);
    } else {
        // No point of the step sums below 1: scale the new point instead.
        for (int k = 0; k < count; ++k) newGamma[k].value *= kGammaSumTarget / after;
    }
}

// ----- status -------------------------------------------------------------------------

GammaFluid& GammaVariableFormulation::gammaFluidOf(Fluid* fluid)
{
    auto* gamma = dynamic_cast<GammaFluid*>(fluid);
    if (gamma == nullptr) failedCheck("GammaVariableFormulation: the cell's fluid is not a gamma fluid");
    return *gamma;
}

TieLineFlash& GammaVariableFormulation::engineOf(GammaFluid& fluid)
{
    // One engine per thread, remade only when the thread's fluid changes
    // (a later fluid at the same address with another component count would
    // not fit the engine's work storage).
    thread_local const GammaFluid* owner = nullptr;
    thread_local int components = 0;
    thread_local std::unique_ptr<GammaTieLineFlash> engine;
    if (owner != &fluid || components != fluid.nc || !engine) {
        engine = std::make_unique<GammaTieLineFlash>(fluid);
        owner = &fluid;
        components = fluid.nc;
    }
    return *engine;
}

double GammaVariableFormulation::updatePhaseStatus(ADscalar* row, int cell, int* status, Fluid* fluid,
                                                   bool /*force*/) const
{
    if (statusFrozen) return 0.0;
    fluid->computeEOSCoefficients(&row[L::PRES], &row[L::TEMP]);
    GammaFluid& gamma = gammaFluidOf(fluid);
    *status = *status >= kMolarModeGas ? updateMolarCell(row, cell, gamma, *status)
                                       : updateGammaCell(row, cell, gamma, *status);
    return 0.0;
}

int GammaVariableFormulation::updateGammaCell(ADscalar* row, int cell, GammaFluid& fluid, int /*status*/) const
{
    const int nc = GlobalCounts::nc;
    std::vector<ADscalar>& x = scratch.compositions;
    x.resize(static_cast<std::size_t>(GlobalCounts::np * nc));
    bool singlePhase = false;
    if (!cspInterpolation->interpolateGamma(row[L::PRES], row[L::TEMP], row + L::NU, row + L::GAMMA, cell,
                                            engineOf(fluid), true, x.data(), singlePhase)) {
        logMessage("Problems in CSP interpolation...\n");
        return -1;
    }
    if (!singlePhase) {
        const double nu = row[L::NU].value;
        if (nu <= 1.0 + kBeyondTieLineEnd && nu >= -kBeyondTieLineEnd) return statusFromPhaseFractions(row);
        // The composition lies on the extension of its tie-line, beyond an
        // end by more than the band: single phase.  There z = x + nu (y - x)
        // magnifies the kinks of the piecewise-linear tie-line tables by
        // nu, and the Newton iterations of the gamma unknowns cycle (a
        // cell of nearly pure CO2 at nu 2.2 did, between two gamma points,
        // until the step could not be cut further).  The cell goes on with
        // the composition of its present gamma and nu; it returns to GAMMA
        // mode once the composition lies between the tie-line's ends.
        if (!cspInterpolation->interpolateGamma(row[L::PRES], row[L::TEMP], row + L::NU, row + L::GAMMA, cell,
                                                engineOf(fluid), false, x.data(), singlePhase)) {
            logMessage("Problems in CSP interpolation...\n");
            return -1;
        }
        boundPhaseFraction(x.data(), row + L::NU);
    }
    zcFromPhaseCompositions(row + L::ZC, x.data(), row + L::NU, false);
    const bool gasLike = row[L::NU].value > 0.5;
    row[L::NU] = gasLike ? 1.0 : 0.0;
    row[L::NU + 1] = 1.0 - row[L::NU].value;
    logLine(kDebugLevel, "Cell ", cell, " Changed to MOLAR\n");
    return gasLike ? kMolarModeGas : kMolarModeOil;
}

int GammaVariableFormulation::updateMolarCell(ADscalar* row, int cell, GammaFluid& fluid, int status) const
{
    bool singlePhase = true;
    const double keptNu = row[L::NU].value;
    if (!cspInterpolation->interpolate(row[L::PRES], row[L::TEMP], row + L::ZC, row + L::NU, row + L::GAMMA, cell,
                                       engineOf(fluid), singlePhase))
        singlePhase = true;
    // A z on the extension of its tie-line is single phase: in GAMMA mode
    // with nu far outside [0, 1] gamma and nu would hardly fix it.
    if (!singlePhase && !(row[L::NU].value > 0.0 && row[L::NU].value < 1.0)) {
        singlePhase = true;
        row[L::NU].value = keptNu;
    }
    if (singlePhase) {
        if (status != kMolarModeGas)
            status = fluid.simpleStatus(row[L::PRES].value, row[L::TEMP].value, row + L::ZC) == kGammaVapourLike
                         ? kMolarModeGas
                         : kMolarModeOil;
        const double f = status == kMolarModeGas ? 1.0 : 0.0;
        row[L::NU] = f;
        row[L::NU + 1] = 1.0 - f;
        return status;
    }
    logLine(kDebugLevel, "Cell ", cell, " Changed to GAMMA\n");
    return statusFromPhaseFractions(row);
}

void GammaVariableFormulation::applyStatus(ADscalar* row, int /*cell*/, int /*status*/, Fluid* fluid) const
{
    computeDependentVariables(row, 0);
    gammaFromPhaseCompositions(row, gammaFluidOf(fluid).gammaComponents, true);
    limitGamma(row + L::GAMMA, GlobalCounts::nc - 2, kFractionLowerBound, kFractionUpperBound);
}

void GammaVariableFormulation::initializeCell(ADscalar* row, int cell, int* status, Fluid* fluid) const
{
    refuseConditionsOutsideTheTables(row[L::PRES].value, row[L::TEMP].value, cell);
    NonlinearFormulation::initializeCell(row, cell, status, fluid);
    if (*status < 0 || *status >= kMolarModeGas) return;
    // The split's tie-line and the interpolated one at its midpoint's gamma
    // differ by the interpolation error; z made from the interpolated one
    // with the split's nu would move the input composition by that error
    // times |nu|.  Gamma and nu are fitted to z instead (the split gave the
    // start).
    GammaFluid& gamma = gammaFluidOf(fluid);
    bool nearCritical = true;
    if (cspInterpolation->interpolate(row[L::PRES], row[L::TEMP], row + L::ZC, row + L::NU, row + L::GAMMA, cell,
                                      engineOf(gamma), nearCritical) &&
        !nearCritical) {
        *status = statusFromPhaseFractions(row);
        return;
    }
    *status = gamma.simpleStatus(row[L::PRES].value, row[L::TEMP].value, row + L::ZC) == kGammaVapourLike
                  ? kMolarModeGas
                  : kMolarModeOil;
    const double f = *status == kMolarModeGas ? 1.0 : 0.0;
    row[L::NU] = f;
    row[L::NU + 1] = 1.0 - f;
}

void GammaVariableFormulation::refuseConditionsOutsideTheTables(double P, double T, int cell) const
{
    if (!(P >= pressureRange[0] && P <= pressureRange[1]))
        fatalError(kExitInputError, "CSAT keyword: the initial pressure ", P, " bar of cell ", cell + 1,
                   " lies outside the tabulated pressure range [", pressureRange[0], ", ", pressureRange[1],
                   "] bar of the GAMMA formulation; give P_MIN and P_MAX (values 2 and 3) that hold every pressure "
                   "of the run. Exit...\n");
    if (!(T >= temperatureRange[0] - kTemperatureSlack && T <= temperatureRange[1] + kTemperatureSlack))
        fatalError(kExitInputError, "CSAT keyword: the temperature ", T, " K of cell ", cell + 1,
                   " lies outside the tabulated temperature range [", temperatureRange[0], ", ", temperatureRange[1],
                   "] K of the GAMMA formulation; give T_MIN and T_MAX (values 5 and 6) that hold the temperatures "
                   "of the grid. Exit...\n");
}

// ----- properties -----------------------------------------------------------------------

void GammaVariableFormulation::computeCellProperties(ADscalar* row, int cell, int status, Fluid* fluid) const
{
    const int nc = GlobalCounts::nc;
    const std::vector<int>& phases = phasesOf(status);
    if (status < kMolarModeGas) {
        bool nearCritical = false;
        if (!cspInterpolation->interpolateGamma(row[L::PRES], row[L::TEMP], row + L::NU, row + L::GAMMA, cell,
                                                engineOf(gammaFluidOf(fluid)), false, row + L::XCP, nearCritical)) {
            logLine(kErrorLevel, "Problems in CSP interpolation...\n");
            // No compositions for this cell: make its balances unusable so
            // that the Newton iteration is rejected and the step cut.
            for (int i = 0; i < nc; ++i) row[L::COMP_MOLES + i].value = std::numeric_limits<double>::quiet_NaN();
            return;
        }
        boundPhaseFraction(row + L::XCP, row + L::NU);
        zcFromPhaseCompositions(row + L::ZC, row + L::XCP, row + L::NU, false);
        computeDependentVariables(row, status);
        if (status != kGammaModeBoth)
            for (int i = 0; i < nc; ++i) row[L::XCP + phases[0] * nc + i] = row[L::ZC + i];
    } else {
        computeDependentVariables(row, status);
        const double f = status == kMolarModeGas ? 1.0 : 0.0;
        row[L::NU] = f;
        row[L::NU + 1] = 1.0 - f;
        for (int i = 0; i < nc; ++i) row[L::XCP + phases[0] * nc + i] = row[L::ZC + i];
    }
    // After the interpolation: tabulating a new corner evaluates the
    // fluid's equation of state at the table's nodes.
    fluid->computeEOSCoefficients(&row[L::PRES], &row[L::TEMP]);
    for (int p : phases) fluid->phaseProperties[p]->computeCellDensity(row, nullptr);
    fluid->computeSaturations(row + L::NU, row + L::DENSITY, row + L::SAT, phases);
    ADscalar& total = row[L::DENSITY_TOT];
    if (phases.size() >= 2) {
        total = 0.0;
        for (int p : phases) total += row[L::SAT + p] * row[L::DENSITY + p];
    } else {
        total = row[L::DENSITY + phases[0]];
    }
    ADscalar& moles = scratch.moles;
    moles = total * row[L::PV];
    for (int i = 0; i < nc; ++i) row[L::COMP_MOLES + i] = row[L::ZC + i] * moles;
}

void GammaVariableFormulation::computeLocalTerms(ADscalar*, const ADscalar*, int, double*) const {}

// ----- update safeguards ------------------------------------------------------------------

void GammaVariableFormulation::chopUpdate(ADscalar* newRow, const ADscalar* oldRow, int status) const
{
    const int nc = GlobalCounts::nc;
    const auto dampTo = [](ADscalar* next, const ADscalar* old, int count, double limit) {
        double factor = 1.0;
        for (int k = 0; k < count; ++k) {
            const double change = std::fabs(next[k].value - old[k].value);
            if (change > kSmallStep) factor = std::min(factor, limit / change);
        }
        if (factor < 1.0)
            for (int k = 0; k < count; ++k) next[k].value = old[k].value + factor * (next[k].value - old[k].value);
    };
    if (status >= kMolarModeGas) {
        dampTo(newRow + L::ZC, oldRow + L::ZC, nc - 1, kGammaStep);
        return;
    }
    double& nu = newRow[L::NU].value;
    const double oldNu = oldRow[L::NU].value;
    if (oldNu > 0.0 && oldNu < 1.0) {
        if (nu > 1.0) nu = kAboveOne;
        if (nu < 0.0) nu = kBelowZero;
    }
    dampTo(newRow + L::GAMMA, oldRow + L::GAMMA, nc - 2, kGammaStep);
    correctGammaSum(newRow + L::GAMMA, oldRow + L::GAMMA, nc - 2);
    const double change = nu - oldNu;
    if (std::fabs(change) > kSmallStep && kPhaseFractionStep / std::fabs(change) < 1.0)
        nu = oldNu + kPhaseFractionStep / std::fabs(change) * change;
}

RowCheck GammaVariableFormulation::checkVariables(ADscalar* row) const
{
    double& pressure = row[L::PRES].value;
    if (!(pressure >= 0.0) || !std::isfinite(pressure)) return RowCheck::Rejected;
    // The interpolation answers only inside its tables: a Newton update
    // beyond them is brought back to their edge.
    const double kept = std::min(pressureRange[1], std::max(pressureRange[0], pressure));
    if (kept != pressure && !pressureClampReported.exchange(true))
        logLine(kErrorLevel, "Warning: the GAMMA formulation keeps cell pressures within the tabulated CSAT range [",
                pressureRange[0], ", ", pressureRange[1], "] bar: a cell pressure of ", pressure, " bar was set to ",
                kept, " bar (reported once per run)\n");
    pressure = kept;
    limitGamma(row + L::GAMMA, GlobalCounts::nc - 2, kFractionLowerBound, kFractionUpperBound);
    computeDependentVariables(row, 0);
    return RowCheck::Accepted;
}
