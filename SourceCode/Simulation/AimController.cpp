/*
 * Chooses for each active cell how many of its unknowns are implicit, using CFL numbers derived
 * from the flows in cflFlux. Once settings are read and initialize has sized the arrays,
 * computeAndReportCFL produces the cell numbers, limitTimeStep turns them into a step factor and
 * stores a threshold, and setImplicitVariablesForNewTimeStep compares the two to assign levels.
 * The treatment methods then act on cells according to those levels, where a level equal to the
 * equation count means fully implicit. The order matters because each stage reads members left by
 * the one before.
 */
#include "Simulation/AimController.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/ParallelLoop.h"
#include "Common/Statistics.h"
#include "Layout/FluidModelCode.h"
#include "Formulations/LevelRecord.h"
#include "Formulations/NonlinearFormulation.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Simulation/DenseFlux.h"
#include "Wells/Well.h"

namespace {

// A component with at most this many moles in a cell has CFL number 0.
constexpr double kSmallestMoles = 1e-4;
// A phase whose mobility is at most this does not move.
constexpr double kImmobile = 1e-12;
// A CFL number this close to kWellCellCfl marks a perforated cell.
constexpr double kWellCellCflTolerance = 1e-12;

const char* const kTreatmentUnsupported = "AIM is not supported for current nonlinear formulation\n";

// a when a > b, otherwise b: a value that is not a number on the left is
// dropped.
inline double cflMax(double a, double b)
{
    return a > b ? a : b;
}

// Derivative of `x` with respect to global unknown `s`; 0 when `s` names no
// unknown.
inline double derivativeWrt(const ovrix::ADscalar& x, std::int64_t s)
{
    return s < 0 ? 0.0 : x.derivative(static_cast<std::uint64_t>(s));
}

const ControlSettings& controls()
{
    return SimulatorData::instance().controls;
}

} // namespace

AimController::AimController(LevelRecordSet& levelRecords, std::vector<LevelBackup>& backupSet,
                             NonlinearFormulation* modelFormulation)
    : formulation(modelFormulation), levels(&levelRecords), backup(&backupSet)
{
    updateSettings();
}

AimController::~AimController() = default;

void AimController::updateSettings()
{
    const ControlSettings& c = controls();
    const int E = GlobalCounts::equationsPerCell;
    isAim = c.implicit.implicitScheme == kSchemeAim;
    isImpes = c.implicit.implicitScheme == kSchemeImpes;
    isFaim = c.implicit.implicitScheme == kSchemeFaim;
    // The lower bound is applied last, so a one-equation system still gets 1. With two or more
    // equations the result stays below the equation count, which keeps partial levels distinct
    // from fully implicit ones.
    impVars = std::min(c.implicit.IMPVARS, E - 1);
    impVars = std::max(impVars, 1);
    // Starts one increment low because computeAndReportCFL raises the limit before using it. With
    // a minimum of 1, an increment of 0.5 and a maximum of 2, successive reports use 1, 1.5, 2 and
    // 2 again. Calling this method again restarts the climb.
    cflLimit = c.implicit.CFL_LIMIT_MIN - c.implicit.CFL_LIMIT_INC;
    cflLimitIncrement = c.implicit.CFL_LIMIT_INC;
    cflLimitMax = std::max(c.implicit.CFL_LIMIT_MAX, c.implicit.CFL_LIMIT_MIN);
    fimPortion = c.implicit.FIM_PORTION;
    extendedImp = c.implicit.EXTENDED_IMP;
    useInflow = c.implicit.aimFlowCriterion == kInflowCriterion || c.implicit.aimFlowCriterion == kMaxflowCriterion;
    useOutflow = c.implicit.aimFlowCriterion == kOutflowCriterion || c.implicit.aimFlowCriterion == kMaxflowCriterion;
    const bool blackOil = c.fluidModel == static_cast<int>(FluidModelCode::BLACK_OIL);
    computeComponentCfl = !blackOil;
    computePhaseCfl = ((isAim || isImpes) && impVars == 1) || isFaim || blackOil;
    // A row holds nc component and np phase inflows, then the outflows in the same order. With nc
    // = 6 and np = 3 it has 18 entries; component outflows start at 9 and phase outflows at 15.
    cflRowWidth = 2 * (GlobalCounts::nc + GlobalCounts::np);

    // A partially implicit cell with more implicit unknowns than phases has
    // some of its compositions implicit; which ones only FAIM records.
    if ((isAim || isImpes) && impVars > GlobalCounts::np)
        fatalError("IMPLICIT: " + std::to_string(impVars) + " implicit variables (IMPVARS) exceed the " +
                       std::to_string(GlobalCounts::np) +
                       " phases; with AIM, IMPES or IMPSAT at most one implicit variable per phase is "
                       "supported (use FAIM for implicit compositions). Exit...\n",
                   kExitInputError);
}

