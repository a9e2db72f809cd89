// The drift-flux flow model of a multisegment well's connection (formulas
// in DriftFluxConnection.h).

#include "Wells/DriftFluxConnection.h"

#include <algorithm>
#include <cmath>

#include "Fluids/Fluid.h"
#include "Layout/PhaseIndices.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Wells/GenWell.h"
#include "Wells/InterfacialTension.h"
#include "Wells/PipeFlowLaws.h"

namespace {

using L = CellPropertyLayout;
using ovrix::ADscalar;

constexpr double kDay = pipe_flow::kSecondsPerDay;
// The fluid's gravity constant is in bar per (kg/m3 m): 1e5 of it is the
// acceleration in m/s2.
constexpr double kPascalPerBar = 1e5;
// Bubble-rise coefficient of the drift velocity.
constexpr double kBubbleRise = 1.53;
// Angle (rad, 88 degrees) up to which the oil-water inclination factor is
// the deviated-pipe polynomial.
constexpr double kNearHorizontal = 1.535889742;
// Fractions below these count as absent.
constexpr double kLiquidPresent = 1e-8;
constexpr double kDriftPresent = 2e-10;
constexpr double kDenominatorFloor = 1e-8;

// Set 1 belongs to the annulus, set 0 to the other flow paths; at() throws when the input holds
// too few sets.
const DfParameterSet& parametersOf(int flowPath)
{
    const std::vector<DfParameterSet>& sets = SimulatorData::instance().wellOptions.dfParameters;
    return sets.at(flowPath == SegmentRecord::kAnnulus ? 1 : 0);
}

}  // namespace

DriftFluxConnection::DriftFluxConnection(GenWell& owner, std::pair<int, int> ends, int index)
    : WellConnection(owner, ends, index)
{
    for (int e = 0; e < 2; ++e) {
        liquidDensity[e] = 0.0;
        gasLiquidTension[e] = 0.0;
        profileParameter[e] = 0.0;
    }
}

void DriftFluxConnection::gasOilTension(const ADscalar& pressure, const ADscalar& temperature,
                                        ADscalar& tension) const
{
    ::gasOilTension(pressure, temperature, well->oilSpecificGravity(), tension);
}

void DriftFluxConnection::gasWaterTension(const ADscalar& pressure, const ADscalar& temperature, ADscalar& tension)
{
    ::gasWaterTension(pressure, temperature, tension);
}

// An x equal to the last abscissa already returns the end value, so the search below stays inside
// the table. The abscissae must increase strictly, or the slope divides by zero.
void DriftFluxConnection::interpolateTable(const ADscalar& x, const std::vector<double>& abscissae,
                                           const std::vector<double>& values, ADscalar& result)
{
    if (abscissae.empty()) {
        result = 0.0;
        return;
    }
    if (x.value < abscissae.front()) {
        result = values.front();
        return;
    }
    if (x.value >= abscissae.back()) {
        result = values.back();
        return;
    }
    std::size_t i = static_cast<std::size_t>(std::lower_bound(abscissae.begin(), abscissae.end(), x.value) -
                                              abscissae.begin());
    // Happens when x equals the first abscissa: the first interval is used. With abscissae 2, 4
    // and values 1, 3, x = 3 finds i = 1 and gives (3 - 2) * 1 + 1 = 2; x = 2 gives 1.
    if (i == 0) i = 1;
    const std::size_t h = i - 1;
    const double slope = (values[i] - values[h]) / (abscissae[i] - abscissae[h]);
    result = (x - abscissae[h]) * slope + values[h];
}

