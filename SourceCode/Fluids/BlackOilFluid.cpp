#include "Fluids/BlackOilFluid.h"

#include <algorithm>
#include <cmath>

#include "Fluids/FluidInputError.h"
#include "FluidTables/PVTPhase.h"
#include "Layout/PhaseIndices.h"
#include "FluidTables/PresentSaturation.h"
#include "Fluids/PressureGrid.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"

using ovrix::ADscalar;
using L = CellPropertyLayout;

namespace {

// A well stream this close to the standard pressure takes the surface
// densities.
constexpr double kStandardPressureTolerance = 1e-5;
// A well stream with no more oil than this has no oil to dissolve gas in.
constexpr double kNoOil = 1e-12;
// Smallest initial oil and water saturations.
constexpr double kMinimumSaturation = 1e-10;

std::size_t at(int i) { return static_cast<std::size_t>(i); }

} // namespace

BlackOilFluid::BlackOilFluid()
{
    typeTag = FluidTypeTag::BlackOil;
    const FluidData& input = SimulatorData::instance().fluid;
    const int np = GlobalCounts::np;
    requirePhases({gasPhaseIndex, oilPhaseIndex, waterPhaseIndex}, np, "BLACK_OIL", "gas, oil and water");
    saturationFunctions->checkTables();
    phaseProperties.resize(at(np));
    phaseProperties[at(gasPhaseIndex)] = std::make_unique<PVTPhase>(input.gasPvt);
    phaseProperties[at(oilPhaseIndex)] = std::make_unique<PVTPhase>(input.oilPvt);
    phaseProperties[at(waterPhaseIndex)] = std::make_unique<PVTPhase>(input.waterPvt);
    for (int p = 0; p < np; ++p) allPhases.push_back(p);
    oilWaterPhases = {std::min(oilPhaseIndex, waterPhaseIndex), std::max(oilPhaseIndex, waterPhaseIndex)};
    buildPressureGrid();
}

BlackOilFluid::BlackOilFluid(const BlackOilFluid& o)
    : Fluid(o), gridPointCount(o.gridPointCount), pressureGrid(o.pressureGrid),
      surfaceDensities(o.surfaceDensities), allPhases(o.allPhases), oilWaterPhases(o.oilWaterPhases)
{
    phaseProperties = copyPhaseTables(o.phaseProperties);
}

std::unique_ptr<Fluid> BlackOilFluid::clone() const
{
    return std::make_unique<BlackOilFluid>(*this);
}

BlackOilFluid::~BlackOilFluid() = default;

PVTPhase& BlackOilFluid::table(int phase) const
{
    return static_cast<PVTPhase&>(*phaseProperties[at(phase)]);
}

void BlackOilFluid::buildPressureGrid()
{
    const PVTPhase& gas = table(gasPhaseIndex);
    const PVTPhase& oil = table(oilPhaseIndex);
    checkTablePressures(gas, false, "black-oil");
    checkTablePressures(oil, true, "black-oil");
    checkWaterTable(table(waterPhaseIndex), "black-oil");
    const std::vector<double>& pg = gas.columns[0];
    const std::vector<double>& po = oil.columns[0];
    // One grid for both tables: their whole range, with a step fine enough
    // for either.
    const double first = std::min(pg.front(), po.front());
    const double last = std::max(pg.back(), po.back());
    double spacing = smallestPressureSpacing(pg, kLargestPressureSpacing);
    spacing = smallestPressureSpacing(po, spacing);
    pressureGrid = uniformPressureGrid(first, last, spacing);
    gridPointCount = static_cast<int>(pressureGrid.size());

    const int np = GlobalCounts::np;
    surfaceDensities.resize(at(np));
    for (int p = 0; p < np; ++p) surfaceDensities[at(p)] = table(p).surfaceDensity;
    for (int p = 0; p < np; ++p) table(p).buildTables(gridPointCount, pressureGrid.data(), surfaceDensities.data());
}

// ---------------------------------------------------------------------------
// Bubble point and saturated compositions