void AimController::initialize(int levelZeroBlocks)
{
    const int nb = GlobalCounts::nb;
    const int nc = GlobalCounts::nc;
    const int E = GlobalCounts::equationsPerCell;
    const std::size_t n = static_cast<std::size_t>(std::max(levelZeroBlocks, 0));

    if (isFaim) implicitComponents.assign(static_cast<std::size_t>(nb) * static_cast<std::size_t>(nc), 0);
    // Rank, in ascending CFL order, of the cell that may sit exactly at the limit. With 1000 cells
    // and a portion of 0.25 it is 750 - 1 = 749, leaving 250 cells ranked above. A portion of 1
    // gives -1, which also switches the ranking off in limitTimeStep.
    fimPortionIndex =
        (isAim || isFaim) ? static_cast<int>(static_cast<double>(nb) * (1.0 - fimPortion)) - 1 : -1;

    implicitLevel.resize(static_cast<std::size_t>(nb));
    int level = E;
    if (isImpes) {
        implicitCells = 0;
        implicitVariables = nb * impVars;
        level = impVars;
    } else {
        implicitCells = nb;
        implicitVariables = nb * E;
    }
    int* levelsOut = implicitLevel.data();
#pragma omp parallel for schedule(static) num_threads(loopThreads(nb, omp_get_max_threads()))
    for (int i = 0; i < nb; ++i) levelsOut[i] = level;

    cflFlux.resize(n * static_cast<std::size_t>(cflRowWidth), 0.0);
    cellCfl.resize(n, 0.0);
    if (isAim || isImpes || isFaim)
        savedProperties.resize(n * static_cast<std::size_t>(GlobalCounts::propertyCount));

    wellCells.clear();
    for (const Well* well : SimulatorData::instance().wells)
        if (well != nullptr) wellCells.insert(wellCells.end(), well->perforationCells.begin(), well->perforationCells.end());
}

// ---- CFL numbers -------------------------------------------------------------