// Runs in a fixed order, since the steps hand their results on through members: orientation and
// tensions, then the gas rate, the liquid rates from what the gas leaves, and the fluxes. Both end
// nodes must exist; GenWell::initialize gives connections to the head the homogeneous model.
void DriftFluxConnection::computeFlow(int u)
{
    const int gas = gasPhaseIndex;
    const ADscalar* r[2] = {fromRow, toRow};
    const WellNode* n[2] = {fromNode, toNode};

    lower_ = n[0]->depth() >= n[1]->depth() ? 0 : 1;
    upper_ = 1 - lower_;
    // Positive rates run from `to` to `from`, so gas rising from a lower `from` end counts as
    // negative.
    orientation_ = lower_ == 0 ? -1.0 : 1.0;

    // Tensions at the upstream end of the total rate.
    gasOilTension(r[u][L::PRES], r[u][L::TEMP], gasOil_);
    gasWaterTension(r[u][L::PRES], r[u][L::TEMP], gasWater_);
    oilWater_ = ovrix::abs(gasOil_ - gasWater_);

    // Inclination factors of the upstream node (values).
    const WellNode& nu = *n[u];
    const DfParameterSet& P = parametersOf(nu.kind());
    const double theta = nu.angle();
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    // The cosine enters by its size because a fractional power of a negative number is NaN; its
    // sign is put back afterwards, which reverses the drift coefficient for a node angle past 90
    // degrees.
    double tilt = P[kInclinationScale] * std::pow(std::fabs(c), P[kCosineExponent]) * std::pow(1.0 + s, P[kSineExponent]);
    if (c < 0.0) tilt = -tilt;
    double oilWaterTilt = theta >= 0.0 && theta <= kNearHorizontal
                              ? 1.07 * c + 3.23 * std::sin(2.0 * theta) - 2.32 * std::sin(3.0 * theta)
                              : std::sqrt(std::fabs(c)) * (1.0 + s) * (1.0 + s);
    if (gas >= 0) {
        // Gas at the lower end weakens the oil-water slip and stops it at this limit. At theta = 0
        // the limit is 0.017, so a gas saturation of 0.0085 halves the factor and 0.017 makes it
        // 0.
        const double maximum = 0.017 * std::exp(std::pow(theta, 3.28));
        const double gasAtLower = r[lower_][L::SAT + gas].value;
        oilWaterTilt *= maximum > gasAtLower ? 1.0 - gasAtLower / maximum : 0.0;
    }

    if (gas >= 0)
        computeGasRate(u, tilt);
    else
        gasRate_ = 0.0;
    computeLiquidRates(oilWaterTilt);
    computeComponentFluxes(u);
    if (well->thermalProperties() != nullptr) computeEnergyFluxes(u);
}

