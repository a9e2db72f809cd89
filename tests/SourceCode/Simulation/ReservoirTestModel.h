#pragma once
// A reservoir model for the reservoir tests and the assembly benchmark: a
// heterogeneous grid with gravity (depth rising across the grid) and
// capillary pressure written into the current input, a two-phase dead-oil
// or three-phase black-oil fluid input, an immiscible test formulation
// (phase p holds only component p; unknowns PRES and the saturations of the
// present phases but the last) with hand-written compressible densities,
// and a stand-in model that owns the level records, backup set, statuses
// and the Reservoir under test.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "../Fluids/FluidTestSetup.h"
#include "Common/Logger.h"
#include "Layout/FluidModelCode.h"
#include "Formulations/LevelLayout.h"
#include "Formulations/LevelRecord.h"
#include "Formulations/NonlinearFormulation.h"
#include "Input/Connection.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Simulation/Reservoir.h"
#include "ovrix/AD.h"

namespace reservoir_test {

using ovrix::ADscalar;
using L = CellPropertyLayout;

// Phase p holds component p only (unless `miscibility` is set).  Molar density xi_p = xi0_p (1 + c_p (P -
// 100)), mass density M_p xi_p, component moles PV S_c xi_c.
class ImmiscibleFormulation : public NonlinearFormulation {
public:
    ImmiscibleFormulation()
    {
        name = "IMMISCIBLE TEST";
        GlobalCountsSetup::setUnknownsPerCell(GlobalCounts::np);
        const int np = GlobalCounts::np;
        molarDensity.assign(np, 1.0);
        compressibility.assign(np, 0.0);
        molarMass.assign(np, 1.0);
        const double xi[3] = {50.0, 4.0, 55.0};
        const double c[3] = {3e-3, 1e-4, 4e-5};
        const double m[3] = {18.0, 200.0, 18.0};
        for (int p = 0; p < np && p < 3; ++p) {
            molarDensity[p] = xi[p];
            compressibility[p] = c[p];
            molarMass[p] = m[p];
        }
    }

    int fullStatus() const { return (1 << GlobalCounts::np) - 2; }

    void computeDependentVariables(ADscalar* row, int status) const override
    {
        const std::vector<int>& phases = statusPhases[static_cast<std::size_t>(status)];
        for (int p = 0; p < GlobalCounts::np; ++p)
            if (!isIn(phases, p)) row[L::SAT + p] = 0.0;
        ADscalar& last = row[L::SAT + phases.back()];
        last = 1.0;
        for (std::size_t q = 0; q + 1 < phases.size(); ++q) last -= row[L::SAT + phases[q]];
    }
    double updatePhaseStatus(ADscalar* row, int cell, int* status, Fluid*, bool) const override
    {
        if (cell == failStatusCell) {
            *status = -1;
            return -1.0;
        }
        if (cell == switchStatusCell) *status = 0;
        return 0.5;
    }
    void applyStatus(ADscalar* row, int, int status, Fluid*) const override
    {
        computeDependentVariables(row, status);
    }
    void computeCellProperties(ADscalar* row, int, int status, Fluid*) const override
    {
        const int np = GlobalCounts::np;
        const int nc = GlobalCounts::nc;
        computeDependentVariables(row, status);
        const ADscalar& pressure = row[L::PRES];
        for (int p = 0; p < np; ++p) {
            ADscalar& xi = row[L::DENSITY + p];
            xi = molarDensity[p] * (compressibility[p] * (pressure - 100.0) + 1.0);
            row[L::MASS_DENSITY + p] = molarMass[p] * xi;
            for (int c = 0; c < nc; ++c) {
                ADscalar& x = row[L::XCP + p * nc + c];
                if (miscibility == 0.0)
                    x = p == c ? 1.0 : 0.0;
                else if (p == c)
                    x = 1.0 - (miscibility / 100.0) * pressure;
                else
                    x = (miscibility / 100.0 / (nc - 1)) * pressure;
            }
        }
        for (int c = 0; c < nc; ++c) {
            ADscalar& moles = row[L::COMP_MOLES + c];
            if (miscibility == 0.0) {
                moles = (row[L::PV] * row[L::SAT + c]) * row[L::DENSITY + c];
                continue;
            }
            moles = 0.0;
            for (int p = 0; p < np; ++p)
                moles += ((row[L::PV] * row[L::SAT + p]) * row[L::DENSITY + p]) * row[L::XCP + p * nc + c];
        }
    }
    // Halves the whole step of cell dampCell (the row carries no cell index:
    // the cell is recognised by its old pressure).
    void chopUpdate(ADscalar* newRow, const ADscalar* oldRow, int) const override
    {
        if (oldRow[L::PRES].value != dampPressure) return;
        for (int j = 0; j < GlobalCounts::propertyCount; ++j)
            newRow[j].value = oldRow[j].value + 0.5 * (newRow[j].value - oldRow[j].value);
    }
    RowCheck checkVariables(ADscalar* row) const override
    {
        const double p = row[L::PRES].value;
        if (!std::isfinite(p) || p < 0.0) return RowCheck::Rejected;
        for (int q = 0; q < GlobalCounts::np; ++q) {
            double& s = row[L::SAT + q].value;
            s = std::min(1.0, std::max(0.0, s));
        }
        return RowCheck::Accepted;
    }
    void computeLocalTerms(ADscalar* residualRow, const ADscalar*, int, double* scaleRow) const override
    {
        for (int e = GlobalCounts::equationsPerCell; e < GlobalCounts::unknownsPerCell; ++e) {
            residualRow[e] = 0.0;
            scaleRow[e] = 0.0;
        }
    }
    void initializeCell(ADscalar* row, int, int* status, Fluid*) const override
    {
        *status = fullStatus();
        computeDependentVariables(row, *status);
    }
    void buildVariableTable(int* table) const override
    {
        const int width = GlobalCounts::propertyCount;
        for (int s = 0; s + 1 < GlobalCounts::phaseStatusCount; ++s) {
            int* row = table + s * width;
            const std::vector<int>& phases = statusPhases[static_cast<std::size_t>(s)];
            row[L::PRES] = 0;
            for (std::size_t q = 0; q + 1 < phases.size(); ++q) row[L::SAT + phases[q]] = static_cast<int>(q) + 1;
        }
    }

