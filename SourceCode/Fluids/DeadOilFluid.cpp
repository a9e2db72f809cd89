/*
 * Serves water and oil properties from two pressure tables that are resampled once, at
 * construction, onto a common grid. For a reservoir cell, initializeCell sets pressure,
 * temperature and saturations, and initializePhaseState then derives densities and phase fractions
 * from them. wellFlash goes the other way, from overall fractions to saturations. These methods
 * work on the caller's row and keep no per-cell data in the fluid.
 */
#include "Fluids/DeadOilFluid.h"

#include <cmath>

#include "Fluids/FluidInputError.h"
#include "FluidTables/PVTPhase.h"
#include "Layout/PhaseIndices.h"
#include "Fluids/PressureGrid.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"

using ovrix::ADscalar;
using L = CellPropertyLayout;

namespace {

// A well stream this close to the standard pressure takes the surface
// densities.
constexpr double kStandardPressureTolerance = 1e-5;
// Smallest initial water saturation.
constexpr double kMinimumWaterSaturation = 1e-10;
// State of a cell with both phases (mask 0b11 minus 1).
constexpr int kBothPhases = 2;

} // namespace

// The phase check precedes the use of the two phase indices as subscripts, and buildPressureGrid
// comes last because it reads both tables.
DeadOilFluid::DeadOilFluid()
{
    typeTag = FluidTypeTag::DeadOil;
    const FluidData& input = SimulatorData::instance().fluid;
    const int np = GlobalCounts::np;
    requirePhases({waterPhaseIndex, oilPhaseIndex}, np, "DEAD_OIL", "water and oil");
    saturationFunctions->checkTables();
    phaseProperties.resize(static_cast<std::size_t>(np));
    phaseProperties[static_cast<std::size_t>(waterPhaseIndex)] = std::make_unique<PVTPhase>(input.waterPvt);
    phaseProperties[static_cast<std::size_t>(oilPhaseIndex)] = std::make_unique<PVTPhase>(input.oilPvt);
    for (int p = 0; p < np; ++p) allPhases.push_back(p);
    buildPressureGrid();
}

DeadOilFluid::DeadOilFluid(const DeadOilFluid& o)
    : Fluid(o), gridPointCount(o.gridPointCount), pressureGrid(o.pressureGrid),
      surfaceDensities(o.surfaceDensities), allPhases(o.allPhases)
{
    phaseProperties = copyPhaseTables(o.phaseProperties);
}

std::unique_ptr<Fluid> DeadOilFluid::clone() const
{
    return std::make_unique<DeadOilFluid>(*this);
}

DeadOilFluid::~DeadOilFluid() = default;

// The unchecked cast holds because the constructors fill phaseProperties with PVTPhase objects
// only.
PVTPhase& DeadOilFluid::table(int phase) const
{
    return static_cast<PVTPhase&>(*phaseProperties[static_cast<std::size_t>(phase)]);
}

void DeadOilFluid::buildPressureGrid()
{
    const PVTPhase& oil = table(oilPhaseIndex);
    // The checks must come before p.front() and p.back() are read below.
    checkTablePressures(oil, true, "dead-oil");
    checkWaterTable(table(waterPhaseIndex), "dead-oil");
    const std::vector<double>& p = oil.columns[0];
    const double spacing = smallestPressureSpacing(p, kLargestPressureSpacing);
    pressureGrid = uniformPressureGrid(p.front(), p.back(), spacing);
    gridPointCount = static_cast<int>(pressureGrid.size());

    const int np = GlobalCounts::np;
    surfaceDensities.resize(static_cast<std::size_t>(np));
    for (int q = 0; q < np; ++q) surfaceDensities[static_cast<std::size_t>(q)] = table(q).surfaceDensity;
    // A separate loop, because buildTables receives the surface densities of both phases and they
    // must all be set first.
    for (int q = 0; q < np; ++q) table(q).buildTables(gridPointCount, pressureGrid.data(), surfaceDensities.data());
}

void DeadOilFluid::setIdentityCompositions(ADscalar* row) const
{
    const int nc = GlobalCounts::nc;
    const int np = GlobalCounts::np;
    for (int k = 0; k < np * nc; ++k) row[L::XCP + k] = 0.0;
    // With nc = 2 the ones land at offsets 0 and 3 and the zeros stay at 1 and 2.
    for (int i = 0; i < nc; ++i) row[L::XCP + i * nc + i] = 1.0;
}

void DeadOilFluid::wellFlash(ADscalar* row, int, int& state)
{
    setIdentityCompositions(row);
    const double pressure = row[L::PRES].value;
    for (int i = 0; i < GlobalCounts::np; ++i) {
        row[L::NU + i] = row[L::ZC + i];
        if (std::fabs(standardPressure - pressure) < kStandardPressureTolerance)
            row[L::DENSITY + i] = table(i).surfaceDensity;
        else
            table(i).computeCellDensity(row, nullptr);
        // Compositions are mass fractions, so the density is already a mass density.
        row[L::MASS_DENSITY + i] = row[L::DENSITY + i];
    }
    // Must follow the loop, since it needs the fractions and densities of both phases.
    computeSaturations(row + L::NU, row + L::DENSITY, row + L::SAT, allPhases);
    state = kBothPhases;
}

// state and iterations keep whatever the caller put in them; flash leaves its iterations argument
// alone too.
void DeadOilFluid::detectPhaseChange(ADscalar*, int, int&, double&) {}

bool DeadOilFluid::flash(ADscalar*, int, double&) { return true; }

void DeadOilFluid::allocateCellData() {}

// Fills only these four entries; compositions, densities and phase fractions wait for
// initializePhaseState.
void DeadOilFluid::initializeCell(ADscalar* row, int cell)
{
    const GridData& grid = SimulatorData::instance().grid;
    const std::size_t i = static_cast<std::size_t>(cell);
    row[L::PRES] = initialCellValue(grid.PRESSURE, i, "PRESSURE", cell);
    row[L::TEMP] = initialCellValue(grid.TEMP, i, "TEMP", cell);
    const double sw = initialCellValue(grid.SWAT, i, "SWAT", cell);
    row[L::SAT + waterPhaseIndex] = sw;
    row[L::SAT + oilPhaseIndex] = 1.0 - sw;
}

int DeadOilFluid::initializePhaseState(ADscalar* row, int, int& state)
{
    ADscalar& sw = row[L::SAT + waterPhaseIndex];
    // max(Sw, 1e-10), a NaN included; only the values change.
    if (!(sw.value > kMinimumWaterSaturation)) sw.value = kMinimumWaterSaturation;
    // Recomputed after the limit so that the two saturations still sum to 1.
    row[L::SAT + oilPhaseIndex].value = 1.0 - sw.value;
    setIdentityCompositions(row);
    state = kBothPhases;

    double total = 0.0;
    for (int p : allPhases) {
        table(p).computeDensitySimple(row, row[L::DENSITY + p]);
        total += row[L::DENSITY + p].value * row[L::SAT + p].value;
    }
    // Density times saturation is phase mass per volume. Densities 1000 and 800 with Sw = 0.25
    // give 250 and 600, a total of 850 and fractions of about 0.294 and 0.706.
    for (int i = 0; i < GlobalCounts::np; ++i)
        row[L::NU + i].value = row[L::DENSITY + i].value * row[L::SAT + i].value / total;
    computeSaturations(row + L::NU, row + L::DENSITY, row + L::SAT, allPhases);
    return 0;
}