// Both ends are evaluated before the rate, because the drift combines the lower end's gas with the
// upper end's liquid, whichever end is upstream. advective_ and drift_ stay separate for
// computeComponentFluxes, which may take their compositions from different ends.
void DriftFluxConnection::computeGasRate(int u, double tilt)
{
    const int gas = gasPhaseIndex;
    const int oil = oilPhaseIndex;
    const int water = waterPhaseIndex;
    const ADscalar* r[2] = {fromRow, toRow};
    const WellNode* n[2] = {fromNode, toNode};
    const double g = kPascalPerBar * well->gravity();
    const int D = lower_;
    const int U = upper_;

    for (int i = 0; i < 2; ++i) {
        const DfParameterSet& P = parametersOf(n[i]->kind());
        const double A = P[kProfileA];
        const double B = P[kProfileB];
        const ADscalar& gasSaturation = r[i][L::SAT + gas];
        // The profile runs without a jump from A at saturation B (work_ = 0) to A / ((A - 1) + 1)
        // = 1 in pure gas (work_ = 1).
        if (gasSaturation.value > B) {
            work_ = (gasSaturation - B) * (1.0 / (1.0 - B));
            profileParameter[i] = A / (work_ * work_ * (A - 1.0) + 1.0);
        } else {
            profileParameter[i] = A;
        }
        const ADscalar& so = r[i][L::SAT + oil];
        if (water >= 0) {
            const ADscalar& sw = r[i][L::SAT + water];
            // Saturation-weighted liquid: 0.3 oil at 800 and 0.1 water at 1000 kg/m3 give 340 /
            // 0.4 = 850. Without liquid the zeros switch off the diameter number and, at the upper
            // end, the characteristic velocity.
            if (so.value + sw.value > kLiquidPresent) {
                work_ = so + sw;
                gasLiquidTension[i] = (so * gasOil_ + sw * gasWater_) / work_;
                liquidDensity[i] = (so * r[i][L::MASS_DENSITY + oil] + sw * r[i][L::MASS_DENSITY + water]) / work_;
            } else {
                gasLiquidTension[i] = 0.0;
                liquidDensity[i] = 0.0;
            }
        } else {
            gasLiquidTension[i] = gasOil_;
            liquidDensity[i] = r[i][L::MASS_DENSITY + oil];
        }
    }

    // Critical Kutateladze number at the dimensionless diameter of the
    // upstream node; a liquid not denser than the gas, or no tension, has
    // none.
    const WellOptions& options = SimulatorData::instance().wellOptions;
    work_ = liquidDensity[u] - r[u][L::MASS_DENSITY + gas];
    if (work_.value > 0.0 && gasLiquidTension[u].value > 0.0)
        diameterNumber_ = ovrix::sqrt(work_ * g / gasLiquidTension[u]) * n[u]->hydraulicDiameter;
    else
        diameterNumber_ = 0.0;
    interpolateTable(diameterNumber_, options.kutateladzeDiameters, options.kutateladzeNumbers, kutateladze_);

    const DfParameterSet& Pu = parametersOf(n[u]->kind());
    const double a1 = Pu[kGasFractionLow];
    const double a2 = Pu[kGasFractionHigh];
    const ADscalar& gasAtU = r[u][L::SAT + gas];
    const ADscalar& profileU = profileParameter[u];
    // Testing the two ends first also covers a1 = a2, where the interpolation would divide by
    // zero. Halfway between them, with C0 = 1.2, Ku = 3 and tilt 1, the coefficient is (1.275 + 3)
    // / 2 = 2.1375.
    if (gasAtU.value <= a1) {
        driftCoefficient_ = (kBubbleRise * tilt) / profileU;
    } else if (gasAtU.value >= a2) {
        driftCoefficient_ = kutateladze_ * tilt;
    } else {
        work_ = kBubbleRise / profileU;
        driftCoefficient_ = (work_ + (kutateladze_ - work_) * (gasAtU - a1) * (1.0 / (a2 - a1))) * tilt;
    }

    // Characteristic velocity between the upper end's liquid and the lower
    // end's gas.
    work_ = gasLiquidTension[U] * (liquidDensity[U] - r[D][L::MASS_DENSITY + gas]) * g;
    // The density difference is tested on its own because a negative tension times a negative
    // difference would pass as positive.
    if (liquidDensity[U].value - r[D][L::MASS_DENSITY + gas].value > 0.0 && work_.value > 0.0)
        characteristicVelocity_ = ovrix::sqrt(ovrix::sqrt(work_));
    else
        characteristicVelocity_ = 0.0;

    const ADscalar& q = row[L::QM];
    advective_ = gasAtU * profileU * q;
    const ADscalar& gasAtD = r[D][L::SAT + gas];
    const ADscalar& gasAtUpper = r[U][L::SAT + gas];
    // work_ keeps this factor for the denominator and the drift below; nothing in between may
    // reuse it.
    work_ = 1.0 - gasAtUpper * profileParameter[U];
    denominator_ = gasAtD * profileParameter[D] * ovrix::sqrt(r[D][L::MASS_DENSITY + gas]);
    // A zero density is left out, as the square root's derivative is infinite there.
    if (liquidDensity[U].value > 0.0) denominator_ += work_ * ovrix::sqrt(liquidDensity[U]);
    // Kept for computeEnergyFluxes, which divides by the same denominator_.
    gasDrift_ = std::fabs(denominator_.value) >= kDenominatorFloor;
    if (gasDrift_)
        drift_ = gasAtD * work_ * profileParameter[D] * driftCoefficient_ * characteristicVelocity_ / denominator_ *
                 (orientation_ * n[U]->area * kDay);
    else
        drift_ = 0.0;
    gasRate_ = advective_ + drift_;
    // The side follows the whole gas rate, so strong drift can make gas flow against q.
    upstreamSide[static_cast<std::size_t>(gas)] = gasRate_.value > 0.0 ? 1 : 0;
}

