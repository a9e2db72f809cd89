#pragma once
// The equation subsystem of the reservoir cells.
//
// Every per-region model owns one Reservoir.  It holds the per-cell and
// per-connection data of the discretisation, evaluates cell properties,
// assembles accumulation, local and flux terms into the Newton residual,
// applies the Newton update of the cell variables, measures the changes of a
// step and computes the fluxes of the CFL numbers.  Its connection list,
// thread partition, gravity coefficients and phase-presence table are filled
// by setup; initial and restart states by initializeAllProperties and
// initializeRestartProperties.
//
// Rows: the model's level-0 LevelRecord holds one row of ADscalar per cell
// (the cells are its first blocks) in CellPropertyLayout column order
// (W = GlobalCounts::propertyCount columns); the backup set's level-0 values
// are the step-start values in the same layout.
// Residual, residual scale and Newton update: cell i's block starts at i * V
// (V = GlobalCounts::unknownsPerCell); equation e of cell i is entry
// i * V + equationMap[e]; the update of the unknown at position k of the
// cell's status row is update[i * V + k].
//
// Grid data (connections, bulk volume, porosity, depth) are pointers into
// the current input (SimulatorData) taken by setup; they stay valid until
// the input's grid is rebuilt, after which the model calls setup again.
//
// Threads: setup divides the cells among the OpenMP threads (METIS, or the
// PARTITION file); every thread evaluates its own cells and the connections
// that touch them, so no residual entry is written by two threads and no
// lock is taken.  Each thread works with its own Fluid, which this Reservoir
// owns (one per thread number, created and deleted by that thread), so two
// Reservoirs alive at once never share fluids.  Per-thread scratch (flux
// arrays, update rows, change statistics) is kept here, indexed by thread
// number, and reused from call to call: the assembly and update loops do not
// allocate once their scratch has grown to its working size.  Every public
// operation is called from the main thread, outside parallel regions, except
// computeMassFluxTerm and computeDiffusionFluxTerm, which use the calling
// thread's scratch.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/LargeArrays.h"
#include "Common/ParallelLoop.h"
#include "Common/PartChunks.h"
#include "Formulations/ConnectionFluxBlocks.h"
#include "Formulations/EquationSubsystem.h"
#include "Formulations/LevelRecord.h"
#include "FluidTables/RockCompressibility.h"
#include "Simulation/FluxRoute.h"
#include "Simulation/PackedMobilities.h"
#include "Simulation/UpdateTally.h"
#include "ovrix/AD.h"

class AimController;
class Fluid;
class TrustRegionTreatment;
class Connection;
struct DenseCellPack;
namespace dense_flux {
struct TwoPointConnection;
}

// A connection in a thread's list.  Side 0: both flux cells belong to the
// thread; -1: only the first; +1: only the second.
struct ThreadConnectionEntry {
    int connection = 0;
    int side = 0;
};

// Scratch of one thread, reused across calls (cache-line aligned so that
// threads do not share lines).
struct alignas(64) ReservoirThreadScratch {
    // E flux entries of one connection.
    std::vector<ovrix::ADscalar> flux;
    // Per phase: the value of the gravity term and of T * potential
    // difference of the connection last evaluated.
    std::vector<double> gravityTerms;
    std::vector<double> potentials;
    // Sum over the phases of value(T * potential) * upstream mobility.
    double total = 0.0;
    // Flux of one phase before it is split into components, and its parts
    // that depend on the unknowns of either flux cell.
    ovrix::ADscalar phaseFlux;
    ovrix::ADscalar cellPart[2];
    // Newton update row (one ADscalar per property column).
    std::vector<ovrix::ADscalar> updateRow;
    // Change statistics of the cells this thread updated.
    VariableChangeStats changeStats;
    // What the update did to the cells of this thread (debug log only), and
    // the values of the row before a safeguard, to see whether it acted.
    UpdateTally updateTally;
    std::vector<double> rowBeforeSafeguard;
};