    std::vector<double> molarDensity;
    std::vector<double> compressibility;
    std::vector<double> molarMass;
    // Above 0: every phase holds every component, the fraction of the
    // others miscibility * P / 100 in all.
    double miscibility = 0.0;
    // updatePhaseStatus fails for this cell.
    int failStatusCell = -1;
    // updatePhaseStatus gives this cell status 0.
    int switchStatusCell = -1;
    // chopUpdate halves the step of the cell with this old pressure.
    double dampPressure = -1.0;

private:
    static bool isIn(const std::vector<int>& phases, int p)
    {
        for (int q : phases)
            if (q == p) return true;
        return false;
    }
};

// Deterministic numbers in [0, 1).
inline double noise(int i, int salt) { return std::fmod(std::fabs(std::sin(12.9898 * i + 78.233 * salt)) * 43758.5453, 1.0); }

// A two-point connection between a and b with transmissibility t and
// diffusion coefficient d.
inline Connection twoPointConnection(int a, int b, double t, double d, int direction)
{
    Connection c;
    c.resize(2);
    c.cells[0] = a;
    c.cells[1] = b;
    c.transCoefficients[0] = -t;
    c.transCoefficients[1] = t;
    c.diffCoefficients[0] = -d;
    c.diffCoefficients[1] = d;
    c.direction = direction;
    c.multiplier = 1.0;
    return c;
}

// The current input of a run with np phases (2: dead oil, water 0 and oil
// 1; 3: black oil, gas 0, oil 1, water 2) on an nx x ny x nz grid with
// heterogeneous volumes, porosities and transmissibilities, depths growing
// with the layer and across the grid, capillary pressure in the tables.
inline SimulatorData& setupInput(int np, int nx, int ny, int nz)
{
    const int nb = nx * ny * nz;
    SimulatorData& data = fluid_test::freshInput(np, np, nb);
    data.wellOptions = WellOptions();
    data.controls = ControlSettings();
    Logger::instance().setScreenLevel(0);
    if (np == 2) {
        setPhaseIndices(-1, 1, 0);
        data.controls.fluidModel = static_cast<int>(FluidModelCode::DEAD_OIL);
        data.controls.formulation = kDeadOilFormulation;
        // Linear oil table: smooth volume factor and viscosity.
        data.fluid.oilPvt.setTable({1.0, 1.30, 1.2, 400.0, 1.25, 0.8}, "PVDO");
        data.fluid.waterPvt.setTable(fluid_test::spe1::pvtw(), "PVTW");
        setSurfaceDensities({800.0, 1000.0, 1.0}, data.fluid.oilPvt, data.fluid.waterPvt, data.fluid.gasPvt);
        data.fluid.waterOilTable.loadRows(fluid_test::kSwof);
    } else {
        setBlackOilPhaseIndices();
        data.controls.fluidModel = static_cast<int>(FluidModelCode::BLACK_OIL);
        data.controls.formulation = kNaturalVariableFormulation;
        fluid_test::spe1::loadBlackOil(data.fluid);
        data.fluid.waterOilTable.loadRows(fluid_test::kSwof);
        data.fluid.gasOilTable.loadRows(fluid_test::kSgof);
    }

    GridData& g = data.grid;
    g.nx = nx;
    g.ny = ny;
    g.nz = nz;
    g.nb = nb;
    g.resetCellIndex();
    g.rock.assign(100.0, 1e-4, 1.0, 0.0, 1.0);
    g.VOLUME.resize(nb);
    g.PORO.resize(nb);
    g.DEPTH.resize(nb);
    g.PRESSURE.resize(nb);
    g.TEMP.assign(nb, 350.0);
    g.SWAT.resize(nb);
    g.SGAS.resize(nb);
    g.ZMF.assign(static_cast<std::size_t>(nb) * np, 1.0 / np);
    auto id = [&](int x, int y, int z) { return x + nx * (y + ny * z); };
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const int i = id(x, y, z);
                g.VOLUME[i] = 1000.0 * (0.5 + noise(i, 1));
                g.PORO[i] = 0.1 + 0.2 * noise(i, 2);
                g.DEPTH[i] = 2000.0 + 10.0 * z + 0.7 * x + 0.3 * y;
                g.PRESSURE[i] = 200.0;
                g.SWAT[i] = 0.3;
                g.SGAS[i] = np == 3 ? 0.2 : 0.0;
            }
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const int i = id(x, y, z);
                const double t = 0.5 + 2.0 * noise(i, 3);
                const double d = 0.01 + 0.02 * noise(i, 4);
                if (x + 1 < nx) g.connections.push_back(twoPointConnection(i, id(x + 1, y, z), t, d, 0));
                if (y + 1 < ny) g.connections.push_back(twoPointConnection(i, id(x, y + 1, z), 0.7 * t, d, 1));
                if (z + 1 < nz) g.connections.push_back(twoPointConnection(i, id(x, y, z + 1), 0.2 * t, d, 2));
            }
    g.nconns = static_cast<int>(g.connections.size());
    return data;
}