void DriftFluxConnection::computeLiquidRates(double oilWaterTilt)
{
    const int np = GlobalCounts::np;
    const int gas = gasPhaseIndex;
    const int oil = oilPhaseIndex;
    const int water = waterPhaseIndex;
    const ADscalar* r[2] = {fromRow, toRow};
    const WellNode* n[2] = {fromNode, toNode};
    const double g = kPascalPerBar * well->gravity();
    const int D = lower_;
    const int U = upper_;

    // The liquid takes the rest of q and may run the other way: q = 10 with a gas rate of 15
    // leaves -5, so the liquid comes from the `from` end.
    liquidRate_ = row[L::QM] - gasRate_;
    liquidEnd_ = liquidRate_.value > 0.0 ? 1 : 0;
    const ADscalar& soL = r[liquidEnd_][L::SAT + oil];
    if (water >= 0 && soL.value + r[liquidEnd_][L::SAT + water].value > kLiquidPresent)
        oilFraction_ = soL / (soL + r[liquidEnd_][L::SAT + water]);
    else
        oilFraction_ = soL.value > kLiquidPresent ? 1.0 : 0.0;

    const DfParameterSet& PL = parametersOf(n[liquidEnd_]->kind());
    const double A = PL[kProfileA];
    const double B1 = PL[kOilFractionLow];
    const double B2 = PL[kOilFractionHigh];
    // Taken as a plain value, so the oil profile carries no derivatives. With A = 1.2, B1 = 0.4,
    // B2 = 0.7 and alpha = 0.55 it is 1.2 - 0.2 * 0.15 / 0.3 = 1.1.
    const double alpha = oilFraction_.value;
    if (alpha <= B1)
        oilProfile_ = A;
    else if (alpha >= B2)
        oilProfile_ = 1.0;
    else
        oilProfile_ = A + (1.0 - A) * (alpha - B1) / (B2 - B1);

    // The members still hold the last evaluation; they are cleared so that skipped branches leave
    // no old drift.
    oilWaterDrift_ = false;
    oilWaterVelocity_ = 0.0;
    oilWaterRate_ = 0.0;
    if (water >= 0) {
        const ADscalar& swU = r[U][L::SAT + water];
        const ADscalar& soD = r[D][L::SAT + oil];
        const ADscalar& rhoW = r[U][L::MASS_DENSITY + water];
        if (swU.value > kDriftPresent) {
            // Water not denser than the oil (or no tension): no slip.
            work_ = oilWater_ * (rhoW - r[D][L::MASS_DENSITY + oil]) / (rhoW * rhoW) * g;
            if (work_.value > 0.0) oilWaterVelocity_ = ovrix::sqrt(ovrix::sqrt(work_)) * oilWaterTilt;
        }
        if (soD.value + swU.value > kDriftPresent) {
            oilWaterDrift_ = true;
            oilWaterRate_ = soD * swU / (soD + swU) * oilWaterVelocity_ * (kBubbleRise * n[U]->area * kDay);
        }
    }

    for (int p = 0; p < np; ++p) row[L::QP + p] = 0.0;
    if (gas >= 0) row[L::QP + gas] = gasRate_;
    if (water >= 0) {
        oilRate_ = oilFraction_ * liquidRate_ * oilProfile_ + oilWaterRate_;
        // Taking water as the remainder keeps the phase rates adding up to q, and moves the slip
        // from one liquid to the other without changing their sum.
        waterRate_ = liquidRate_ - oilRate_;
        row[L::QP + oil] = oilRate_;
        row[L::QP + water] = waterRate_;
        upstreamSide[static_cast<std::size_t>(oil)] = oilRate_.value > 0.0 ? 1 : 0;
        upstreamSide[static_cast<std::size_t>(water)] = waterRate_.value > 0.0 ? 1 : 0;
    } else {
        oilRate_ = liquidRate_;
        row[L::QP + oil] = oilRate_;
        upstreamSide[static_cast<std::size_t>(oil)] = liquidEnd_;
    }
}

