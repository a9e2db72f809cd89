// GammaFluid: construction, the cell slots (phase detection, flash, initial
// state, EOS coefficients) and the single-phase label.

#include "Fluids/GammaFluid.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "Common/FatalError.h"
#include "Fluids/EOSPhase.h"
#include "Input/SimulatorData.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// The fluid describes two hydrocarbon phases; its rows hold no water.
int twoHydrocarbonPhases(const FluidData& input, int hydrocarbons)
{
    if (GlobalCounts::np != 2 || input.water_flag)
        fatalError(kExitInputError, "GAMMA fluid model: two hydrocarbon phases without water are needed, ",
                   GlobalCounts::np, " phases", input.water_flag ? " with water" : "", " given. Exit...\n");
    return hydrocarbons;
}

// Feed perturbation of the cell flash: z'_i = (z_i + 1e-6) / (1 + nc 1e-6),
// no zero mole fraction and still summing to 1.
constexpr double kFeedShift = 1e-6;
// Iteration limit of each stage of the cell flash.
constexpr int kCellFlashIterationLimit = 100;
// Two result compositions closer than this (Euclidean) are one phase.
constexpr double kSplitDistance = 3e-4;
// A phase fraction below this is an absent phase.
constexpr double kAbsentFraction = 1e-12;
// The label test's bound on Z / B is this over Omega_b.
constexpr double kLabelCompressibility = 0.307;

// Per-thread temporaries of the cell slots (grown, never shrunk).
struct CellScratch {
    std::vector<double> feed, K, x, nu;
};

CellScratch& cellScratch(int nc, int np)
{
    thread_local CellScratch s;
    if (s.feed.size() < sz(nc)) {
        s.feed.resize(sz(nc));
        s.K.resize(sz(nc));
    }
    if (s.x.size() < sz(nc * np)) s.x.resize(sz(nc * np));
    if (s.nu.size() < sz(np)) s.nu.resize(sz(np));
    return s;
}

void perturbFeed(const ADscalar* z, int nc, double* feed)
{
    const double f = 1.0 / (1.0 + nc * kFeedShift);
    for (int i = 0; i < nc; ++i) feed[i] = (z[i].value + kFeedShift) * f;
}

} // namespace

GammaFluid::GammaFluid()
    : nc(twoHydrocarbonPhases(SimulatorData::instance().fluid, hydrocarbonCount)),
      np(GlobalCounts::np),
      componentData(hydrocarbonCount),
      cellCount(SimulatorData::instance().grid.nb),
      multiPhaseFlash(hydrocarbonCount, GlobalCounts::np),
      splitSolver(2 * hydrocarbonCount)
{
    const FluidData& input = SimulatorData::instance().fluid;
    componentData.loadComponentLibrary(input.componentNames);
    componentData.overrideFrom(input.components);
    componentData.eosType = kPengRobinsonEos;
    componentData.setEosConstants();
    settings = flashSettingsOf(input);
    gammaComponents = gammaComponentOrder(componentData, nc, orderingTemperature(SimulatorData::instance()),
                                          initialAbundance(SimulatorData::instance(), nc));
    setUp();
}

GammaFluid::GammaFluid(const GammaFluid& other, int cells)
    : Fluid(other),
      nc(other.nc),
      np(other.np),
      componentData(other.componentData),
      settings(other.settings),
      cellCount(cells),
      multiPhaseFlash(other.nc, other.np),
      gammaComponents(other.gammaComponents),
      splitSolver(2 * other.nc)
{
    setUp();
}

GammaFluid::~GammaFluid() = default;

void GammaFluid::setUp()
{
    typeTag = FluidTypeTag::Gamma;
    pressureChangeThreshold = 50.0;
    newtonStep.assign(sz(2 * nc), 0.0);
    fugacityWork.assign(sz(2 * nc), ADscalar());
    phaseProperties.clear();
    for (int p = 0; p < np; ++p) phaseProperties.push_back(std::make_unique<EOSPhase>(&componentData, p));
    kValueStore.assign(sz(nc) * sz(cellCount), 0.0);
    lastFlashPressure.assign(sz(cellCount), -pressureChangeThreshold);
    wellWorkRow.assign(sz(GlobalCounts::propertyCount), ADscalar());
    multiPhaseFlash.owner = this;
    phaseOrder.resize(sz(np));
    for (int p = 0; p < np; ++p) phaseOrder[sz(p)] = p;
}

