// The base part of every fluid: construction from the current input, copy,
// the default virtual operations and the base initial state of a cell.

#include "Fluids/Fluid.h"

#include <algorithm>

#include "Fluids/FluidInputError.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"

using ovrix::ADscalar;

namespace {

// Sizes of the work storage given to every fluid; the flash derivatives
// grow it when a cell needs more.
std::size_t initialWorkValues(int nc, int np)
{
    // A starting size, not a bound: nc = 3 and np = 2 give 11 rows by 25 columns, 275 values. The
    // real need also depends on how many global unknowns the cell's independents carry.
    const std::size_t rows = static_cast<std::size_t>(nc * (np + 1) + 2);
    const std::size_t cols = static_cast<std::size_t>(nc * (3 * np + 1) + 4);
    return rows * cols;
}

// The inversion needs two integers per flash unknown. For nc = 3, two phases need 14 and get 14;
// three phases need 22 and start with 20, so the first such cell enlarges the storage.
std::size_t initialWorkIndices(int nc, int np) { return static_cast<std::size_t>(2 * np * nc + 2); }

} // namespace

Fluid::Fluid()
{
    SimulatorData& data = SimulatorData::instance();
    const FluidData& input = data.fluid;
    gravity = input.grav;
    standardPressure = input.pres_sc;
    standardTemperature = input.temp_sc;
    temperatureOffset = input.referenceTemperature;
    waterPresent = input.water_flag;
    jFunctionEnabled = input.jfuncGiven;
    hydrocarbonCount = waterPresent ? input.nc - 1 : input.nc;

    saturationFunctions = std::make_unique<SaturationFunctions>(input, data, data.arrays);

    // The global counts must be set before a fluid is constructed, since the work storage and the
    // column maps are sized from them.
    const int nc = GlobalCounts::nc;
    const int np = GlobalCounts::np;
    workValues.resize(initialWorkValues(nc, np));
    workIndices.resize(initialWorkIndices(nc, np));
    buildVariableMaps();
}

// The source must still own its saturation functions, because they are dereferenced here.
// phaseProperties starts empty in the copy.
Fluid::Fluid(const Fluid& other)
    : saturationFunctions(std::make_unique<SaturationFunctions>(*other.saturationFunctions)),
      typeTag(other.typeTag),
      hydrocarbonCount(other.hydrocarbonCount),
      waterPresent(other.waterPresent),
      gravity(other.gravity),
      standardPressure(other.standardPressure),
      standardTemperature(other.standardTemperature),
      temperatureOffset(other.temperatureOffset),
      jFunctionEnabled(other.jFunctionEnabled)
{
    // Work storage of its own (contents are not copied).
    workValues.resize(other.workValues.size());
    workIndices.resize(other.workIndices.size());
    // The maps are rebuilt from the global counts rather than copied from the source.
    buildVariableMaps();
}

Fluid::~Fluid()
{
    // The saturation functions go first, then the phase objects.
    saturationFunctions.reset();
    phaseProperties.clear();
}

void Fluid::buildVariableMaps()
{
    using L = CellPropertyLayout;
    const int nc = GlobalCounts::nc;
    const int np = GlobalCounts::np;
    flashUnknownMap.clear();
    // Reserves the largest case, all phases present: nc = 3 and np = 3 give 9 compositions and 2
    // fractions, 11 entries. compute_dz sets the actual size and contents for each list of present
    // phases.
    flashUnknownMap.reserve(static_cast<std::size_t>((nc + 1) * np - 1));
    // PRES, TEMP, then the overall fractions of every component but the
    // last, which follows from the others.
    independentVariableMap.resize(static_cast<std::size_t>(nc + 1));
    independentVariableMap[0] = L::PRES;
    independentVariableMap[1] = L::TEMP;
    // For nc = 3 the map ends up as PRES, TEMP, ZC, ZC + 1.
    for (int i = 0; i + 1 < nc; ++i) independentVariableMap[static_cast<std::size_t>(2 + i)] = L::ZC + i;
    viscosityWork.resize(static_cast<std::size_t>(np));
}

// ---------------------------------------------------------------------------
// Default virtual operations

int Fluid::computeCoefficients(double, double) { return 1; }

int Fluid::computeEOSCoefficients(const ADscalar*, const ADscalar*) { return 1; }

void Fluid::settleAfterPhaseLoss(ADscalar*, int) {}

void Fluid::resetKValues(double, double, int) {}
void Fluid::shareCellStore(Fluid&) {}