double AimController::phaseCfl(const ovrix::ADscalar* row, int block, const PackedMobilities& packed) const
{
    // Picks a formula by the number of mobile phases. It reads the phase parts of the flow row,
    // which computeCellCfl leaves untouched while it overwrites the component inflows.
    const int nc = GlobalCounts::nc;
    const int np = GlobalCounts::np;
    const LevelRecord& record = levels->levels[0];
    const int status = record.status[static_cast<std::size_t>(block)];
    if (status < 0 || static_cast<std::size_t>(status) >= formulation->statusPhases.size()) return 0.0;

    int mobile[3];
    int count = 0;
    for (int p : formulation->statusPhases[static_cast<std::size_t>(status)]) {
        if (count == 3) break;
        if (row[CellPropertyLayout::MOBILITY + p].value > kImmobile) mobile[count++] = p;
    }
    if (count == 0) return 0.0;

    const double* F = cflFlux.data();
    const std::size_t i0 = static_cast<std::size_t>(cflRowWidth) * static_cast<std::size_t>(block) +
                           static_cast<std::size_t>(nc);
    const std::size_t o0 = i0 + static_cast<std::size_t>(nc + np);
    const double V = row[CellPropertyLayout::PV].value;
    const std::int32_t* indicator = record.layout.m_indicator_tbl[static_cast<std::size_t>(status)];
    const std::int64_t first = static_cast<std::int64_t>(record.offset[static_cast<std::size_t>(block)]);
    auto saturationUnknown = [&](int p) -> std::int64_t {
        const std::int32_t m = indicator[CellPropertyLayout::SAT + p];
        return m < 0 ? -1 : first + m;
    };
    auto lambda = [&](int p) { return row[CellPropertyLayout::MOBILITY + p].value; };
    // A row that holds its mobilities as values alone: the derivative by
    // the cell's unknown s is the pack's entry at s's place in the cell (the
    // same double the row would hold).
    const DenseCellPack* pack = packed.servesCell(block) ? packed.pack : nullptr;
    auto dLambda = [&](int p, std::int64_t s) {
        if (pack == nullptr) return derivativeWrt(row[CellPropertyLayout::MOBILITY + p], s);
        const std::int64_t place = s - first;
        if (s < 0 || place < 0 || place >= pack->v) return 0.0;
        return pack->headEntry(block, pack->lambda(p))[1 + place];
    };

    double in = 0.0;
    double out = 0.0;
    if (count == 1) {
        // A lone mobile phase gives throughput over pore volume: a flow of 20 and a volume of 100
        // yield 0.2.
        const int p = mobile[0];
        in = F[i0 + p] / V;
        out = F[o0 + p] / V;
    } else if (count == 2) {
        const int p1 = mobile[0];
        const int p2 = mobile[1];
        // Scales the total flow by the slope of the fractional flow in the first phase's
        // saturation. With mobilities 1 and 3, slopes 2 and -2, volume 10 and flows 5 and 15, q is
        // 0.025, A is 0.15 and B about 0.0167, so the result is 0.75 + 0.25 = 1. Both mobilities
        // exceed kImmobile, so the divisions are defined.
        const std::int64_t s = saturationUnknown(p1);
        const double l1 = lambda(p1);
        const double l2 = lambda(p2);
        const double q = 1.0 / ((l1 + l2) * V);
        const double A = (l2 * q / l1) * dLambda(p1, s);
        const double B = -(l1 * q / l2) * dLambda(p2, s);
        in = std::fabs(F[i0 + p1] * A + F[i0 + p2] * B);
        out = std::fabs(F[o0 + p1] * A + F[o0 + p2] * B);
    } else {
        const double lT = lambda(mobile[0]) + lambda(mobile[1]) + lambda(mobile[2]);
        const std::int64_t s[2] = {saturationUnknown(mobile[0]), saturationUnknown(mobile[1])};
        // Each derivative is looked up once for both eigenvalues (a walk
        // over the mobility's derivative blocks each).
        double dL[3][2];
        for (int m = 0; m < 3; ++m)
            for (int j = 0; j < 2; ++j) dL[m][j] = dLambda(mobile[m], s[j]);
        auto eigenValue = [&](std::size_t r0) {
            double J[2][2];
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) {
                    const double c = ((i == j ? lT : 0.0) - lambda(mobile[i])) / (lambda(mobile[j]) * lT);
                    double sum = 0.0;
                    for (int m = 0; m < 3; ++m) sum += c * dL[m][j] * F[r0 + mobile[m]];
                    J[i][j] = sum;
                }
            const double tr = J[0][0] + J[1][1];
            const double det = J[0][0] * J[1][1] - J[0][1] * J[1][0];
            // A negative discriminant makes the square root NaN. The last cflMax in computeCellCfl
            // takes the phase result on its left and so discards it.
            return 0.5 * std::fabs(tr + std::sqrt(tr * tr - 4.0 * det)) / V;
        };
        in = eigenValue(i0);
        out = eigenValue(o0);
    }
    if (useInflow && useOutflow) return cflMax(in, out);
    return useOutflow ? out : in;
}