class Reservoir : public EquationSubsystem {
public:
    using ADscalar = ovrix::ADscalar;

    // Stores the model's level records, backup set and formulation and
    // creates one fluid per thread (fluid model of the control settings) in
    // a parallel region; with NONLINEAR TRUSTREGION also the trust-region
    // treatment.
    Reservoir(LevelRecordSet& levels, std::vector<LevelBackup>& backup, NonlinearFormulation* formulation);
    // Prints the trust-region gravity-number averages (level 2) when the
    // treatment exists, then deletes every thread's fluid in that thread.
    ~Reservoir() override;

    // Equation-subsystem update slot: forwards to updateAllVariables.
    VariableUpdate updateVariables(const double* update) override { return updateAllVariables(update); }

    // ---- Set-up -----------------------------------------------------------

    // Binds the reservoir to the current grid input: connection graph,
    // phase-presence table, thread partition and gravity coefficients.
    // cellStatus: the model's level-0 status array (current statuses), at
    // least numCells entries; it must outlive the next setup.
    void setup(std::int32_t* cellStatus);
    // Takes the grid pointers (volumes, porosities, depths, connections)
    // from the current input again, after the input has rebuilt the arrays
    // of the same grid (a replay that walks the input regions again from
    // the first one); the grid must have the cells and connections it had.
    void rebindGridData();
    // The cell-to-cell stencil (connectionGraph); a connection whose two
    // cells an earlier connection already joined is reported at level 1.
    void makeGeneralConnectionList();
    // Partition of the cells among the threads (PARTITION file, or METIS
    // with the cache "%s.res_partition.bin"; a graph and thread count that
    // METIS divided before in this process take that division again without
    // calling it), the per-thread lists and the
    // gravity coefficients.  A partition file of the wrong size or with a
    // part number outside [0, threads) and a failing METIS end the run.
    void partitionAndComputeGravityCoefficients();
    // Lists of thread `thread` from the part of every cell.
    void buildThreadLists(const std::vector<int>& part, int thread);
    // Gravity coefficients of the connections of `list` with side 0 or -1.
    void computeGravityCoefficients(const std::vector<ThreadConnectionEntry>& list);

    // ---- Cell properties and local terms -----------------------------------

