// Newton update of the reservoir cells with their change statistics, the
// largest changes of a step and the fluxes of the CFL numbers.

#include <omp.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <iomanip>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/Statistics.h"
#include "Fluids/Fluid.h"
#include "Formulations/NonlinearFormulation.h"
#include "Formulations/TrustRegionTreatment.h"
#include "Input/Connection.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Simulation/DenseFlux.h"
#include "Simulation/Reservoir.h"
#include "Simulation/ReservoirPotential.h"

using ovrix::ADscalar;

namespace {

// The debug channel reaches the log file or the screen.
bool debugLogged()
{
    const Logger& logger = Logger::instance();
    return logger.getFileLevel() >= kDebugLevel || logger.getScreenLevel() >= kDebugLevel;
}

void keepRow(const ADscalar* row, int width, double* kept)
{
    for (int j = 0; j < width; ++j) kept[j] = row[j].value;
}

// Some value of the row differs from the kept one (a NaN counts as a change).
bool rowChanged(const ADscalar* row, int width, const double* kept)
{
    for (int j = 0; j < width; ++j)
        if (!(row[j].value == kept[j])) return true;
    return false;
}

// Stores into `row` the values of `updated` that differ from its own bit for
// bit.  Most of a cell's entries (its properties) come out of the update as
// they went in: their cache lines are left clean, and the pass over the
// cells writes back to memory only the lines of the variables that moved.
void storeChangedValues(const ADscalar* updated, int width, ADscalar* row)
{
    for (int j = 0; j < width; ++j)
        if (std::bit_cast<std::uint64_t>(updated[j].value) != std::bit_cast<std::uint64_t>(row[j].value))
            row[j].value = updated[j].value;
}

// Asks the memory for the `width` values of a cell row (one ADscalar of 32
// bytes each, so every line of the row holds values).
void prefetchRow(const ADscalar* row, int width)
{
    const char* first = reinterpret_cast<const char*>(row);
    const std::size_t bytes = static_cast<std::size_t>(width) * sizeof(ADscalar);
    for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(first + at, 0, 3);
    __builtin_prefetch(first + bytes - 1, 0, 3);
}

// Cells a thread takes at a time in the Newton update.
constexpr int kUpdateChunk = 64;

}  // namespace