// Rewrites the cell's component inflows as component CFL numbers, which selectFaimLevels reads
// later. The flows must therefore be fresh for each call: with inflow 8, outflow 6, both
// directions in use and 4 moles the stored number is 2, but a repeat would take max(2, 6) / 4 =
// 1.5.
double AimController::computeCellCfl(const ovrix::ADscalar* row, int block, const PackedMobilities& packed)
{
    const int nc = GlobalCounts::nc;
    const int np = GlobalCounts::np;
    double& cfl = cellCfl[static_cast<std::size_t>(block)];
    cfl = 0.0;
    if (computeComponentCfl) {
        double* F = cflFlux.data() + static_cast<std::size_t>(cflRowWidth) * static_cast<std::size_t>(block);
        for (int i = 0; i < nc; ++i) {
            double& inflow = F[i];
            const double outflow = F[i + nc + np];
            if (useInflow && useOutflow) inflow = cflMax(inflow, outflow);
            else if (useOutflow) inflow = outflow;
            const double moles = row[CellPropertyLayout::COMP_MOLES + i].value;
            if (moles > kSmallestMoles) {
                inflow /= moles;
                cfl = cflMax(inflow, cfl);
            } else {
                // Zeroed so that selectFaimLevels does not later mistake a raw flow for a CFL
                // number.
                inflow = 0.0;
            }
        }
    }
    // Argument order matters: a NaN from phaseCfl is dropped on the left but would replace the
    // component result on the right.
    if (computePhaseCfl) cfl = cflMax(phaseCfl(row, block, packed), cfl);
    return cfl;
}

// Finds the largest CFL number with one slot per thread, which avoids a lock. It must run after
// the flows are complete and before limitTimeStep, which needs both maxCfl and the raised limit.
void AimController::computeAndReportCFL(const PackedMobilities& packed)
{
    const int blocks = static_cast<int>(cellCfl.size());
    const int width = GlobalCounts::propertyCount;
    const ovrix::ADscalar* rows = levels->levels[0].variables.data();
    threadMaxima_.assign(static_cast<std::size_t>(omp_get_max_threads()), std::numeric_limits<double>::lowest());
    double* maxima = threadMaxima_.data();
#pragma omp parallel num_threads(loopThreads(blocks, omp_get_max_threads(), kCellLoopWeight))
    {
        double local = std::numeric_limits<double>::lowest();
#pragma omp for schedule(static)
        for (int b = 0; b < blocks; ++b) {
            const double cfl =
                computeCellCfl(rows + static_cast<std::size_t>(b) * static_cast<std::size_t>(width), b, packed);
            if (cfl > local) local = cfl;
        }
        maxima[omp_get_thread_num()] = local;
    }
    maxCfl = 0.0;
    for (double m : threadMaxima_)
        if (m > maxCfl) maxCfl = m;

    // After the maximum: the perforated cells count as above any limit but
    // do not set it.
    for (int cell : wellCells)
        if (cell >= 0 && cell < blocks) cellCfl[static_cast<std::size_t>(cell)] = kWellCellCfl;

    cflLimit = std::min(cflLimit + cflLimitIncrement, cflLimitMax);
    Logger::instance().channel(kAllLevel) << "-- Limit(CFL) = " << cflLimit << ", Imp(Cells) = " << implicitCells
                                          << ", Imp(Vars) = " << implicitVariables << std::endl;
}

// Can lower factor but not raise it. IMPES bounds the largest computed CFL number, while AIM and
// FAIM bound only the cell at the chosen rank. If that cell has CFL 4 and the limit is 2, factor
// becomes at most 0.5.
void AimController::limitTimeStep(double dt, double& factor)
{
    cflThreshold = dt * cflLimit;
    if (isImpes) {
        // When maxCfl is 0 and the limit positive, IEEE division gives infinity and the minimum
        // keeps factor.
        factor = std::min(factor, cflLimit / maxCfl);
        return;
    }
    if (fimPortionIndex < 0) return;
    const std::size_t cells = std::min(cellCfl.size(), static_cast<std::size_t>(GlobalCounts::nb));
    if (static_cast<std::size_t>(fimPortionIndex) >= cells) return;
    // Works on a copy because nth_element reorders its range, while cellCfl must stay indexed by
    // cell.
    cflSelection_.assign(cellCfl.begin(), cellCfl.begin() + static_cast<std::ptrdiff_t>(cells));
    auto nth = cflSelection_.begin() + fimPortionIndex;
    std::nth_element(cflSelection_.begin(), nth, cflSelection_.end());
    factor = std::min(factor, cflLimit / *nth);
}

