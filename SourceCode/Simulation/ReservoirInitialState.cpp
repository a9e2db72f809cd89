// Initial and restart state of the reservoir cells: gravity equilibration
// of the initial pressure and the pseudo-wells of the input.

#include <omp.h>

#include <algorithm>
#include <limits>
#include <vector>
#include <string>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/ParallelLoop.h"
#include "Fluids/Fluid.h"
#include "FluidTables/PVTPhase.h"
#include "Layout/PhaseIndices.h"
#include "Formulations/NonlinearFormulation.h"
#include "Formulations/TrustRegionTreatment.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Simulation/Reservoir.h"

using ovrix::ADscalar;

namespace {

// The active index of the full-grid cell `cell` of a pseudo-well record, or
// -1 when it is not an active cell of the current grid.
int pseudoWellCell(const GridData& grid, int cell, int cells)
{
    if (cell < 0) return -1;
    if (!grid.cellIndex.empty()) {
        if (static_cast<std::size_t>(cell) >= grid.cellIndex.size()) return -1;
        cell = grid.cellIndex[static_cast<std::size_t>(cell)];
    }
    return cell >= 0 && cell < cells ? cell : -1;
}

} // namespace

void Reservoir::processPseudoWells(std::vector<char>& mask)
{
    const SimulatorData& data = SimulatorData::instance();
    const int cells = numCells();
    // The records name cells of the full grid; those that are not active
    // cells of this grid are skipped.
    for (const PseudoWellRecord& record : data.wellOptions.pseudoWells) {
        const int cell = pseudoWellCell(data.grid, record.cell, cells);
        if (cell >= 0) mask[static_cast<std::size_t>(cell)] = 1;
    }
    applyPseudoWellInput();
}

void Reservoir::applyPseudoWellInput()
{
    SimulatorData& data = SimulatorData::instance();
    const std::vector<PseudoWellRecord>& records = data.wellOptions.pseudoWells;
    if (records.empty()) return;
    GridData& grid = data.grid;
    // The input arrays are written once: a restart, a replayed step or a
    // second model over the same input finds them written already.
    if (grid.pseudoWellsApplied) return;
    const int cells = numCells();
    const int nc = GlobalCounts::nc;
    const double* volume = grid.VOLUME.data();
    const double total =
        orderedSum(cells, loopThreads(cells, omp_get_max_threads()), [volume](long long i) { return volume[i]; });
    const double huge = 1000000.0 * total;
    for (const PseudoWellRecord& record : records) {
        const int cell = pseudoWellCell(grid, record.cell, cells);
        if (cell < 0) continue;
        const std::size_t i = static_cast<std::size_t>(cell);
        grid.VOLUME[i] = huge;
        if (i < grid.PRESSURE.size()) grid.PRESSURE[i] = record.bhp;
        if (i < grid.TEMP.size()) grid.TEMP[i] = record.bhp2;
        for (int k = 0; k < nc && static_cast<std::size_t>(k) < record.composition.size(); ++k) {
            const std::size_t at = i + static_cast<std::size_t>(k) * static_cast<std::size_t>(cells);
            if (at < grid.ZMF.size()) grid.ZMF[at] = record.composition[static_cast<std::size_t>(k)];
        }
    }
    grid.pseudoWellsApplied = true;
}

namespace {

// The deck keyword a black-oil table of `phase` came from; empty for a
// table that spans no pressure range (PVTW's single row).
const char* pvtKeyword(const PVTPhase& table)
{
    if (table.rowCount < 2) return "";
    if (table.phase == oilPhaseIndex) return table.dissolvedIndex >= 0 ? "PVTO" : "PVDO";
    if (table.phase == gasPhaseIndex) return table.dissolvedIndex >= 0 ? "PVTG" : "PVDG";
    return "";
}

// One warning per black-oil table that the pressures of a state (`state`:
// "initial", "restart") leave: beyond its pressures a table's properties are
// extrapolated, which a deck seldom means (a start at 5 bar under tables
// from 50 bar ran as an incompressible fluid).  A restart state that a run
// reached there draws the same warning as that run's start did.
// Pseudo-well cells hold their well's pressure and are skipped.
void warnOfPressuresBeyondTheTables(const ADscalar* rows, int cells, int width, const std::vector<char>& pseudoWell,
                                    const char* state)
{
    const FluidData& fluid = SimulatorData::instance().fluid;
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < cells; ++i) {
        if (pseudoWell[static_cast<std::size_t>(i)]) continue;
        const double p = rows[static_cast<std::size_t>(i) * width + CellPropertyLayout::PRES].value;
        low = std::min(low, p);
        high = std::max(high, p);
    }
    if (low > high) return;
    for (const PVTPhase* table : {&fluid.oilPvt, &fluid.gasPvt}) {
        const std::string keyword = pvtKeyword(*table);
        if (keyword.empty()) continue;
        const std::vector<double>& pressures = table->columns[PVTPhase::kPressureColumn];
        const auto [first, last] = std::minmax_element(pressures.begin(), pressures.end());
        if (low >= *first && high <= *last) continue;
        LogChannel& log = Logger::instance().channel(kErrorLevel);
        log << "Warning: the " << state << " pressures (" << low;
        if (high > low) log << " to " << high;
        log << " bar) leave the pressures of the " << keyword << " table (" << *first << " to " << *last
            << " bar): the fluid properties are extrapolated there. Extend the table over the pressures of the run.\n";
    }
}

} // namespace