VariableUpdate Reservoir::updateAllVariables(const double* update)
{
    using L = CellPropertyLayout;
    const int cells = numCells();
    const std::size_t unknowns = static_cast<std::size_t>(GlobalCounts::unknownsPerCell);
    const LevelRecord& record = levels->levels[0];
    const int width = static_cast<int>(record.width());
    const int treatment = SimulatorData::instance().controls.nonlinear.nonlinearTreatment;
    TrustRegionTreatment* region = trustRegion.get();
    const int threads = threadFluidCount();

    changeStats.reset();
    // The tally costs a copy of every row: only while the debug level is
    // logged somewhere.
    const bool tally = debugLogged();
    updateTally.reset();
    // Every thread accumulates into its own record, merged after the loop.
    for (int t = 0; t < threads; ++t) {
        threadScratch[static_cast<std::size_t>(t)].updateTally.reset();
        VariableChangeStats& stats = threadScratch[static_cast<std::size_t>(t)].changeStats;
        stats = changeStats;
        stats.sampleCount = 0;
        stats.pressureSum = 0.0;
        stats.maxPressureChange = stats.maxSaturationChange = stats.maxMoleFractionChange = 0.0;
        stats.maxCompositionChange = stats.maxPhaseFractionChange = 0.0;
    }

    // The worst outcome of the cells: the reduction takes the smallest value.
    int result = static_cast<int>(VariableUpdate::Unchanged);
    double iterations = 0.0;
    // The update of cell i by the calling thread, into that thread's
    // outcome and equilibrium iteration count.
    const auto updateCell = [&](int i, int& outcome, double& equilibrium) {
        ReservoirThreadScratch& s = scratch();
        Fluid* fluid = threadFluid(omp_get_thread_num());
        ADscalar* cur = cellRow(i);
        ADscalar* next = s.updateRow.data();
        // The row two cells on arrives while this one is updated: the pass
        // reads every line of every row.  Asked for one cell ahead the rows
        // came too late (the loads of the copy below waited); four ahead
        // cost more than two (sampled share of the pass on SPE9, one
        // thread).
        if (i + 2 < cells) prefetchRow(cur + 2 * width, width);
        const int numbered = record.status[static_cast<std::size_t>(i)];
        const std::int32_t* positions = record.layout.m_indicator_tbl[static_cast<std::size_t>(numbered)];
        const double* change = update + static_cast<std::size_t>(i) * unknowns;
        for (int j = 0; j < width; ++j) {
            next[j] = cur[j].value;
            if (positions[j] >= 0) next[j].value -= change[positions[j]];
        }
        // `next` holds values alone: its closure needs no derivatives.
        formulation->computeDependentValues(next, cellStatus[i]);
        if (tally) keepRow(next, width, s.rowBeforeSafeguard.data());
        if (treatment == kTreatmentChop)
            formulation->chopUpdate(next, cur, cellStatus[i]);
        else if (region)
            formulation->applyTrustRegion(next, cur, cellStatus[i], region->inflectionPoint,
                                          region->cellLists[static_cast<std::size_t>(i)], region->phases[0]);
        if (tally && rowChanged(next, width, s.rowBeforeSafeguard.data())) {
            ++s.updateTally.dampedCells;
            keepRow(next, width, s.rowBeforeSafeguard.data());
        }

        if (formulation->checkVariables(next) == RowCheck::Rejected) {
#pragma omp critical(reservoir_log)
            Logger::instance().channel(kBriefLevel) << "   Pres at " << i << " = " << next[L::PRES].value << "\n";
            outcome = static_cast<int>(VariableUpdate::Failed);
            return;
        }

        if (tally) {
            if (rowChanged(next, width, s.rowBeforeSafeguard.data())) ++s.updateTally.clippedCells;
            s.updateTally.observeChanges(next, cur, i);
        }

        const std::int32_t previous = cellStatus[i];
        int status = previous;
        equilibrium += formulation->updatePhaseStatus(next, i, &status, fluid, false);
        if (status != numbered) {
#pragma omp critical(reservoir_log)
            {
                LogChannel& out = Logger::instance().channel(kDebugLevel);
                out << "   Status changed at cell [" << std::setw(3) << i << "] " << numbered << " -> " << status
                    << "\n";
            }
            if (status < 0) {
#pragma omp critical(reservoir_log)
                Logger::instance().channel(kBriefLevel)
                    << "FAIL to define status for cell " << i << ", pres = " << next[L::PRES].value
                    << ", temp = " << next[L::TEMP].value << "\n";
                // The cell keeps its row and its last valid status, so that
                // nothing indexes by the undefined status.
                cellStatus[i] = previous;
                outcome = static_cast<int>(VariableUpdate::Failed);
                return;
            }
        }
        if (tally && status != previous) ++s.updateTally.statusChanges;
        cellStatus[i] = status;
        s.changeStats.accumulate(next, cur, i);
        storeChangedValues(next, width, cur);
    };
    // A cell's cost depends on where it lies and on the processor that
    // updates it: with one run of cells per thread, the slowest thread of
    // the 36,000-cell flood at 8 threads took twice the others' time.  The
    // cells are dealt in chunks as the threads come for them, unless the
    // threads keep records of their own cells (the change statistics and
    // their sums, the debug tally), which then stay those of the fixed runs.
    const bool threadRecords = changeStats.enabled || tally;
#pragma omp parallel num_threads(cellLoopThreads(threads)) reduction(+ : iterations) reduction(min : result)
    {
        if (threadRecords) {
#pragma omp for schedule(static) nowait
            for (int i = 0; i < cells; ++i) updateCell(i, result, iterations);
        } else {
#pragma omp for schedule(dynamic, kUpdateChunk) nowait
            for (int i = 0; i < cells; ++i) updateCell(i, result, iterations);
        }
    }

    for (int t = 0; t < threads; ++t) changeStats.mergeFrom(threadScratch[static_cast<std::size_t>(t)].changeStats);
    Statistics::instance().equilibriumIterations += iterations;
    if (tally) {
        for (int t = 0; t < threads; ++t) updateTally.mergeFrom(threadScratch[static_cast<std::size_t>(t)].updateTally);
        Logger::instance().channel(kDebugLevel) << updateTally;
    }
    return static_cast<VariableUpdate>(result);
}