// Adds to the current input a second two-point connection between cells 2
// and 3 (connection factor 0.8): two half-edges of one pair of cells.
inline void addSecondConnection(SimulatorData& data)
{
    Connection second = twoPointConnection(2, 3, 0.4, 0.01, 0);
    second.multiplier = 0.8;
    data.grid.connections.push_back(std::move(second));
    data.grid.nconns = static_cast<int>(data.grid.connections.size());
}

// Adds to the current input a three-point connection (cells 0, 1 and 5:
// the flux between 0 and 1 also depends on 5) with connection factor 0.9
// and a second connection between cells 2 and 3 with factor 0.8.
inline void addIrregularConnections(SimulatorData& data)
{
    Connection three;
    three.resize(3);
    three.cells[0] = 0;
    three.cells[1] = 1;
    three.cells[2] = 5;
    three.transCoefficients[0] = -1.5;
    three.transCoefficients[1] = 0.9;
    three.transCoefficients[2] = 0.6;
    three.diffCoefficients[0] = -0.02;
    three.diffCoefficients[1] = 0.015;
    three.diffCoefficients[2] = 0.005;
    three.multiplier = 0.9;
    data.grid.connections.push_back(std::move(three));
    addSecondConnection(data);
}

// The thread count of the reservoirs built next.
inline void useThreads(int threads)
{
    setThreadCount(threads);
    omp_set_num_threads(threads);
}

// What a model gives its reservoir: level records (level 0 only), backup
// set, current statuses and the formulation; the reservoir set up over the
// current input, every cell in the status with all phases, unknowns
// numbered.
struct TestModel {
    LevelRecordSet levels;
    std::vector<LevelBackup> backup;
    std::vector<std::vector<std::int32_t>> status;
    std::unique_ptr<NonlinearFormulation> formulation;
    // The formulation when it is the immiscible test formulation, else null.
    ImmiscibleFormulation* immiscible = nullptr;
    std::unique_ptr<Reservoir> reservoir;
    ADvariableVector residual;
    std::vector<double> scale;
    int cells = 0;
    int width = 0;
    int unknowns = 0;