    // Cell properties of every cell (aim: the adaptive-implicit controller,
    // or null for all properties of every cell; with one, only the fully
    // implicit cells get their rock-fluid properties).
    //
    // With `fullRowCells` (one byte per cell), a cell whose byte is 0 and
    // whose flux quantities go into its dense pack gets its densities,
    // total density, overall composition, moles and capillary pressures
    // into its row as values alone (DenseCellInput::targetOnlyDerivatives):
    // for an assembly that takes its flux and accumulation derivatives from
    // the packs, since writing them into the rows' sparse lists costs more
    // than computing them.  The cells marked 1 are those whose rows other
    // parts read (the wells' cells).  The AD routes of the fluxes and
    // accumulation give such rows their derivatives back first
    // (restoreRowDerivatives).
    void computeAllProperties(const AimController* aim, const std::uint8_t* fullRowCells = nullptr);
    // Every row whose flux quantities' derivatives were left to its pack
    // evaluated again with them (nothing when there is none); with
    // `cells` (one byte per cell), only those of the cells marked 1.
    void restoreRowDerivatives(const std::uint8_t* cells = nullptr);
    // The row of cell i holds its flux quantities as values alone.
    bool rowDerivativesInPackOnly(int i) const
    {
        return packOnlyRows_ && packOnlyRowOf_[static_cast<std::size_t>(i)] != 0;
    }
    // For the CFL pass after the fluxes of computeFluxesForCFL: where the
    // mobilities' derivatives of rows that hold them as values alone are
    // read.  The packs of such rows are checked current unless
    // `packsUnchanged` (as computeFluxesForCFL); where one is not, every row
    // gets its derivatives back and the view is empty.
    PackedMobilities packedMobilities(bool packsUnchanged);
    // Rock-fluid properties of the cells that are not fully implicit.
    void updateExplicitProperties(const AimController* aim);
    // `row`, evaluated as the row of `cell`, with the calling thread's fluid
    // (pore volume, formulation properties, capillary factors).
    void computeCellProperties(ADscalar* row, int cell);
    // The same and, with `rockFluid`, the rock-fluid properties, through
    // the formulation's dense evaluation (PC_COEF set to 1), and with
    // `pack` the cell's dense flux pack; false, the row and pack
    // untouched, where the formulation has none for the cell.
    // With `packOnly`, the pack alone keeps the flux quantities'
    // derivatives where the cell is packed (computeAllProperties).
    bool computeCellPropertiesDense(ADscalar* row, int cell, const LevelRecord& record, bool rockFluid, bool pack,
                                    bool packOnly = false);
    // Accumulation and local terms of every cell; `scale` holds one double
    // per residual entry.  A cell whose dense flux pack holds its current
    // row takes its accumulation terms from there (denseAccumulation).
    // With route kDenseWhereAllowed (an assembly whose fluxes ask for the
    // dense route next) those cells' accumulation derivatives go into
    // fluxBlocks.accumulation instead of the rows (accumulationApart set);
    // makeAllFluxTerms puts them back into the rows if the fluxes take the
    // AD route after all.
    void makeAllLocalTerms(ADvariableVector& residual, double* scale,
                           FluxRoute route = FluxRoute::kAutomaticDifferentiation);
    // Cell i's accumulation terms (residual and scale row of the cell) from
    // its dense flux pack, the same values and derivatives as the
    // formulation's computeAccumulation gives from the row; false, nothing
    // written, when the pack does not hold the cell's current row (or there
    // is none) or the formulation has no dense form of the terms.
    bool denseAccumulation(ADscalar* residualRow, double* scaleRow, int i, const LevelRecord& record);

    // ---- Flux terms ---------------------------------------------------------

    // Mass (and, with DIFFUSE, diffusion) flux terms of every connection
    // into the residual: + at the first cell, - at the second.
    void makeAllFluxTerms(ADvariableVector& residual, double dt,
                          FluxRoute route = FluxRoute::kAutomaticDifferentiation);
    // The dense flux route (DenseFlux.h): when the assembly asks for it
    // (route kDenseWhereAllowed: the Newton solver whose linear system adds
    // fluxBlocks while it gathers the cell rows), the route is allowed
    // (denseFluxRoute; false forces the AD route) and every connection
    // qualifies (two cells, constant coefficients, no DIFFUSE, no energy
    // equation, no trust-region treatment, 2 to 4 unknowns per cell),
    // makeAllFluxTerms adds only the flux values to the residual and keeps
    // their derivatives in fluxBlocks (fluxBlocks.active set).  Otherwise
    // the AD route runs and fluxBlocks.active is cleared.
    bool denseFluxRoute = true;
    ConnectionFluxBlocks fluxBlocks;
    // The route for this assembly; false (nothing written) when it does not
    // apply.
    bool makeDenseFluxTerms(ADvariableVector& residual, double dt);
    // After the linear system has gathered a dense-route assembly: gives the
    // memory of the flux and accumulation derivatives, the flux values and
    // the cell packs
    // back to the system (the linear solve that follows is the run's peak,
    // and these, some 100 MB on a 144,000-cell grid, are dead until the next
    // assembly writes them anew), and marks every pack stale, so that the
    // next reader packs its cells again.  fluxBlocks.active stays set: the
    // derivatives must not be gathered a second time.  Nothing when the last
    // assembly took the AD route or when the arrays take less than
    // denseReleaseBytes together: the next assembly would pay a page fault
    // and a zeroed page for every page given back (on SPE9's 9,000 cells,
    // 21 MB, some 3 % of the run) for memory that does not matter there.
    // An array below kLargeArrayBytes (Common/LargeArrays.h) is always kept.
    // True when at least one array was given back.
    bool releaseGatheredDenseStorage();
    // As releaseGatheredDenseStorage, under the same conditions, but the
    // arrays stay resident and go into `lent` for the linear solve, which
    // writes its own scratch there until the next assembly; every pack is
    // marked stale.  True when at least one array was lent.
    bool lendGatheredDenseStorage(LentStorage& lent);
    std::size_t denseReleaseBytes = kDenseReleaseBytes;
    static constexpr std::size_t kDenseReleaseBytes = std::size_t(64) << 20;
    // Advective component fluxes (E entries) of one connection, times dt;
    // positive = flow into the first cell.  Records the per-phase gravity
    // terms and `total` in the calling thread's scratch.
    void computeMassFluxTerm(ADscalar* flux, int connection, double dt);
    // Diffusive component fluxes of one connection, times dt.
    void computeDiffusionFluxTerm(ADscalar* flux, int connection, double dt);

