/*
 * Locates, for each connection handed to it, the saturations where the two-phase flux bends or
 * changes sign, and files them under the shallower cell. The set-up scan must run first: it picks
 * the phase pair, the mobile saturation range and the bracket width that later searches depend on,
 * and builds the locks and per-thread scratch. A check then loads the connection into the calling
 * thread's scratch, and its bisections repeatedly set a saturation, recompute mobilities and read
 * the flux or its AD slope. Only the finished record touches shared lists, under that cell's lock.
 */
#include "Formulations/TrustRegionTreatment.h"

#include <omp.h>

#include <cmath>
#include <iomanip>
#include <string>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Fluids/Fluid.h"
#include "Formulations/LevelRecord.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;

namespace {

using L = CellPropertyLayout;

// Bracket width at which every search stops.
constexpr double kSearchTolerance = 0.002;
// Slopes and mobilities below this count as zero.
constexpr double kTiny = 1e-12;

// Holds one cell list's lock for the life of the object.
class ListLock {
public:
    // A true result from test_and_set means another thread holds the flag, so this one sleeps
    // until the flag changes and then tries again, since a third thread may have taken it
    // meanwhile.
    explicit ListLock(std::atomic_flag& flag) : flag_(flag)
    {
        while (flag_.test_and_set(std::memory_order_acquire)) flag_.wait(true, std::memory_order_relaxed);
    }
    ~ListLock()
    {
        // Release pairs with the acquire in the constructor, so the next holder sees the finished
        // append. The flag must be cleared before the notify, or the woken thread would find it
        // still set.
        flag_.clear(std::memory_order_release);
        flag_.notify_one();
    }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    std::atomic_flag& flag_;
};

} // namespace

TrustRegionTreatment::TrustRegionTreatment(double step) : saturationStep(step) {}

// Defined here because the scratch owns Fluid objects, and the header only forward-declares Fluid;
// deleting them needs the complete type.
TrustRegionTreatment::~TrustRegionTreatment() = default;

TrustRegionTreatment::ThreadScratch& TrustRegionTreatment::threadScratch()
{
    const int thread = omp_get_thread_num();
    if (thread >= static_cast<int>(scratch.size()))
        fatalError("Trust-region treatment used by thread " + std::to_string(thread) + " of a team larger than the " +
                       std::to_string(scratch.size()) + " threads it was set up for\n",
                   kExitInternalError);
    return *scratch[static_cast<std::size_t>(thread)];
}

// Sets up the derivatives once per row: +1 for phases[0] and -1 for phases[1] with respect to S.
// evaluateAt later overwrites only the values, so these derivatives survive every step of a
// search.
void TrustRegionTreatment::seedSaturations(ovrix::ADvector_T& row) const
{
    for (int p = 0; p < GlobalCounts::np; ++p) row[L::SAT + p] = 0.0;
    ADscalar& light = row[L::SAT + phases[0]];
    light.makeIndependent(0);
    ADscalar& heavy = row[L::SAT + phases[1]];
    heavy = 1.0 - light;
}

void TrustRegionTreatment::evaluateAt(Fluid& evaluator, ovrix::ADvector_T& row, double saturation) const
{
    row[L::SAT + phases[0]].value = saturation;
    row[L::SAT + phases[1]].value = 1.0 - saturation;
    evaluator.computeRockFluidProperties(row.data(), phaseList);
}

void TrustRegionTreatment::fractionalFlow(const ovrix::ADvector_T& row, ADscalar& out) const
{
    const ADscalar& light = row[L::MOBILITY + phases[0]];
    const ADscalar& heavy = row[L::MOBILITY + phases[1]];
    out = light / (light + heavy);
}

// Needs a nonzero mobility sum. With mobilities 1 and 3, u = 2 and dG = 0.5, the numerator is 1 *
// (2 - 1.5) = 0.5 and F = 0.125; without gravity it would be 0.5.
void TrustRegionTreatment::connectionFlux(ThreadScratch& w, ADscalar& out) const
{
    const ADscalar& light = w.row[L::MOBILITY + phases[0]];
    const ADscalar& heavy = w.row[L::MOBILITY + phases[1]];
    w.numerator = light * (w.totalFlux - w.gravityDifference * heavy);
    out = w.numerator / (light + heavy);
}

double TrustRegionTreatment::fluxSlopeAt(ThreadScratch& w, double saturation)
{
    evaluateAt(*w.fluid, w.row, saturation);
    connectionFlux(w, w.value);
    return w.value.derivative(0);
}