    // With `model` null: the immiscible test formulation.  Every cell starts
    // in the status with all phases.
    explicit TestModel(std::unique_ptr<NonlinearFormulation> model = nullptr)
    {
        cells = GlobalCounts::nb;
        if (model) {
            formulation = std::move(model);
        } else {
            auto own = std::make_unique<ImmiscibleFormulation>();
            immiscible = own.get();
            formulation = std::move(own);
        }
        width = GlobalCounts::propertyCount;
        unknowns = GlobalCounts::unknownsPerCell;
        const int statuses = GlobalCounts::phaseStatusCount;
        std::vector<int> table(static_cast<std::size_t>(statuses) * width, -1);
        formulation->buildVariableTable(table.data());
        LevelLayout layout;
        layout.setIndicatorTable(cells, statuses, width, table.data());
        levels.levels.emplace_back(layout);
        status.assign(1, std::vector<std::int32_t>(cells, fullStatus()));
        reservoir = std::make_unique<Reservoir>(levels, backup, formulation.get());
        reservoir->setup(status[0].data());
        levels.ranges = {{0, 0, static_cast<std::uint64_t>(cells)}};
        levels.initialize(status);
        backup.resize(1);
        backup[0].blockCount = cells;
        backup[0].width = width;
        backup[0].status.allocate(cells);
        backup[0].values.allocate(static_cast<std::size_t>(cells) * width);
        residual.assign(static_cast<std::size_t>(cells) * unknowns, ADscalar());
        scale.assign(static_cast<std::size_t>(cells) * unknowns, 0.0);
    }

    ADscalar* row(int i) { return reservoir->cellRow(i); }
    static int fullStatus() { return (1 << GlobalCounts::np) - 2; }

    // A heterogeneous state: pressures and saturations varying per cell
    // (shifted by `shift`), properties evaluated.
    void setState(double shift)
    {
        const int np = GlobalCounts::np;
        for (int i = 0; i < cells; ++i) {
            ADscalar* r = row(i);
            r[L::PRES].value = 180.0 + 40.0 * noise(i, 7) + shift;
            r[L::TEMP] = 350.0;
            // Saturations away from the table rows (0.2, 0.5, 0.8 for water).
            const double sw = 0.27 + 0.2 * noise(i, 8) + 0.01 * shift;
            if (np == 2) {
                r[L::SAT + 0].value = sw;
            } else {
                r[L::SAT + 0].value = 0.12 + 0.1 * noise(i, 9) + 0.01 * shift;  // gas
                r[L::SAT + 1].value = 1.0 - sw - r[L::SAT + 0].value;         // oil
                r[L::SAT + 2].value = sw;                                      // water
            }
        }
        reservoir->computeAllProperties(nullptr);
    }

    // The backup set takes the current values and statuses.
    void saveBackup()
    {
        for (int i = 0; i < cells; ++i) {
            backup[0].status[i] = status[0][i];
            for (int j = 0; j < width; ++j) backup[0].values[static_cast<std::size_t>(i) * width + j] = row(i)[j].value;
        }
    }

    // Accumulation, local and flux terms of the current state.
    void assemble(double dt)
    {
        reservoir->makeAllLocalTerms(residual, scale.data());
        reservoir->makeAllFluxTerms(residual, dt);
    }

    // Flux terms only.
    void assembleFluxes(double dt, FluxRoute route = FluxRoute::kAutomaticDifferentiation)
    {
        for (std::size_t k = 0; k < residual.size(); ++k) residual[k] = 0.0;
        reservoir->makeAllFluxTerms(residual, dt, route);
    }

    // Global index of unknown u of cell i.
    std::uint64_t unknownIndex(int i, int u) const { return levels.levels[0].offset[i] + static_cast<std::uint64_t>(u); }
    // Column of unknown u of cell i's status, -1 if none.
    int unknownColumn(int i, int u) const
    {
        const LevelRecord& r = levels.levels[0];
        const std::int32_t* positions = r.layout.m_indicator_tbl[static_cast<std::size_t>(r.status[i])];
        for (int j = 0; j < width; ++j)
            if (positions[j] == u) return j;
        return -1;
    }
};

}  // namespace reservoir_test