std::vector<int> GammaFluid::gammaComponentOrder(const ComponentData& data, int nc, double temperature,
                                                 const std::vector<double>& abundance)
{
    std::vector<double> K(sz(nc));
    // Only the ranking matters, which Wilson's correlation gives the same at
    // every pressure.
    ::wilsonKValues(data, nc, 1.0, temperature, K.data());
    std::vector<int> byVolatility(sz(nc));
    for (int i = 0; i < nc; ++i) byVolatility[sz(i)] = i;
    std::stable_sort(byVolatility.begin(), byVolatility.end(), [&](int a, int b) { return K[sz(a)] > K[sz(b)]; });
    if (nc < 2) return byVolatility;
    // The closing pair: the most and the least volatile component, or, with
    // the fluid's abundances, the most abundant of the more volatile half
    // and of the less volatile half (the most volatile, resp. least
    // volatile, of equally abundant ones).
    int light = byVolatility.front();
    int heavy = byVolatility.back();
    if (abundance.size() == sz(nc)) {
        const int half = nc / 2;
        for (int k = 1; k < half; ++k)
            if (abundance[sz(byVolatility[sz(k)])] > abundance[sz(light)]) light = byVolatility[sz(k)];
        for (int k = nc - 2; k >= half; --k)
            if (abundance[sz(byVolatility[sz(k)])] > abundance[sz(heavy)]) heavy = byVolatility[sz(k)];
    }
    std::vector<int> order;
    order.reserve(sz(nc));
    for (int c : byVolatility)
        if (c != light && c != heavy) order.push_back(c);
    order.push_back(light);
    order.push_back(heavy);
    return order;
}

std::vector<double> GammaFluid::initialAbundance(const SimulatorData& input, int nc)
{
    const std::vector<double>& z = input.grid.ZMF;
    if (nc < 1 || z.empty() || z.size() % sz(nc) != 0) return {};
    const std::size_t cells = z.size() / sz(nc);
    std::vector<double> mean(sz(nc), 0.0);
    for (int c = 0; c < nc; ++c) {
        for (std::size_t i = 0; i < cells; ++i) mean[sz(c)] += z[sz(c) * cells + i];
        mean[sz(c)] /= static_cast<double>(cells);
    }
    return mean;
}

double GammaFluid::orderingTemperature(const SimulatorData& input)
{
    const CsatSettings& csat = input.fluid.csatSettings;
    if (input.fluid.isCSAT && csat.temperatureMin > 0.0 && csat.temperatureMax > 0.0)
        return 0.5 * (csat.temperatureMin + csat.temperatureMax);
    if (!input.grid.TEMP.empty() && input.grid.TEMP[0] > 0.0) return input.grid.TEMP[0];
    return input.fluid.temp_sc;
}

void GammaFluid::shareCellStore(Fluid& owner)
{
    auto* source = dynamic_cast<GammaFluid*>(&owner);
    if (source == nullptr || source->cellCount != cellCount || source->nc != nc)
        failedCheck("GammaFluid::shareCellStore: the owner is not a fluid of this model for the same cells");
    kValueStore.shareWith(source->kValueStore);
    lastFlashPressure.shareWith(source->lastFlashPressure);
}

std::unique_ptr<Fluid> GammaFluid::clone() const { return copyForCells(cellCount); }

std::unique_ptr<Fluid> GammaFluid::copyForCells(int cells) const
{
    return std::make_unique<GammaFluid>(*this, cells);
}

EOSPhase& GammaFluid::phase(int p) const { return static_cast<EOSPhase&>(*phaseProperties[sz(p)]); }

int GammaFluid::computeCoefficients(double pressure, double temperature)
{
    return ::computeEOSCoefficients(componentData, pressure, temperature);
}

int GammaFluid::computeEOSCoefficients(const ADscalar* pressure, const ADscalar* temperature)
{
    return ::computeEOSCoefficients(componentData, *pressure, *temperature);
}

void GammaFluid::wilsonKValues(int cell, double P, double T)
{
    ::wilsonKValues(componentData, nc, P, T, storedKValues(cell));
}

void GammaFluid::startingKValues(int cell, double P, double T, double* K)
{
    double* stored = storedKValues(cell);
    // A K-value is positive once set; a row that was never set (all zeros
    // from construction) would hand the flash a phase-fraction equation
    // without a bracket.
    for (int i = 0; i < nc; ++i)
        if (!(stored[i] > 0.0)) {
            wilsonKValues(cell, P, T);
            break;
        }
    for (int i = 0; i < nc; ++i) K[i] = stored[i];
}

bool GammaFluid::liquidLike() const
{
    const EOSPhase& vapour = phase(0);
    const double omegaA = componentData.omegaA;
    const double omegaB = componentData.omegaB;
    return vapour.A / vapour.B > omegaA / omegaB && vapour.Z.value / vapour.B < kLabelCompressibility / omegaB;
}

bool GammaFluid::labelLiquidLike(double P, double T, const ADscalar* z)
{
    computeCoefficients(P, T);
    // A failed solve keeps the phase object's last Z, A and B, which then
    // label the mixture.
    solveEOS(phase(0), z, P, nullptr);
    return liquidLike();
}