void Reservoir::initializeAllProperties(ADscalar* rows)
{
    using L = CellPropertyLayout;
    const int cells = numCells();
    const int width = GlobalCounts::propertyCount;
    const int np = GlobalCounts::np;
    std::vector<char> mask(static_cast<std::size_t>(cells), 0);
    processPseudoWells(mask);

    const GridData& grid = SimulatorData::instance().grid;
    const bool equilibrate = grid.equilGiven;
    const double datum = grid.depth_in;
    const double* initialPressure = grid.PRESSURE.data();
    int undefined = cells;

#pragma omp parallel for schedule(static) num_threads(threadFluidCount()) reduction(min : undefined)
    for (int i = 0; i < cells; ++i) {
        ADscalar* r = rows + static_cast<std::size_t>(i) * width;
        Fluid* fluid = threadFluid(omp_get_thread_num());
        int status = cellStatus[i];
        fluid->initializeCell(r, i);
        formulation->initializeCell(r, i, &status, fluid);
        if (status < 0) {
            // Nothing can be evaluated without a phase status.
            undefined = std::min(undefined, i);
            continue;
        }
        for (int pass = 0; pass < 3; ++pass) {
            const int before = status;
            formulation->updatePhaseStatus(r, i, &status, fluid, false);
            // A status that cannot be determined keeps the last one.
            if (status < 0) status = before;
            cellStatus[i] = status;
            computePoreVolume(rock, r[L::PRES], porosity[i] * bulkVolume[i], r[L::PV]);
            formulation->computeCellProperties(r, i, status, fluid);
            for (int p = 0; p < np; ++p) r[L::PC_COEF + p] = 1.0;
            if (jFunctionEnabled) fluid->applyJFunction(r, i);
            if (!equilibrate || mask[static_cast<std::size_t>(i)]) break;
            double density = 0.0;
            for (int p = 0; p < np; ++p) density += r[L::SAT + p].value * r[L::MASS_DENSITY + p].value;
            r[L::PRES] = density * gravity * (depth[i] - datum) + initialPressure[i];
        }
        cellStatus[i] = status;
    }
    if (undefined < cells)
        fatalError("The initial phase status of cell " + std::to_string(undefined) + " cannot be determined!\n",
                   kExitInternalError);
    // A restart replaces this state by the stored one, which is checked then.
    if (SimulatorData::instance().controls.restartMode != kRestartPending)
        warnOfPressuresBeyondTheTables(rows, cells, width, mask, "initial");

    if (trustRegion) {
        sumMaxGravityNumber = 0.0;
        sumMinGravityNumber = 0.0;
        trustRegion->setupTrustRegions(rows, threadFluid(omp_get_thread_num()), depth);
    }
}

void Reservoir::warnOfRestartPressuresBeyondTheTables(const ADscalar* rows)
{
    const int cells = numCells();
    std::vector<char> mask(static_cast<std::size_t>(cells), 0);
    processPseudoWells(mask);
    warnOfPressuresBeyondTheTables(rows, cells, GlobalCounts::propertyCount, mask, "restart");
}

void Reservoir::initializeRestartProperties(ADscalar* rows)
{
    const int cells = numCells();
    const int width = GlobalCounts::propertyCount;
    std::vector<char> mask(static_cast<std::size_t>(cells), 0);
    processPseudoWells(mask);

#pragma omp parallel for schedule(static) num_threads(threadFluidCount())
    for (int i = 0; i < cells; ++i)
        formulation->applyStatus(rows + static_cast<std::size_t>(i) * width, i, cellStatus[i],
                                 threadFluid(omp_get_thread_num()));

    if (trustRegion) {
        sumMaxGravityNumber = 0.0;
        sumMinGravityNumber = 0.0;
        trustRegion->setupTrustRegions(rows, threadFluid(omp_get_thread_num()), depth);
    }
}