double BlackOilFluid::dissolvedGasRatio(const ADscalar* row) const
{
    const int nc = GlobalCounts::nc;
    const double xGas = row[L::XCP + oilPhaseIndex * nc + gasPhaseIndex].value;
    const double xOil = row[L::XCP + oilPhaseIndex * nc + oilPhaseIndex].value;
    return xGas / xOil * surfaceDensities[at(oilPhaseIndex)] / surfaceDensities[at(gasPhaseIndex)];
}

double BlackOilFluid::bubblePointPressure(double rs) const
{
    const PVTPhase& oil = table(oilPhaseIndex);
    double pb = 0.0;
    oil.interpolate(oil.columns[5], oil.columns[4], &rs, pb, -1);
    return pb;
}

void BlackOilFluid::setSaturatedCompositions(ADscalar* row) const
{
    const int nc = GlobalCounts::nc;
    const int np = GlobalCounts::np;
    const int g = gasPhaseIndex;
    const int o = oilPhaseIndex;
    const int w = waterPhaseIndex;
    for (int k = 0; k < np * nc; ++k) row[L::XCP + k] = 0.0;
    const double pressure = row[L::PRES].value;
    double s = 0.0;
    table(g).saturatedFraction(pressure, g, s);
    row[L::XCP + g * nc + g] = s;
    row[L::XCP + g * nc + o] = 1.0 - s;
    table(o).saturatedFraction(pressure, g, s);
    row[L::XCP + o * nc + g] = s;
    row[L::XCP + o * nc + o] = 1.0 - s;
    row[L::XCP + w * nc + w] = 1.0;
}

double BlackOilFluid::oilComponentFraction(const ADscalar* row) const
{
    return row[L::XCP + oilPhaseIndex * GlobalCounts::nc + oilPhaseIndex].value;
}

double BlackOilFluid::saturatedOilComponentFraction(double pressure) const
{
    double gas = 0.0;
    table(oilPhaseIndex).saturatedFraction(pressure, gasPhaseIndex, gas);
    return 1.0 - gas;
}

// ---------------------------------------------------------------------------
// Virtual operations

void BlackOilFluid::detectPhaseChange(ADscalar* row, int, int& state, double&)
{
    const int nc = GlobalCounts::nc;
    const int g = gasPhaseIndex;
    const int o = oilPhaseIndex;
    const int w = waterPhaseIndex;

    row[L::NU + w] = row[L::ZC + w];
    // Oil that holds more gas than oil saturated at the cell pressure is
    // below its bubble point.  Compared on the saturated-fraction column,
    // the look-up the oil properties invert for the bubble point, so that
    // the switch and the properties agree on where the bubble point is; and
    // on the oil's own fraction, the unknown of oil without free gas, formed
    // as setSaturatedCompositions forms it, so that oil saturated at this
    // very pressure is not below its bubble point by rounding.  Oil of a
    // table without dissolved gas releases any gas it holds.
    if (oilComponentFraction(row) < saturatedOilComponentFraction(row[L::PRES].value)) {
        // Below its bubble point the oil releases gas.
        state = kGasOilWater;
        setSaturatedCompositions(row);
        row[L::NU + o] = row[L::ZC + o] / row[L::XCP + o * nc + o];
        row[L::NU + g] = 1.0 - row[L::NU + o] - row[L::NU + w];
    } else {
        row[L::NU + g] = 0.0;
        row[L::NU + o] = 1.0 - row[L::NU + w];
    }
}

void BlackOilFluid::settleAfterPhaseLoss(ADscalar* row, int state)
{
    if (state != kOilWater) return;
    // Oil that has just given up its last free gas is at most saturated at
    // the cell pressure.  The Newton update that removed the gas moved the
    // oil composition along the tangent of the saturated curve, which can
    // leave it a little above that curve; left there, the gas would appear
    // again at the next update and the cell would switch back and forth.
    const int nc = GlobalCounts::nc;
    const int o = oilPhaseIndex;
    const double saturated = saturatedOilComponentFraction(row[L::PRES].value);
    if (oilComponentFraction(row) >= saturated) return;
    row[L::XCP + o * nc + o].value = saturated;
    row[L::XCP + o * nc + gasPhaseIndex].value = 1.0 - saturated;
}