// ---- Implicit levels ---------------------------------------------------------

void AimController::selectAimLevels(double threshold)
{
    // Needs at least nb entries in cellCfl, as each active cell is looked up by its own number.
    // With four equations, impVars 1 and 10 of 100 cells above the threshold, the totals are 10
    // cells and 10 x 4 + 90 x 1 = 130 variables.
    const int nb = GlobalCounts::nb;
    const int E = GlobalCounts::equationsPerCell;
    const int partial = impVars;
    const double* cfl = cellCfl.data();
    int* level = implicitLevel.data();
    int cells = 0;
    int variables = 0;
#pragma omp parallel for schedule(static) reduction(+ : cells, variables) num_threads(loopThreads(nb, omp_get_max_threads()))
    for (int i = 0; i < nb; ++i) {
        if (cfl[i] > threshold) {
            level[i] = E;
            ++cells;
        } else {
            level[i] = partial;
        }
        variables += level[i];
    }
    implicitCells = cells;
    implicitVariables = variables;
}

void AimController::selectFaimLevels(double threshold)
{
    const int nb = GlobalCounts::nb;
    const int nc = GlobalCounts::nc;
    const int np = GlobalCounts::np;
    const int E = GlobalCounts::equationsPerCell;
    // Flags from the previous selection must go, since the loop below only sets them.
    std::fill(implicitComponents.begin(), implicitComponents.end(), std::uint8_t{0});
    const LevelRecord& record = levels->levels[0];
    const double* cfl = cellCfl.data();
    const double* F = cflFlux.data();
    const std::size_t w = static_cast<std::size_t>(cflRowWidth);
    std::uint8_t* flags = implicitComponents.data();
    int* level = implicitLevel.data();
    int cells = 0;
    int variables = 0;
#pragma omp parallel for schedule(static) reduction(+ : cells, variables) \
    num_threads(loopThreads(nb, omp_get_max_threads(), kCellLoopWeight))
    for (int i = 0; i < nb; ++i) {
        const double g = cfl[i];
        const int status = record.status[static_cast<std::size_t>(i)];
        const std::size_t present =
            status >= 0 && static_cast<std::size_t>(status) < formulation->statusPhases.size()
                ? formulation->statusPhases[static_cast<std::size_t>(status)].size()
                : 0;
        int L;
        // Tested first so that a perforated cell is fully implicit whatever the threshold; the
        // tolerance recognizes the marker written by computeAndReportCFL.
        if (std::fabs(g - kWellCellCfl) < kWellCellCflTolerance) {
            L = E;
        } else if (present == 1 && g > threshold) {
            L = E;
        } else if (g <= threshold) {
            L = 1;
        } else {
            // Starts with one implicit unknown per phase and adds one for each component after the
            // first that exceeds the threshold. With np = 3 and impVars = 4, one such component
            // gives level 4 and is flagged; a second would give 5 and makes the whole cell
            // implicit. Flags set before that promotion remain, but the parallel treatment loop
            // skips fully implicit cells.
            L = np;
            for (int j = 1; j < nc; ++j) {
                if (F[w * static_cast<std::size_t>(i) + static_cast<std::size_t>(j)] > threshold) {
                    ++L;
                    if (L > impVars) {
                        L = E;
                        break;
                    }
                    flags[static_cast<std::size_t>(i) * static_cast<std::size_t>(nc) + static_cast<std::size_t>(j)] = 1;
                }
            }
        }
        level[i] = L;
        if (L == E) ++cells;
        variables += L;
    }
    implicitCells = cells;
    implicitVariables = variables;
}