void Reservoir::computeAndReportMaxChanges()
{
    using L = CellPropertyLayout;
    const int cells = numCells();
    const int np = GlobalCounts::np;
    const int firstComposition = L::XCP;
    const int lastComposition = L::XCP + np * GlobalCounts::nc;
    double dp = 0.0;
    double ds = 0.0;
    double dx = 0.0;
#pragma omp parallel for schedule(static) num_threads(cellLoopThreads(threadFluidCount())) reduction(max : dp, ds, dx)
    for (int i = 0; i < cells; ++i) {
        const ADscalar* row = cellRow(i);
        const double* old = backupRow(i);
        dp = std::max(dp, std::fabs(row[L::PRES].value - old[L::PRES]));
        for (int p = 0; p < np; ++p) ds = std::max(ds, std::fabs(row[L::SAT + p].value - old[L::SAT + p]));
        for (int k = firstComposition; k < lastComposition; ++k) dx = std::max(dx, std::fabs(row[k].value - old[k]));
    }
    maxPressureChange = dp;
    maxSaturationChange = ds;
    maxCompositionChange = dx;
    Logger::instance().channel(kAllLevel) << "-- Max(dP) =  " << maxPressureChange << ", Max(dS) = "
                                          << maxSaturationChange << ", Max(dX) = " << maxCompositionChange << "\n";
}

namespace {

// What the CFL fluxes read of a connection's two cells: the potentials and
// the upstream quantities, from the cells' rows ...
struct RowValues {
    const Reservoir& r;
    int phases() const { return GlobalCounts::np; }
    int components() const { return GlobalCounts::nc; }
    int first(int j) const { return r.connections[j].cells[0]; }
    int second(int j) const { return r.connections[j].cells[1]; }
    double potential(int j, int p, bool present0, bool present1, double& gravityTerm) const
    {
        return phasePotential<ValueAccess>(r.connections[j], r, p, present0, present1,
                                           r.gravityCoefficients[static_cast<std::size_t>(j)], gravityTerm);
    }
    double mobility(int cell, int p) const { return r.cellRow(cell)[CellPropertyLayout::MOBILITY + p].value; }
    double density(int cell, int p) const { return r.cellRow(cell)[CellPropertyLayout::DENSITY + p].value; }
    double composition(int cell, int p, int k) const
    {
        return r.cellRow(cell)[CellPropertyLayout::XCP + p * GlobalCounts::nc + k].value;
    }
};

// ... or from the dense route's packs, which hold the same values closer
// together (and the potential of the dense kernel, formed in the same
// order), with the cells and coefficients of the connections as the last
// dense assembly copied them from the connection records.  NP and NC are
// the pack's phase and component counts when known to the compiler (the
// loops over them then unrolled), 0 when read from the pack.
template <int NP, int NC>
struct PackValues {
    const DenseCellPack& pack;
    const dense_flux::TwoPointConnection* coefficients;
    int phases() const { return NP > 0 ? NP : pack.np; }
    int components() const { return NC > 0 ? NC : pack.nc; }
    int first(int j) const { return coefficients[j].first; }
    int second(int j) const { return coefficients[j].second; }
    double potential(int j, int p, bool present0, bool present1, double& gravityTerm) const
    {
        const dense_flux::TwoPointConnection& c = coefficients[j];
        return dense_flux::twoPointPotential<dense_flux::ValueNumbers>(pack, c.first, c.second, p, present0, present1,
                                                                        c.k, gravityTerm);
    }
    // The mobilities and molar densities are head quantities, and a
    // composition's entry lies in the cell's run of compositions: both
    // addressed straight, without the pack's search for the array.
    double mobility(int cell, int p) const { return *pack.headEntry(cell, pack.lambda(p)); }
    double density(int cell, int p) const { return *pack.headEntry(cell, pack.xi(p)); }
    double composition(int cell, int p, int k) const { return *pack.compositionEntry<NP, NC>(cell, p, k); }
};

}  // namespace

void Reservoir::computeFluxesForCFL(double* flux, int stride, double dt, bool packsUnchanged)
{
    // The packs serve when the last assembly took the dense route and every
    // pack is current (refreshed where not, unless the caller knows that
    // none changed); the trust-region statistics stay on the rows.  The
    // coefficients are those of the last assembly, which set the blocks
    // active after writing them (a new layout found by the refresh leaves
    // the blocks inactive).
    if (!trustRegion && fluxBlocks.active && (packsUnchanged || (denseCellsCurrent() && fluxBlocks.active))) {
        const DenseCellPack& pack = packValuesForCfl(*densePack);
        const dense_flux::TwoPointConnection* coefficients = denseConnectionCoefficients.data();
        if (pack.np == 2 && pack.nc == 2)
            computeFluxesForCFL(PackValues<2, 2>{pack, coefficients}, flux, stride, dt);
        else if (pack.np == 3 && pack.nc == 3)
            computeFluxesForCFL(PackValues<3, 3>{pack, coefficients}, flux, stride, dt);
        else
            computeFluxesForCFL(PackValues<0, 0>{pack, coefficients}, flux, stride, dt);
        return;
    }
    computeFluxesForCFL(RowValues{*this}, flux, stride, dt);
}