bool BlackOilFluid::flash(ADscalar*, int, double&) { return true; }

void BlackOilFluid::allocateCellData() {}

void BlackOilFluid::setIdentityCompositions(ADscalar* row) const
{
    const int nc = GlobalCounts::nc;
    for (int k = 0; k < GlobalCounts::np * nc; ++k) row[L::XCP + k] = 0.0;
    for (int p : {gasPhaseIndex, oilPhaseIndex, waterPhaseIndex}) row[L::XCP + p * nc + p] = 1.0;
}

void BlackOilFluid::wellFlash(ADscalar* row, int, int& state)
{
    const int np = GlobalCounts::np;
    const int g = gasPhaseIndex;
    const int o = oilPhaseIndex;
    setIdentityCompositions(row);
    for (int p = 0; p < np; ++p) row[L::NU + p] = row[L::ZC + p];

    const double pressure = row[L::PRES].value;
    const bool standard = std::fabs(pressure - standardPressure) < kStandardPressureTolerance;
    // Which branch of its table the oil's density follows: the
    // undersaturated one exactly when the oil holds less gas than oil
    // saturated at the pressure (the table reads that from the gas
    // saturation, which computeSaturations then sets from the split).
    bool undersaturatedOil = false;
    state = kGasOilWater;
    if (row[L::ZC + o].value > kNoOil) {
        SplitWork& w = splitWork;
        w.hydrocarbon = row[L::ZC + g] + row[L::ZC + o];
        table(o).saturatedFractionAD(row[L::PRES], g, w.oilGas);
        // Free gas when the stream's oil, holding all its gas, would be
        // below its bubble point at this pressure.
        const bool freeGas = row[L::ZC + g].value > w.oilGas.value * w.hydrocarbon.value;
        state = freeGas ? kGasOilWater : kOilWater;
        // At the standard pressure every component stays in its own phase
        // (stock-tank oil and all the gas): the surface rates are the
        // component flows over the surface densities.
        if (!standard) {
            if (freeGas) splitWithFreeGas(row);
            else dissolveAllGas(row);
            undersaturatedOil = !freeGas;
        }
    }

    row[L::SAT + g].value = undersaturatedOil ? 0.0 : 1.0;
    for (int p = 0; p < np; ++p) {
        if (standard) row[L::DENSITY + p] = table(p).surfaceDensity;
        else table(p).computeCellDensity(row, nullptr);
        row[L::MASS_DENSITY + p] = row[L::DENSITY + p];
    }
    computeSaturations(row + L::NU, row + L::DENSITY, row + L::SAT, allPhases);
}

void BlackOilFluid::dissolveAllGas(ADscalar* row)
{
    const int nc = GlobalCounts::nc;
    const int g = gasPhaseIndex;
    const int o = oilPhaseIndex;
    const ADscalar& hydrocarbon = splitWork.hydrocarbon;
    row[L::XCP + o * nc + g] = row[L::ZC + g] / hydrocarbon;
    row[L::XCP + o * nc + o] = row[L::ZC + o] / hydrocarbon;
    row[L::NU + o] = hydrocarbon;
    row[L::NU + g] = 0.0;
}