// Grows the implicit region by extendedImp layers. A cell added in pass p is marked p + 1, which
// bars its connections until the next pass, so the order of the connections does not matter. In a
// chain 0-1-2-3 with cell 0 implicit and two passes, the first adds 1, the second adds 2, and 3
// stays partial.
void AimController::extendImplicitCells()
{
    const int nb = GlobalCounts::nb;
    const int E = GlobalCounts::equationsPerCell;
    layerMark_.assign(static_cast<std::size_t>(nb), 0);
    const std::vector<Connection>& connections = SimulatorData::instance().grid.connections;
    for (int p = 0; p < extendedImp; ++p) {
        for (const Connection& connection : connections) {
            // A stencil of fewer than two cells joins nothing.
            if (connection.size < 2) continue;
            const int a = connection.cells[0];
            const int b = connection.cells[1];
            if (a < 0 || a >= nb || b < 0 || b >= nb) continue;
            int& markA = layerMark_[static_cast<std::size_t>(a)];
            int& markB = layerMark_[static_cast<std::size_t>(b)];
            if (p < markA || p < markB) continue;
            int& levelA = implicitLevel[static_cast<std::size_t>(a)];
            int& levelB = implicitLevel[static_cast<std::size_t>(b)];
            if (levelA == E && levelB != E) {
                // The count changes before the level because the difference uses the old level:
                // going from 1 to 4 adds 3.
                implicitVariables += E - levelB;
                ++implicitCells;
                levelB = E;
                markB = p + 1;
            } else if (levelB == E && levelA != E) {
                implicitVariables += E - levelA;
                ++implicitCells;
                levelA = E;
                markA = p + 1;
            }
        }
    }
}

void AimController::countStep()
{
    ++countedSteps;
    totalImplicitCells += implicitCells;
    totalImplicitVariables += implicitVariables;
    maxImplicitCells = std::max(maxImplicitCells, implicitCells);
    maxImplicitVariables = std::max(maxImplicitVariables, implicitVariables);
}

// Returns true only when AIM or FAIM levels were chosen; an IMPES step keeps its levels but is
// still counted. limitTimeStep must have stored the threshold first, and dt must not be 0. A limit
// of 1 stored at dt 10 gives a threshold of 2 for a step of 5, since halving the step halves the
// CFL number.
bool AimController::setImplicitVariablesForNewTimeStep(double dt)
{
    if (Statistics::instance().steps == 0) return false;
    // The proposal's dt x cflLimit per unit of the step about to be taken.
    const double threshold = cflThreshold / dt;
    bool chosen = false;
    if (isAim) selectAimLevels(threshold);
    if (isFaim) selectFaimLevels(threshold);
    if (isAim || isFaim) {
        // Extension spreads from the cells just selected, so it comes after selection, and before
        // countStep so that added cells enter the statistics.
        if (extendedImp > 0) extendImplicitCells();
        chosen = true;
    }
    countStep();
    return chosen;
}

// Component flags are left as they are, because the parallel treatment loop skips cells at the
// full level. Outside AIM and FAIM nothing changes and the result is false.
bool AimController::resetImplicitVariables()
{
    if (!(isAim || isFaim)) return false;
    const int nb = GlobalCounts::nb;
    const int E = GlobalCounts::equationsPerCell;
    implicitCells = nb;
    implicitVariables = nb * E;
    int* level = implicitLevel.data();
#pragma omp parallel for schedule(static) num_threads(loopThreads(nb, omp_get_max_threads()))
    for (int i = 0; i < nb; ++i) level[i] = E;
    return true;
}

// ---- Treatments --------------------------------------------------------------

Fluid& AimController::fluidOfThread(int thread) const
{
    // Each thread that runs a treatment needs its own non-null entry in threadFluids; a missing
    // one is fatal.
    if (thread < 0 || static_cast<std::size_t>(thread) >= threadFluids.size() ||
        threadFluids[static_cast<std::size_t>(thread)] == nullptr)
        fatalError("Adaptive-implicit controller: no fluid for thread " + std::to_string(thread) + "\n",
                   kExitInternalError);
    return *threadFluids[static_cast<std::size_t>(thread)];
}

void AimController::performCellTreatment(int, int, const std::uint8_t*, Fluid&)
{
    fatalError(kTreatmentUnsupported, kExitInternalError);
}