template <class Values>
void Reservoir::computeFluxesForCFL(const Values& values, double* flux, int stride, double dt)
{
    const int threads = static_cast<int>(threadCells.size());
    const int np = values.phases();
    const int nc = values.components();
    const std::size_t width = static_cast<std::size_t>(stride);
    // Offsets in a cell's row of the four groups.
    const int componentIn = 0;
    const int phaseIn = nc;
    const int componentOut = nc + np;
    const int phaseOut = 2 * nc + np;
    const int phaseA = trustRegion ? trustRegion->phases[0] : 0;
    const int phaseB = trustRegion ? trustRegion->phases[1] : 0;

    double smallest = 1e10;
    double largest = -1e10;
    long long counterCurrent = 0;
#pragma omp parallel num_threads(cellLoopThreads(threads)) reduction(min : smallest) reduction(max : largest) \
    reduction(+ : counterCurrent)
    {
        ReservoirThreadScratch& s = scratch();
        for (int t = omp_get_thread_num(); t < threads; t += omp_get_num_threads()) {
            for (int i : threadCells[static_cast<std::size_t>(t)])
                std::fill_n(flux + static_cast<std::size_t>(i) * width, width, 0.0);
        }
        for (int t = omp_get_thread_num(); t < threads; t += omp_get_num_threads()) {
            const std::vector<ThreadConnectionEntry>& list = threadConnections[static_cast<std::size_t>(t)];
            for (std::size_t m = 0; m < list.size(); ++m) {
                const ThreadConnectionEntry& entry = list[m];
                const int cell0 = values.first(entry.connection);
                const int cell1 = values.second(entry.connection);
                const int status0 = cellStatus[cell0];
                const int status1 = cellStatus[cell1];
                double total = 0.0;
                for (int p = 0; p < np; ++p) {
                    const bool present0 = isPhasePresent(status0, p);
                    const bool present1 = isPhasePresent(status1, p);
                    double& a = s.potentials[static_cast<std::size_t>(p)];
                    double& gravityTerm = s.gravityTerms[static_cast<std::size_t>(p)];
                    if (!present0 && !present1) {
                        a = 0.0;
                        gravityTerm = 0.0;
                        continue;
                    }
                    a = values.potential(entry.connection, p, present0, present1, gravityTerm);
                    const bool fromSecond = a > 0.0;
                    const int upCell = fromSecond ? cell1 : cell0;
                    const int downCell = fromSecond ? cell0 : cell1;
                    const double mobility = values.mobility(upCell, p);
                    total += a * mobility;
                    if (!isPhasePresent(fromSecond ? status1 : status0, p)) continue;
                    const double q = std::fabs(a * dt * mobility);
                    // Only the cells of this thread: side 0 both, -1 the
                    // first, +1 the second.
                    const bool upOwned = entry.side == 0 || (entry.side < 0) == !fromSecond;
                    const bool downOwned = entry.side == 0 || (entry.side < 0) == fromSecond;
                    double* upRow = flux + static_cast<std::size_t>(upCell) * width;
                    double* downRow = flux + static_cast<std::size_t>(downCell) * width;
                    if (downOwned) downRow[phaseIn + p] += q;
                    if (upOwned) upRow[phaseOut + p] += q;
                    const double density = values.density(upCell, p);
                    for (int k = 0; k < nc; ++k) {
                        const double moles = values.composition(upCell, p, k) * density * q;
                        if (downOwned) downRow[componentIn + k] += moles;
                        if (upOwned) upRow[componentOut + k] += moles;
                    }
                }
                if (!trustRegion) continue;
                if (s.potentials[static_cast<std::size_t>(phaseA)] * s.potentials[static_cast<std::size_t>(phaseB)] <
                    -1e-20)
                    ++counterCurrent;
                accumulateGravityNumber(s.gravityTerms[static_cast<std::size_t>(phaseA)],
                                        s.gravityTerms[static_cast<std::size_t>(phaseB)], total, smallest, largest);
            }
        }
    }
    if (trustRegion) {
        sumMinGravityNumber += smallest;
        sumMaxGravityNumber += largest;
        Logger::instance().channel(kAllLevel) << "CC interfaces = " << counterCurrent << "\n";
    }
}