void BlackOilFluid::splitWithFreeGas(ADscalar* row)
{
    const int nc = GlobalCounts::nc;
    const int g = gasPhaseIndex;
    const int o = oilPhaseIndex;
    SplitWork& w = splitWork;
    // Both phases saturated at the pressure: the oil holds the gas fraction
    // x of oil saturated there, the gas the gas fraction y of gas saturated
    // there (1 for a dry gas).  The phase fractions follow from the gas and
    // oil balances
    //     NU_g y + NU_o x = z_g,   NU_g (1 - y) + NU_o (1 - x) = z_o:
    //     NU_o = (z_o y - z_g (1 - y)) / (y - x),   NU_g = z_g + z_o - NU_o.
    table(g).saturatedFractionAD(row[L::PRES], g, w.gasGas);
    row[L::XCP + o * nc + g] = w.oilGas;
    row[L::XCP + o * nc + o] = 1.0 - w.oilGas;
    row[L::XCP + g * nc + g] = w.gasGas;
    row[L::XCP + g * nc + o] = 1.0 - w.gasGas;
    w.divisor = w.gasGas - w.oilGas;
    row[L::NU + o] = (row[L::ZC + o] * w.gasGas - row[L::ZC + g] * (1.0 - w.gasGas)) / w.divisor;
    if (row[L::NU + o].value > 0.0) {
        row[L::NU + g] = w.hydrocarbon - row[L::NU + o];
        return;
    }
    // A gas that takes up all the oil: one gas phase of the stream's
    // hydrocarbon composition.
    row[L::XCP + g * nc + g] = row[L::ZC + g] / w.hydrocarbon;
    row[L::XCP + g * nc + o] = row[L::ZC + o] / w.hydrocarbon;
    row[L::NU + g] = w.hydrocarbon;
    row[L::NU + o] = 0.0;
}

void BlackOilFluid::initializeCell(ADscalar* row, int cell)
{
    const GridData& grid = SimulatorData::instance().grid;
    const std::size_t i = at(cell);
    const double pressure = initialCellValue(grid.PRESSURE, i, "PRESSURE", cell);
    row[L::PRES] = pressure;
    row[L::TEMP] = initialCellValue(grid.TEMP, i, "TEMP", cell);
    const double sg = initialCellValue(grid.SGAS, i, "SGAS", cell);
    const double sw = initialCellValue(grid.SWAT, i, "SWAT", cell);
    row[L::SAT + gasPhaseIndex] = sg;
    row[L::SAT + waterPhaseIndex] = sw;
    row[L::SAT + oilPhaseIndex] = 1.0 - sg - sw;

    // Bubble point: the cell pressure unless PBUB or RS give it (RS wins).
    double pb = pressure;
    if (!grid.PBUB.empty()) pb = initialCellValue(grid.PBUB, i, "PBUB", cell);
    if (!grid.RS.empty()) pb = bubblePointPressure(initialCellValue(grid.RS, i, "RS", cell));
    row[L::PC + oilPhaseIndex].value = pb - pressure;
}

int BlackOilFluid::initializePhaseState(ADscalar* row, int, int& state)
{
    const int g = gasPhaseIndex;
    const int o = oilPhaseIndex;
    const int w = waterPhaseIndex;
    double& so = row[L::SAT + o].value;
    double& sw = row[L::SAT + w].value;
    double& sg = row[L::SAT + g].value;
    so = std::max(so, kMinimumSaturation);
    sw = std::max(sw, kMinimumSaturation);
    sg = 1.0 - so - sw;

    const double pressure = row[L::PRES].value;
    const std::vector<int>* present = &allPhases;
    if (sg < kPresentSaturation) {
        sg = 0.0;
        if (so > kMinimumSaturation) so = 1.0 - sw;
        else sw = 1.0 - so;
        state = kOilWater;
        present = &oilWaterPhases;
        // Above its bubble point the oil holds the gas of its bubble point:
        // its compositions are those saturated there.
        const double pbMinusP = row[L::PC + o].value;
        if (pbMinusP < 0.0) row[L::PRES].value = pressure + pbMinusP;
    } else {
        state = kGasOilWater;
    }
    setSaturatedCompositions(row);
    row[L::PRES].value = pressure;

    double total = 0.0;
    for (int p : *present) {
        table(p).computeDensitySimple(row, row[L::DENSITY + p]);
        total += row[L::DENSITY + p].value * row[L::SAT + p].value;
    }
    for (int p = 0; p < GlobalCounts::np; ++p)
        row[L::NU + p].value = row[L::DENSITY + p].value * row[L::SAT + p].value / total;
    computeSaturations(row + L::NU, row + L::DENSITY, row + L::SAT, *present);
    return 0;
}