    // ---- Newton update, changes, CFL -----------------------------------------

    // Newton update of every cell (stride numbering); Unchanged when every
    // cell was accepted, Failed when one was rejected (it keeps its row and
    // its status).  While the debug level is logged it also fills
    // updateTally and writes it there.
    VariableUpdate updateAllVariables(const double* update);
    // What the last update did to the cells (debug level only; else zero).
    UpdateTally updateTally;
    // Largest changes of the step just converged (reported at level 2).
    void computeAndReportMaxChanges();
    // Per cell `stride` doubles of CFL fluxes: component inflows, phase
    // inflows, component outflows, phase outflows.  packsUnchanged: the
    // caller knows that no cell's row, status or numbering changed since
    // the last assembly, so that the packs it refreshed are read without
    // their stamps checked again.
    void computeFluxesForCFL(double* flux, int stride, double dt, bool packsUnchanged = false);
    // Change limits of the change statistics (NONLINEAR dp, ds, dx).
    void setChangeLimits(double dp, double ds, double dx) { changeStats.setChangeLimits(dp, ds, dx); }

    // ---- Initial and restart state ------------------------------------------

    // Initial state from the input into the level-0 rows (gravity
    // equilibration with EQUIL, pseudo-wells); a warning when its pressures
    // leave the black-oil tables (not when a restart record replaces it).
    void initializeAllProperties(ADscalar* rows);
    // The same warning for a state loaded from a restart record.
    void warnOfRestartPressuresBeyondTheTables(const ADscalar* rows);
    // Re-applies every cell's status to rows that hold a loaded state.
    void initializeRestartProperties(ADscalar* rows);
    // Marks the pseudo-well cells in `mask` (numCells entries) and writes
    // them into the input grid (applyPseudoWellInput).
    void processPseudoWells(std::vector<char>& mask);
    // Writes the pseudo-well cells into the current input grid, once for its
    // arrays (GridData::pseudoWellsApplied): bulk volume 1e6 times the
    // total, record pressure, temperature, composition.  Called by setup
    // too, so that a grid whose arrays were restored from the full grid
    // (a change of the active cells) holds them again.
    void applyPseudoWellInput();

    // ---- Access -------------------------------------------------------------

    // The fluid of thread `thread` (omp_get_thread_num()).
    Fluid* threadFluid(int thread) const { return threadFluids[static_cast<std::size_t>(thread)].get(); }
    int threadFluidCount() const { return static_cast<int>(threadFluids.size()); }
    // Team size of a per-cell loop of a Newton iteration over `parts` thread
    // parts (or cells, for a loop over cells): capped by the grid's work
    // (loopThreads with kCellLoopWeight), so small grids run on one thread.
    int cellLoopThreads(int parts) const { return loopThreads(numCells(), parts, kCellLoopWeight); }
    // Phase p belongs to status s.
    bool isPhasePresent(int status, int phase) const
    {
        return phasePresence[static_cast<std::size_t>(status) * phaseCount + phase] != 0;
    }
    // Scratch of thread `thread`: the per-phase gravity terms, potentials
    // and total of the connection it evaluated last.
    const ReservoirThreadScratch& threadScratchOf(int thread) const
    {
        return threadScratch[static_cast<std::size_t>(thread)];
    }
    int numCells() const { return blockCount; }
    int numConnections() const { return connectionCount; }
    // Level-0 row of cell i (in line: the flux assembly asks for rows
    // several times per connection and phase).
    ADscalar* cellRow(int cell) const
    {
        const LevelRecord& record = levels->levels[0];
        return record.variables.p_bob + static_cast<std::size_t>(cell) * record.width();
    }