// Leaves the destination unwritten, so its previous contents remain.
void Fluid::getKValues(double*, int) {}

void Fluid::setKValues(const double*, int) {}

int Fluid::initializePhaseState(ADscalar*, int, int&) { return 0; }

double Fluid::wellboreMixtureDensity(ADscalar* row, int slot)
{
    // State 0 means that only phase 0 is present (mask 1 minus 1). The state returned by the split
    // is dropped; only the row's phase columns are used afterwards.
    int state = 0;
    wellFlash(row, slot, state);
    return mixtureDensityOfSplit(row);
}

double Fluid::mixtureDensityOfSplit(const ADscalar* row)
{
    using L = CellPropertyLayout;
    double mass = 0.0;
    double volume = 0.0;
    for (int p = 0; p < GlobalCounts::np; ++p) {
        const double nu = row[L::NU + p].value;
        const double density = row[L::DENSITY + p].value;
        // The negated tests also skip NaN entries, and they keep the divisions below away from a
        // zero density.
        if (!(nu > 0.0) || !(density > 0.0)) continue;
        // Fractions 0.6 and 0.4, molar densities 0.5 and 10 and mass densities 10 and 700 give
        // masses 12 + 28 and volumes 1.2 + 0.04, hence 40 / 1.24 = 32.26.
        mass += nu * row[L::MASS_DENSITY + p].value / density;
        volume += nu / density;
    }
    // Returns 0 when no phase passed the tests above.
    return volume > 0.0 ? mass / volume : 0.0;
}

void Fluid::initializeCell(ADscalar* row, int cell)
{
    using L = CellPropertyLayout;
    const GridData& grid = SimulatorData::instance().grid;
    const std::size_t i = static_cast<std::size_t>(cell);
    row[L::PRES] = initialCellValue(grid.PRESSURE, i, "PRESSURE", cell);
    row[L::TEMP] = initialCellValue(grid.TEMP, i, "TEMP", cell);
    // ZMF is stored component-major: component c of cell i at i + c * nb.
    const std::size_t cells = static_cast<std::size_t>(GlobalCounts::nb);
    // With 100 cells, component 1 of cell 2 is read from entry 102.
    for (int c = 0; c < GlobalCounts::nc; ++c)
        row[L::ZC + c] = initialCellValue(grid.ZMF, i + static_cast<std::size_t>(c) * cells, "ZMF", cell);
}

const std::vector<int>& Fluid::singlePhaseList(int p)
{
    // Built once and shared, so the returned reference stays valid between calls. The index is not
    // checked: p must be 0, 1 or 2.
    static const std::vector<int> lists[3] = {{0}, {1}, {2}};
    return lists[p];
}

void Fluid::completeWellStream(ovrix::ADscalar* row, const std::vector<int>& present)
{
    using L = CellPropertyLayout;
    const int nc = hydrocarbonCount;
    for (int p = 0; p < GlobalCounts::np; ++p) {
        // The zero fraction set below makes mixtureDensityOfSplit pass over an absent phase,
        // whatever its placeholder density.
        if (std::find(present.begin(), present.end(), p) != present.end()) continue;
        row[L::DENSITY + p] = 1.0;
        row[L::MASS_DENSITY + p] = 0.0;
        row[L::NU + p] = 0.0;
        row[L::SAT + p] = 0.0;
    }
    if (present.size() == 1) {
        const int q = present.front();
        row[L::NU + q] = 1.0;
        row[L::SAT + q] = 1.0;
        // A single phase has the stream's own composition, so copying ZC supplies the derivatives
        // without solving the flash equations.
        for (int c = 0; c < nc; ++c) row[L::XCP + q * nc + c] = row[L::ZC + c];
        computeEOSCoefficients(&row[L::PRES], &row[L::TEMP]);
        phaseProperties[static_cast<std::size_t>(q)]->computeCellDensity(row, nullptr);
        return;
    }
    // Comes before the densities, because computeCellDensity takes its composition derivatives
    // from the XCP entries that this call fills. It also sets the last present phase's NU to one
    // minus the others.
    compute_dz(row, present);
    computeEOSCoefficients(&row[L::PRES], &row[L::TEMP]);
    for (int p : present) phaseProperties[static_cast<std::size_t>(p)]->computeCellDensity(row, nullptr);
    // Comes last, since the saturations are formed from the NU and DENSITY entries completed
    // above.
    computeSaturations(row + L::NU, row + L::DENSITY, row + L::SAT, present);
}