void TrustRegionTreatment::setupTrustRegions(const ADscalar* referenceRow, Fluid* setupFluid, const double* depths)
{
    const int np = GlobalCounts::np;
    const int width = GlobalCounts::propertyCount;
    fluid = setupFluid;
    cellDepth = depths;
    const std::size_t cells = static_cast<std::size_t>(GlobalCounts::nb);
    cellLists.resize(cells);
    listLocks = std::make_unique<std::atomic_flag[]>(cells);

    workRow.resize(static_cast<std::size_t>(width));
    for (int c = 0; c < width; ++c) workRow[c] = referenceRow[c].value;

    // The two heaviest phases by mass density.
    std::vector<double> massDensity(static_cast<std::size_t>(np));
    for (int p = 0; p < np; ++p) {
        workRow[L::SAT + p] = 1.0 / np;
        fluid->phaseProperties[p]->computeCellDensity(workRow.data(), nullptr);
        massDensity[p] = workRow[L::MASS_DENSITY + p].value;
    }
    std::vector<int> order(static_cast<std::size_t>(np));
    for (int p = 0; p < np; ++p) order[p] = p;
    for (int i = 0; i < np; ++i)
        for (int j = i + 1; j < np; ++j)
            if (massDensity[order[j]] > massDensity[order[i]]) std::swap(order[i], order[j]);
    // Needs at least two phases. Densities 50, 800 and 1000 give the order 2, 1, 0, so phases[0] =
    // 1 and phases[1] = 2.
    phases[0] = order[1];
    phases[1] = order[0];
    phaseList = {phases[0], phases[1]};
    Logger& logger = Logger::instance();
    logger.channel(kAllLevel) << "Phases to apply trust-region solver: " << phases[0] << ", " << phases[1] << "\n";

    // Scan of fw over the whole saturation range: its steepest point and
    // the range in which phases[0] is mobile and its mobility still grows.
    seedSaturations(workRow);
    searchTolerance = kSearchTolerance;
    residualSaturation = 0.0;
    maxSaturation = 1.0;
    double bestSlope = 0.0;
    // Starts below any real mobility so that the first step cannot look like a plateau.
    double previousMobility = -1.0;
    const int steps = static_cast<int>(1.0 / saturationStep);
    ADscalar fw;
    for (int k = 0; k <= steps; ++k) {
        const double s = k * saturationStep;
        evaluateAt(*fluid, workRow, s);
        fractionalFlow(workRow, fw);
        const double slope = std::fabs(fw.derivative(0));
        if (slope > bestSlope) {
            bestSlope = slope;
            inflectionPoint = s;
        }
        const double mobility = workRow[L::MOBILITY + phases[0]].value;
        if (mobility > kTiny) {
            // The last step before phases[0] becomes mobile: with a step of 1e-4 and the first
            // mobility at k = 2001, this is 0.2. Once the value is above kTiny the test keeps
            // later steps from moving it.
            if (residualSaturation < kTiny) residualSaturation = (k - 1) * saturationStep;
            // The first mobile step that gains no mobility marks the upper end, one step back. The
            // second condition holds only while the end is still 1, so later flat steps leave it
            // alone.
            if (mobility - previousMobility < kTiny && maxSaturation > 0.999999999999)
                maxSaturation = (k - 1) * saturationStep;
        }
        previousMobility = mobility;
    }
    logger.channel(kAllLevel) << "inflection point is :" << std::setw(15) << std::setprecision(8) << inflectionPoint
                              << ", Sor = " << residualSaturation << ", 1 - Swi = " << maxSaturation << "\n\n";

    // Every thread of the flux assembly evaluates with its own fluid copy
    // on its own row.
    const int threads = omp_get_max_threads();
    scratch.clear();
    for (int t = 0; t < threads; ++t) {
        auto w = std::make_unique<ThreadScratch>();
        w->fluid = fluid->createFluidCopy(GlobalCounts::nb);
        w->row.resize(static_cast<std::size_t>(width));
        scratch.push_back(std::move(w));
    }
}

void TrustRegionTreatment::clearCellLists()
{
    // Takes no list locks. Clearing a vector keeps its capacity, so refilling in the next assembly
    // rarely allocates.
    for (std::vector<TrustRegionPoints>& list : cellLists) list.clear();
}