void DriftFluxConnection::computeComponentFluxes(int u)
{
    const int nc = GlobalCounts::nc;
    const int gas = gasPhaseIndex;
    const int oil = oilPhaseIndex;
    const int water = waterPhaseIndex;
    const ADscalar* r[2] = {fromRow, toRow};
    const int D = lower_;
    const int Lq = liquidEnd_;
    // The oil's advective part: its share of the liquid rate.
    work_ = oilFraction_ * liquidRate_ * oilProfile_;
    // Gas and oil carry their advective part with the composition of its upstream end and their
    // drift with that of the lower end. Water has one rate, so it takes the end that rate comes
    // from.
    for (int c = 0; c < nc; ++c) {
        if (gas >= 0)
            flux(gas, c) = r[u][L::DENSITY + gas] * r[u][L::XCP + gas * nc + c] * advective_ +
                           r[D][L::DENSITY + gas] * r[D][L::XCP + gas * nc + c] * drift_;
        flux(oil, c) = r[Lq][L::DENSITY + oil] * r[Lq][L::XCP + oil * nc + c] * work_ +
                       r[D][L::DENSITY + oil] * r[D][L::XCP + oil * nc + c] * oilWaterRate_;
        if (water >= 0) {
            const int W = upstreamSide[static_cast<std::size_t>(water)];
            flux(water, c) = r[W][L::DENSITY + water] * r[W][L::XCP + water * nc + c] * waterRate_;
        }
    }
}

// Gas and oil repeat the rates' formulas without the leading saturation, so a vanishing phase
// needs no division by it; a change in computeGasRate or computeLiquidRates has to be made here
// too. The velocities also feed computeMechanicalEnergyTerms.
void DriftFluxConnection::computeEnergyFluxes(int u)
{
    const int np = GlobalCounts::np;
    const int nc = GlobalCounts::nc;
    const int gas = gasPhaseIndex;
    const int oil = oilPhaseIndex;
    const int water = waterPhaseIndex;
    const ADscalar* r[2] = {fromRow, toRow};
    const WellNode* n[2] = {fromNode, toNode};
    const int D = lower_;
    const int U = upper_;
    const double areaFactor = n[U]->area * kDay;
    const ADscalar& q = row[L::QM];

    for (int p = 0; p < np; ++p) phaseVelocities[static_cast<std::size_t>(p)] = 0.0;
    if (gas >= 0) {
        ADscalar& v = phaseVelocities[static_cast<std::size_t>(gas)];
        v = profileParameter[u] * q;
        if (gasDrift_) {
            work_ = 1.0 - r[U][L::SAT + gas] * profileParameter[U];
            v += work_ * profileParameter[D] * driftCoefficient_ * characteristicVelocity_ / denominator_ *
                 (orientation_ * areaFactor);
        }
    }
    {
        ADscalar& v = phaseVelocities[static_cast<std::size_t>(oil)];
        v = liquidRate_ * oilProfile_;
        if (water >= 0 && oilWaterDrift_) {
            const ADscalar& swU = r[U][L::SAT + water];
            v += swU / (r[D][L::SAT + oil] + swU) * oilWaterVelocity_ * (kBubbleRise * areaFactor);
        }
    }
    if (water >= 0) {
        const int W = upstreamSide[static_cast<std::size_t>(water)];
        // Water has no slip formula of its own, so its velocity is rate over saturation; the
        // saturation enters as a value and gives no derivatives.
        const double sw = r[W][L::SAT + water].value;
        ADscalar& v = phaseVelocities[static_cast<std::size_t>(water)];
        if (sw > kDriftPresent)
            v = waterRate_ * (1.0 / sw);
        else
            v = 0.0;
    }

    for (int p = 0; p < np; ++p) {
        if (p != gas && p != oil && p != water) continue;
        const int e = upstreamSide[static_cast<std::size_t>(p)];
        ADscalar& v = phaseVelocities[static_cast<std::size_t>(p)];
        // From m3/day to m3/s; the area is divided out in the kinetic term below, as a square.
        v *= 1.0 / kDay;
        work_ = r[e][L::ENTHALPY + p];
        if (r[e][L::SAT + p].value > kLiquidPresent) {
            const double area = n[e]->area;
            work_ += v * v * (0.5 / (area * area));
        }
        // Column nc, after the nc components, holds the energy: enthalpy plus kinetic energy,
        // carried by the phase's full rate.
        flux(p, nc) = r[e][L::DENSITY + p] * row[L::QP + p] * work_;
    }
}