void AimController::restoreCellTreatment(int, int, const std::uint8_t*, Fluid&)
{
    fatalError(kTreatmentUnsupported, kExitInternalError);
}

void AimController::refuseUntreatableCells()
{
    const int E = GlobalCounts::equationsPerCell;
    for (int level : implicitLevel)
        if (level < E) fatalError(kTreatmentUnsupported, kExitInternalError);
}

void AimController::performNonlinearTreatments()
{
    treatPartiallyImplicitCells(&AimController::performCellTreatment);
}

void AimController::restoreNonlinearTreatments()
{
    treatPartiallyImplicitCells(&AimController::restoreCellTreatment);
}

// Serves both perform and restore through a member pointer, so the two visit the same cells as
// long as the levels stay unchanged between them. Cells run in parallel, so a treatment must not
// write data of other cells.
void AimController::treatPartiallyImplicitCells(CellTreatment treatment)
{
    if (!treatsPartiallyImplicitCells()) {
        refuseUntreatableCells();
        return;
    }
    const int nb = GlobalCounts::nb;
    const int nc = GlobalCounts::nc;
    const int E = GlobalCounts::equationsPerCell;
    const std::uint8_t* flags = implicitComponents.empty() ? nullptr : implicitComponents.data();
#pragma omp parallel for schedule(static) num_threads(loopThreads(nb, omp_get_max_threads(), kCellLoopWeight))
    for (int i = 0; i < nb; ++i) {
        const int L = implicitLevel[static_cast<std::size_t>(i)];
        if (L >= E) continue;
        (this->*treatment)(L, i, flags ? flags + static_cast<std::size_t>(i) * static_cast<std::size_t>(nc) : nullptr,
                           fluidOfThread(omp_get_thread_num()));
    }
}

void AimController::applyWellCellTreatments()
{
    treatWellCells(&AimController::performCellTreatment);
}

void AimController::restoreWellCellTreatments()
{
    treatWellCells(&AimController::restoreCellTreatment);
}

// The cells of wells, on the calling thread (a few cells: no team), under an
// IMPES level set only.
void AimController::treatWellCells(CellTreatment treatment)
{
    if (!isImpes) return;
    const int nc = GlobalCounts::nc;
    const std::uint8_t* flags = implicitComponents.empty() ? nullptr : implicitComponents.data();
    Fluid& fluid = fluidOfThread(omp_get_thread_num());
    // Treats each listed cell whatever its level. implicitLevel is indexed directly, so wellCells
    // must hold active cell numbers.
    for (int cell : wellCells) {
        const std::size_t c = static_cast<std::size_t>(cell);
        (this->*treatment)(implicitLevel[c], cell, flags ? flags + c * static_cast<std::size_t>(nc) : nullptr, fluid);
    }
}

// ---- Report --------------------------------------------------------------------

void AimController::printStatistics()
{
    Logger& logger = Logger::instance();
    LogChannel& out = logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel());
    // At least 1, so a run with no counted steps does not divide by 0.
    const double s = std::max(countedSteps, 1);
    const double cells = GlobalCounts::nb;
    const double variables = cells * GlobalCounts::equationsPerCell;
    // Averages with one decimal, maxima as counts; the percentage of the
    // active cells (or of their unknowns).
    auto line = [&](const char* text, double value, bool average, double total) {
        std::ostringstream text_;
        text_ << text;
        if (average) text_ << std::fixed << std::setprecision(1) << std::setw(8) << value;
        else text_ << std::setw(8) << static_cast<long long>(value);
        // Adding 0.5 rounds to the nearest whole percent: 126 of 1000 cells is 12.6, printed as
        // 13.
        text_ << " [" << std::setw(3) << static_cast<int>(value * 100.0 / total + 0.5) << "%]";
        out << text_.str() << std::endl;
    };
    line(" Average implicit cells     = ", totalImplicitCells / s, true, cells);
    line(" Maximum implicit cells     = ", maxImplicitCells, false, cells);
    line(" Average implicit variables = ", totalImplicitVariables / s, true, variables);
    line(" Maximum implicit variables = ", maxImplicitVariables, false, variables);
}
