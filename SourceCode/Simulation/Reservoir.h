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
// (the cells are its first blocks) in CellPropertyLayout column order; the
// backup set's level-0 values are the step-start values in the same layout.
// Residual: cell i's block starts at i * V (V = GlobalCounts::unknownsPerCell);
// equation e of cell i is entry i * V + equationMap[e].
//
// Threads: the cells are divided among the OpenMP threads (setup); every
// thread evaluates its own cells and the connections that touch them with
// its own Fluid, which this Reservoir owns (one per thread number, so two
// Reservoirs alive at once never share fluids).

#include <cstdint>
#include <memory>
#include <vector>

#include "Formulations/EquationSubsystem.h"
#include "Simulation/RockCompressibility.h"
#include "ovrix/AD.h"

class AimController;
class Fluid;
class TrustRegionTreatment;
struct Connection;
struct LevelRecordSet;
struct LevelBackup;

// A connection in a thread's list.  Side 0: both flux cells belong to the
// thread; -1: only the first; +1: only the second.
struct ThreadConnectionEntry {
    int connection = 0;
    int side = 0;
};

class Reservoir : public EquationSubsystem {
public:
    using ADscalar = ovrix::ADscalar;

    Reservoir(LevelRecordSet& levels, std::vector<LevelBackup>& backup, NonlinearFormulation* formulation);
    ~Reservoir() override;

    // Equation-subsystem update slot: forwards to updateAllVariables.
    int updateVariables(const double* update) override { return updateAllVariables(update); }

    // Binds the reservoir to the current grid input: connection graph,
    // phase-presence table, thread partition and gravity coefficients.
    // cellStatus: the model's level-0 status array (current statuses).
    void setup(std::int32_t* cellStatus);
    void makeGeneralConnectionList();
    void partitionAndComputeGravityCoefficients();

    // Cell properties of every cell (aim: the adaptive-implicit controller,
    // or null for all properties of every cell).
    void computeAllProperties(AimController* aim);
    // Properties of the cells that are not fully implicit.
    void updateExplicitProperties(AimController* aim);
    // `row`, evaluated as the row of `cell`, with the calling thread's fluid.
    void computeCellProperties(ADscalar* row, int cell);
    // Accumulation and local terms of every cell; `scale` holds one double
    // per residual entry.
    void makeAllLocalTerms(ovrix::ADvector_T& residual, double* scale);
    // Mass (and diffusion) flux terms of every connection into the residual.
    void makeAllFluxTerms(ovrix::ADvector_T& residual, double dt);
    void computeMassFluxTerm(ADscalar* flux, int connection, double dt);
    void computeDiffusionFluxTerm(ADscalar* flux, int connection, double dt);

    // Newton update of every cell (stride numbering); 0 when every cell was
    // accepted, -1 when one was rejected.
    int updateAllVariables(const double* update);
    // Largest changes of the step just converged (reported at level 2).
    void computeAndReportMaxChanges();
    // Per level-0 block `stride` doubles of CFL fluxes.
    void computeFluxesForCFL(double* flux, int stride, double dt);
    // Change limits of the change statistics (NONLINEAR dp, ds, dx).
    void setChangeLimits(double dp, double ds, double dx) { changeStats.setChangeLimits(dp, ds, dx); }

    // Initial state from the input into the level-0 rows.
    void initializeAllProperties(ADscalar* rows);
    // Re-applies every cell's status to rows that hold a loaded state.
    void initializeRestartProperties(ADscalar* rows);
    // Writes the pseudo-well cells into the grid input (once per input
    // data) and marks them in `mask`.
    void processPseudoWells(std::vector<char>& mask);

    // The fluid of thread `thread` (omp_get_thread_num()).
    Fluid* threadFluid(int thread) const { return threadFluids[thread].get(); }

    int numCells() const { return blockCount; }
    int numConnections() const { return connectionCount; }

    LevelRecordSet* levels = nullptr;
    std::vector<LevelBackup>* backup = nullptr;
    std::unique_ptr<TrustRegionTreatment> trustRegion;
    // Bit s * np + p: phase p belongs to status s.
    std::vector<bool> phasePresence;
    std::int32_t* cellStatus = nullptr;
    double maxPressureChange = 0.0;
    double maxSaturationChange = 0.0;
    double maxCompositionChange = 0.0;
    const Connection* connections = nullptr;
    const double* bulkVolume = nullptr;
    const double* porosity = nullptr;
    const double* depth = nullptr;
    std::vector<ADscalar> gravityCoefficients;
    double gravity = 0.0;
    RockCompressibility rock;
    double sumMaxGravityNumber = 0.0;
    double sumMinGravityNumber = 0.0;
    std::vector<std::vector<int>> threadCells;
    std::vector<std::vector<ThreadConnectionEntry>> threadConnections;
    bool jFunctionEnabled = false;
    // One fluid per thread number, owned.
    std::vector<std::unique_ptr<Fluid>> threadFluids;
};

// Pore volume PV = m * V0 * (1 + c (P - Pref)) of the rock record.
void computePoreVolume(const RockCompressibility& rock, const ovrix::ADscalar& pressure, double referenceVolume,
                       ovrix::ADscalar& poreVolume);