int GammaFluid::cellFlash(const ADscalar* row, int cell, bool slot2, double startFraction, int& ssi, int& newton)
{
    using L = CellPropertyLayout;
    CellScratch& s = cellScratch(nc, np);
    const double P = row[L::PRES].value;
    const double T = row[L::TEMP].value;
    perturbFeed(&row[L::ZC], nc, s.feed.data());
    startingKValues(cell, P, T, s.K.data());
    // The Wilson values of a pressure move serve from the next call on; this
    // call's flash starts from the values taken above.
    if (slot2 && std::fabs(P - lastFlashPressure[sz(cell)]) > pressureChangeThreshold) wilsonKValues(cell, P, T);
    const int order[2] = {1, 0};
    for (int p = 0; p < np; ++p) s.nu[sz(p)] = startFraction;
    return multiPhaseFlash.flash(np, P, T, s.feed.data(), order, s.K.data(), s.x.data(), s.nu.data(), ssi, newton,
                                 true, settings.ssiTolerance, settings.newtonTolerance, true,
                                 kCellFlashIterationLimit);
}

void GammaFluid::detectPhaseChange(ADscalar* row, int cell, int& state, double& iterations)
{
    using L = CellPropertyLayout;
    int ssi = 0, newton = 0;
    const int r = cellFlash(row, cell, true, 0.0, ssi, newton);
    iterations = ssi + newton;
    const CellScratch& s = cellScratch(nc, np);
    const double P = row[L::PRES].value;
    double distance = 0.0;
    for (int i = 0; i < nc; ++i) {
        const double d = s.x[sz(i)] - s.x[sz(nc + i)];
        distance += d * d;
    }
    if (r == kFlashConverged && distance >= kSplitDistance * kSplitDistance) {
        for (int k = 0; k < np * nc; ++k) row[L::XCP + k] = s.x[sz(k)];
        lastFlashPressure[sz(cell)] = P;
        row[L::NU] = s.nu[0];
        row[L::NU + 1] = 1.0 - s.nu[0];
        state = kGammaSplit;
        return;
    }
    // Single phase: a vapour-like label stays; anything else is labelled.
    if (state != kGammaVapourLike)
        state = labelLiquidLike(P, row[L::TEMP].value, &row[L::ZC]) ? kGammaLiquidLike : kGammaVapourLike;
    lastFlashPressure[sz(cell)] = -pressureChangeThreshold;
}

bool GammaFluid::flash(ADscalar* row, int cell, double& iterations)
{
    using L = CellPropertyLayout;
    int ssi = 0, newton = 0;
    const int r = cellFlash(row, cell, false, 1.0, ssi, newton);
    iterations = kSsiIterationWeight * ssi + newton;
    if (r != kFlashConverged) return false;
    // Values only: the derivative parts are the caller's.
    const CellScratch& s = cellScratch(nc, np);
    for (int k = 0; k < np * nc; ++k) row[L::XCP + k].value = s.x[sz(k)];
    for (int p = 0; p < np; ++p) row[L::NU + p].value = s.nu[sz(p)];
    double* stored = storedKValues(cell);
    for (int i = 0; i < nc; ++i) stored[i] = s.K[sz(i)];
    return true;
}

int GammaFluid::initializePhaseState(ADscalar* row, int cell, int& state)
{
    using L = CellPropertyLayout;
    state = kGammaSplit;
    wilsonKValues(cell, row[L::PRES].value, row[L::TEMP].value);
    double iterations = 0.0;
    detectPhaseChange(row, cell, state, iterations);
    if (state > kGammaBothPhases) return 0;
    if (row[L::NU].value < kAbsentFraction) state = kGammaOnlyPhase1;
    else if (row[L::NU + 1].value < kAbsentFraction) state = kGammaOnlyPhase0;
    else state = kGammaBothPhases;
    return 0;
}

int GammaFluid::simpleStatus(double P, double T, const ADscalar* z)
{
    computeCoefficients(P, T);
    double A = 0.0, B = 0.0;
    for (int i = 0; i < nc; ++i) {
        double row = 0.0;
        for (int j = 0; j < nc; ++j) row += z[j].value * componentData.Aij[sz(i * nc + j)].value;
        A += z[i].value * row;
        B += z[i].value * componentData.Bi[sz(i)].value;
    }
    const double u = componentData.delta1PlusDelta2;
    const double w = componentData.minusDelta1Delta2;
    const double c2 = (u - 1.0) * B - 1.0;
    const double c1 = A - (2.0 * u - 1.0) * B * B - u * B;
    const double c0 = w * B * B * (1.0 + B) - A * B;
    double roots[3];
    const int count = cubicSolutionValues(c2, c1, c0, roots);
    EOSPhase& vapour = phase(0);
    const int chosen = selectCubicRoot(roots, count, vapour.smallestRoot);
    const double Z = chosen < 0 ? 0.0 : roots[chosen];
    // A non-positive root keeps the last Z, A and B for the label.
    if (Z > 0.0) {
        vapour.Z = Z;
        vapour.A = A;
        vapour.B = B;
    }
    return liquidLike() ? kGammaLiquidLike : kGammaVapourLike;
}
