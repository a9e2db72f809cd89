// Reservoir construction, destruction and set-up, and its per-thread
// scratch.

#include "Simulation/Reservoir.h"

#include <omp.h>

#include <algorithm>
#include <string>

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

// The level records, backup set and formulation are kept as plain pointers, so they must outlive
// the reservoir. The formulation is dereferenced here and may not be null.
Reservoir::Reservoir(LevelRecordSet& levelSet, std::vector<LevelBackup>& backupSet, NonlinearFormulation* model)
    : levels(&levelSet), backup(&backupSet)
{
    formulation = model;
    levelRecords = &levelSet.levels;
    oldValueRecords = &backupSet;
    // At least one fluid is made whatever threadCount holds, because fluid 0 owns the per-cell
    // store that the others share.
    createThreadFluids(std::max(threadCount, 1));
    equationMap = model->equationMap;
    // The treatment object doubles as the switch: code elsewhere, such as the destructor, tests
    // whether it exists instead of reading the setting again.
    if (SimulatorData::instance().controls.nonlinear.nonlinearTreatment == kTreatmentTrustRegion)
        trustRegion = std::make_unique<TrustRegionTreatment>(1e-4);
}

Reservoir::~Reservoir()
{
    if (trustRegion) {
        const double steps = static_cast<double>(Statistics::instance().steps);
        Logger& logger = Logger::instance();
        logger.channel(kAllLevel) << "minimum Ng averaged by timestep = " << sumMinGravityNumber / steps << "\n";
        logger.channel(kAllLevel) << "maximum Ng averaged by timestep = " << sumMaxGravityNumber / steps << "\n";
        trustRegion.reset();
    }
    threadCells.clear();
    threadConnections.clear();
    // Every thread frees the fluid it created.
    const int count = threadFluidCount();
    // OpenMP requires a positive thread count in num_threads, so an empty list must not reach the
    // parallel region.
    if (count == 0) return;
#pragma omp parallel num_threads(count)
    {
        // Stepping by the team size covers each fluid even if the runtime grants fewer threads
        // than requested: with 8 fluids and a team of 4, thread 1 frees fluids 1 and 5.
        for (int t = omp_get_thread_num(); t < count; t += omp_get_num_threads())
            threadFluids[static_cast<std::size_t>(t)].reset();
    }
}

// Only grows the list; existing fluids stay. Going from 4 to 8 creates fluids 4 to 7 and links
// them to fluid 0's store. On the first call linking starts at 1, since fluid 0 is the one being
// shared.
void Reservoir::createThreadFluids(int count)
{
    const int first = threadFluidCount();
    if (count <= first) return;
    // Resized before the parallel region, so that the threads only fill separate slots of a vector
    // that no longer moves.
    threadFluids.resize(static_cast<std::size_t>(count));
    const int model = SimulatorData::instance().controls.fluidModel;
    // Every thread builds its own fluid, so that its storage is first
    // touched by the thread that uses it.
#pragma omp parallel num_threads(count)
    {
        for (int t = omp_get_thread_num(); t < count; t += omp_get_num_threads())
            if (t >= first) threadFluids[static_cast<std::size_t>(t)] = createFluid(model);
    }
    // The thread fluids hold one per-cell store (K-values and the like), so
    // that a cell's values do not depend on the thread that visits it.
    for (int t = std::max(first, 1); t < count; ++t)
        threadFluids[static_cast<std::size_t>(t)]->shareCellStore(*threadFluids[0]);
}

void Reservoir::rebindGridData()
{
    GridData& grid = SimulatorData::instance().grid;
    // The partition, gravity coefficients and scratch from setup are kept, so the cell and
    // connection counts must match those that setup recorded.
    if (grid.nb != blockCount || static_cast<std::int32_t>(grid.connections.size()) != connectionCount)
        failedCheck("Reservoir::rebindGridData: the input's grid is not the grid the reservoir was set up on");
    bulkVolume = grid.VOLUME.data();
    porosity = grid.PORO.data();
    depth = grid.DEPTH.data();
    connections = grid.connections.data();
}

// Counts and grid pointers are set first because the later steps work from them. The status array
// is only pointed to, never copied.
void Reservoir::setup(std::int32_t* status)
{
    SimulatorData& data = SimulatorData::instance();
    GridData& grid = data.grid;
    cellStatus = status;
    blockCount = grid.nb;
    connectionCount = static_cast<std::int32_t>(grid.connections.size());
    // Clamping at zero keeps a negative cell count from turning into a huge unsigned size in the
    // comparison below.
    const std::size_t cells = static_cast<std::size_t>(std::max(blockCount, 0));
    if (grid.VOLUME.size() < cells || grid.PORO.size() < cells || grid.DEPTH.size() < cells)
        fatalError("Reservoir set-up: the grid input holds fewer volumes, porosities or depths than its " +
                       std::to_string(blockCount) + " cells!\n",
                   kExitInternalError);
    rock = grid.rock;
    bulkVolume = grid.VOLUME.data();
    porosity = grid.PORO.data();
    depth = grid.DEPTH.data();
    connections = grid.connections.data();
    jFunctionEnabled = data.fluid.jfuncGiven;
    gravity = data.fluid.grav;

    makeGeneralConnectionList();

    // Phase-presence table from the formulation's phase list of every
    // status but the well-block status: as many statuses as the formulation
    // lists (the natural variables' 2^np - 1, the gamma formulation's five).
    phaseCount = GlobalCounts::np;
    const std::size_t statuses = formulation->statusPhases.size();
    // One row per status, one column per phase, cleared first so that a repeated setup leaves no
    // old marks. With 3 phases, a status s listing phases 0 and 2 sets entries 3s and 3s + 2.
    phasePresence.assign(statuses * static_cast<std::size_t>(phaseCount), 0);
    for (std::size_t s = 0; s < statuses; ++s)
        for (int p : formulation->statusPhases[s])
            phasePresence[s * static_cast<std::size_t>(phaseCount) + static_cast<std::size_t>(p)] = 1;

    partitionAndComputeGravityCoefficients();
    applyPseudoWellInput();
}

// Resizing may move the entries, so this has to run outside parallel regions and before scratch()
// is used. Vectors that already have the right size keep their memory.
void Reservoir::prepareThreadScratch(int threads)
{
    threadScratch.resize(static_cast<std::size_t>(threads));
    const std::size_t equations = static_cast<std::size_t>(GlobalCounts::equationsPerCell);
    const std::size_t phases = static_cast<std::size_t>(GlobalCounts::np);
    const std::size_t width = static_cast<std::size_t>(GlobalCounts::propertyCount);
    for (ReservoirThreadScratch& s : threadScratch) {
        s.flux.resize(equations);
        s.gravityTerms.assign(phases, 0.0);
        s.potentials.assign(phases, 0.0);
        s.updateRow.resize(width);
        s.rowBeforeSafeguard.resize(width);
    }
}

// Gives the calling thread its own entry, so no lock is needed. prepareThreadScratch must have
// covered the largest team in use; outside a parallel region the thread number is 0.
ReservoirThreadScratch& Reservoir::scratch()
{
    return threadScratch[static_cast<std::size_t>(omp_get_thread_num())];
}

// Rows lie one after another, b.width doubles each: with a width of 20, cell 3 starts at double
// 60. The pointer refers into the backup set and is not owned.
const double* Reservoir::backupRow(int cell) const
{
    const LevelBackup& b = (*backup)[0];
    return b.values.p_data + static_cast<std::size_t>(cell) * b.width;
}