void TrustRegionTreatment::checkConnection(const LevelRecord& store, int firstCell, int secondCell,
                                           const double* gravityTerms, double totalFlux)
{
    ThreadScratch& w = threadScratch();
    // At equal depth the second cell takes the record.
    const int cell = cellDepth[secondCell] > cellDepth[firstCell] ? firstCell : secondCell;
    const bool outOfShallowCell = (totalFlux > 0.0 && cell == firstCell) || (totalFlux < 0.0 && cell == secondCell);
    // With r = u, the sign change of F - u is where the flux of phases[1], u - F, reverses; with r
    // = 0 it is where the flux of phases[0] itself reverses. Mobilities 1 and 1, u = 1 and dG = -2
    // give F = 1.5, so phases[1] flows backwards at -0.5.
    const double reference = outOfShallowCell ? totalFlux : 0.0;
    w.totalFlux = totalFlux;
    w.gravityDifference = gravityTerms[phases[1]] - gravityTerms[phases[0]];

    TrustRegionPoints record;
    const std::size_t width = store.width();
    const ADscalar* source = &store.variables[static_cast<std::size_t>(cell) * width];
    // Copies values only, leaving the shared store untouched and dropping its derivatives, so that
    // S is the sole unknown. Seeding has to follow, because this loop also overwrites the
    // saturations.
    for (std::size_t c = 0; c < width; ++c) w.row[c] = source[c].value;
    seedSaturations(w.row);

    // Unit-flux point: where u (F - r) changes sign.
    double lower = residualSaturation;
    double upper = maxSaturation;
    // Each pass halves the bracket: a mobile range of 0.2 to 0.8 needs nine evaluations to shrink
    // from 0.6 to about 0.0012.
    while (upper - lower > searchTolerance) {
        const double mid = 0.5 * (lower + upper);
        evaluateAt(*w.fluid, w.row, mid);
        connectionFlux(w, w.value);
        if (totalFlux * (w.value.value - reference) > 0.0) upper = mid;
        else lower = mid;
    }
    record.unitFluxPoint = 0.5 * (lower + upper);

    // Extremum of F: where its slope changes sign.
    lower = residualSaturation;
    upper = maxSaturation;
    while (upper - lower > searchTolerance) {
        const double mid = 0.5 * (lower + upper);
        // Moves up while F still rises, so for a flux that rises and then falls the bracket closes
        // on the maximum.
        if (fluxSlopeAt(w, mid) > 0.0) lower = mid;
        else upper = mid;
    }
    const double extremum = 0.5 * (lower + upper);

    // End slopes are given as 0 instead of being evaluated. A side narrower than the tolerance
    // returns that 0 at once, and its inflection is recorded as -1.
    const SteepestPoint below = findSteepestPoint(residualSaturation, 0.0, extremum, 0.0);
    record.lowerInflection = below.slope < kTiny ? -1.0 : below.point;
    const SteepestPoint above = findSteepestPoint(extremum, 0.0, maxSaturation, 0.0);
    record.upperInflection = above.slope < kTiny ? -1.0 : above.point;

    // Locked only now, after all the property evaluations, so threads sharing a shallower cell
    // wait just for the append. The order of records within a list depends on thread timing.
    ListLock lock(listLocks[static_cast<std::size_t>(cell)]);
    cellLists[static_cast<std::size_t>(cell)].push_back(record);
}

// Relies on the total flux and gravity difference that checkConnection stored in this thread's
// scratch, and overwrites its row and value.
TrustRegionTreatment::SteepestPoint TrustRegionTreatment::findSteepestPoint(double lower, double slopeLower,
                                                                            double upper, double slopeUpper)
{
    if (upper - lower < searchTolerance) {
        if (slopeLower > slopeUpper) return {lower, slopeLower};
        return {upper, slopeUpper};
    }
    ThreadScratch& w = threadScratch();
    const double mid = 0.5 * (lower + upper);
    const double slopeMid = std::fabs(fluxSlopeAt(w, mid));
    // Slopes falling strictly through the midpoint keep only the lower half, and rising ones only
    // the upper. Anything else, such as 0, 0.8, 0, searches both halves, because the peak may lie
    // on either side of the midpoint.
    if (slopeLower > slopeMid && slopeMid > slopeUpper) return findSteepestPoint(lower, slopeLower, mid, slopeMid);
    if (slopeUpper > slopeMid && slopeMid > slopeLower) return findSteepestPoint(mid, slopeMid, upper, slopeUpper);
    const SteepestPoint left = findSteepestPoint(lower, slopeLower, mid, slopeMid);
    const SteepestPoint right = findSteepestPoint(mid, slopeMid, upper, slopeUpper);
    return right.slope > left.slope ? right : left;
}