    // ---- Members ------------------------------------------------------------

    LevelRecordSet* levels = nullptr;
    std::vector<LevelBackup>* backup = nullptr;
    std::unique_ptr<TrustRegionTreatment> trustRegion;
    // Entry s * np + p is 1 when phase p belongs to status s
    // ((2^np - 1) * np entries).
    std::vector<std::uint8_t> phasePresence;
    std::int32_t* cellStatus = nullptr;
    // Largest changes over the last converged step.
    double maxPressureChange = 0.0;
    double maxSaturationChange = 0.0;
    double maxCompositionChange = 0.0;
    const Connection* connections = nullptr;
    const double* bulkVolume = nullptr;
    const double* porosity = nullptr;
    const double* depth = nullptr;
    // One per connection: -gravity * sum_k depth[cell_k] * weight_k.
    HugePageVector<ADscalar> gravityCoefficients;
    double gravity = 0.0;
    RockCompressibility rock;
    // Running sums of the smallest and largest gravity numbers of the CFL
    // computations (trust-region treatment only).
    double sumMaxGravityNumber = 0.0;
    double sumMinGravityNumber = 0.0;
    std::vector<std::vector<int>> threadCells;
    std::vector<std::vector<ThreadConnectionEntry>> threadConnections;
    bool jFunctionEnabled = false;
    // computeAllProperties may take the formulation's dense evaluation
    // (cleared only to compare it with the AD operations).
    bool densePropertiesAllowed = true;
    // One fluid per thread number, owned.
    std::vector<std::unique_ptr<Fluid>> threadFluids;

private:
    // Creates the fluids of thread numbers [threadFluids.size(), count).
    void createThreadFluids(int count);
    // The part of every cell from the PARTITION file (size and part
    // numbers checked), or from METIS (returns the edge cut).
    void loadPartitionFile(const std::string& fileName, std::vector<int>& part, int threads) const;
    long long computeMetisPartition(std::vector<int>& part, int threads) const;
    // Per-thread scratch sized for the current counts.
    void prepareThreadScratch(int threads);
    ReservoirThreadScratch& scratch();
    // Row of cell i of the backup set's level 0.
    const double* backupRow(int cell) const;

    // The dense route's storage for the current counts (allocates only when
    // the counts or the grid changed); false when the layout is not covered.
    bool prepareDenseRoute();
    // Every cell's pack describes its row (stale ones packed again) and
    // every connection has constant coefficients; false when a cell cannot
    // be packed or a connection does not qualify.
    bool denseCellsCurrent();
    // The CFL fluxes with the cells' values read through `values`.
    template <class Values>
    void computeFluxesForCFL(const Values& values, double* flux, int stride, double dt);
    // cflPackValues_ filled from `pack`: its pressures to molar densities
    // and its compositions, each value alone.
    const DenseCellPack& packValuesForCfl(const DenseCellPack& pack);
    // Packs cell i after its properties were computed (fullyImplicit: all
    // its rock-fluid properties are current).
    void packDenseCell(int i, bool fullyImplicit);
    // The packs are kept for the current grid and layout (the dense route
    // allowed and its storage made).
    bool densePacksInUse() const;
    // denseAccumulation once densePacksInUse holds; with `apart`, the
    // derivatives go there (nc x fluxBlocks.cellWidth).
    bool accumulationFromPack(ADscalar* residualRow, double* scaleRow, int i, const LevelRecord& record,
                              double* apart = nullptr);
    // Whether makeAllLocalTerms may keep the accumulation derivatives apart
    // (the dense route's storage is sized for the grid).
    bool accumulationApartAllowed() const;
    // The dense route is allowed and nothing rules it out for the whole
    // assembly (trust-region treatment, DIFFUSE).
    bool denseRouteMayApply() const;
    // The accumulation derivatives kept apart into the residual rows of
    // their cells, as the local terms would have stored them there;
    // clears fluxBlocks.accumulationApart.
    void restoreAccumulationDerivatives(ADvariableVector& residual);
    // Asks the memory for what the local terms of `cell` read and write
    // (its row's pressure and moles, its backup moles, its residual rows
    // at residualRow and, with `packed`, its pack's moles); no effect on
    // any value.
    void prefetchLocalTermData(int cell, const ADscalar* residualRow, bool packed) const;
    // The properties of cell i as computeAllProperties evaluates them
    // (`implicit`: with its rock-fluid properties; `dense`, `pack`,
    // `packOnly`: the dense evaluation, the pack, the pack alone keeping
    // the flux quantities' derivatives); records whether its row holds
    // those as values alone.
    void evaluateCell(int i, bool implicit, bool dense, bool pack, bool packOnly);
    // Marks whether cell i's row holds its flux quantities as values alone
    // (when `row` is that row and the marks are kept).
    void markPackOnlyRow(const ADscalar* row, int cell, bool packOnly);
    // denseFugacities_: the doubles of one cell, whether it is sized for
    // the grid and the pack, and the run of cell `cell`.
    std::size_t fugacityStride() const;
    bool fugacitiesApart() const;
    double* denseFugacitiesOf(int cell);
    const double* denseFugacitiesOf(int cell) const;

    int phaseCount = 0;
    std::vector<ReservoirThreadScratch> threadScratch;
    std::unique_ptr<DenseCellPack> densePack;
    // The values alone of the pack's quantities that the CFL fluxes read
    // (a pack without derivatives and without the moles), copied from
    // densePack for that pass.
    std::unique_ptr<DenseCellPack> cflPackValues_;
    // Grid and layout the dense storage was sized for.
    const Connection* denseConnections = nullptr;
    int denseConnectionCount = -1;
    int denseEquationWidth = 0;
    // Per connection its nc flux values of the last dense assembly.
    HugePageVector<double> denseFluxValues;
    // Per connection its cells and coefficients, read by the dense flux pass.
    HugePageVector<dense_flux::TwoPointConnection> denseConnectionCoefficients;
    // Per cell 1 where its row holds the flux quantities as values alone
    // (sized once such a row exists); packOnlyRows_: some row may.
    std::vector<std::uint8_t> packOnlyRowOf_;
    bool packOnlyRows_ = false;
    // Per cell np nc runs of the pack's width: the derivatives of the
    // fugacities of a row that holds them as values alone (a packed row
    // whose flux derivatives the pack keeps, where there are local
    // equations; sized then, DenseCellInput::fugacities).
    std::vector<double> denseFugacities_;
    // The chunks of the thread parts handed out in the property and the
    // local-term passes (one pass at a time).
    PartChunks cellChunks_;
    // Per cell 1 where the last local terms kept its accumulation
    // derivatives apart (fluxBlocks.accumulation).
    std::vector<std::uint8_t> accumulationApartOf_;
};

// Pore volume PV = m * V0 * (1 + c (P - Pref)) of the rock record, with the
// pressure's derivatives scaled by m * V0 * c (none when the pressure has
// none).  Reads the record only; safe to call from many threads.
void computePoreVolume(const RockCompressibility& rock, const ovrix::ADscalar& pressure, double referenceVolume,
                       ovrix::ADscalar& poreVolume);
