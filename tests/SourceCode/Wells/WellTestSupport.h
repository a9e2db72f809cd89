#pragma once
// Helpers of the well tests: a small dead-oil model (water phase 0, oil
// phase 1, component c only in phase c; unknowns per cell P and Sw; two
// balance equations per cell) on the fluid tests' SPE1-based tables, cell
// rows with derivatives from those unknowns, a formulation that only
// provides the equation map and status lists, level records holding the
// cells and the well blocks, a linear-system handler with recognisable
// values.
//
// Unknown numbering of the tests: cell c owns unknowns 2c (P) and 2c + 1
// (Sw); well blocks follow from 2 nb, one unknown each.  This is at once the
// stride numbering of the residual and the derivative numbering.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Fluids/DeadOilFluid.h"
#include "FluidTables/PVTPhase.h"
#include "Layout/PhaseIndices.h"
#include "Formulations/LevelRecord.h"
#include "Formulations/NonlinearFormulation.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Layout/OutputSettings.h"
#include "Formulations/MLSBHandler.h"
#include "Wells/StdWell.h"
#include "ovrix/AD.h"
#include "tests/SourceCode/Common/CommonTestSupport.h"
#include "tests/SourceCode/Fluids/FluidTestSetup.h"

namespace well_test {

using ovrix::ADscalar;
using L = CellPropertyLayout;

constexpr int kPhases = 2;
constexpr int kComponents = 2;
constexpr int kUnknownsPerCell = 2;
// Viscosities: mobility_w = Sw^2 / 0.5, mobility_o = (1 - Sw)^2 / 2.
constexpr double kViscosity[kPhases] = {0.5, 2.0};

// The formulation the wells need: its equation map and status lists.
class TestFormulation : public NonlinearFormulation {
public:
    TestFormulation() { name = "TEST"; }
    double updatePhaseStatus(ADscalar*, int, int*, Fluid*, bool) const override { return 0.0; }
    void applyStatus(ADscalar*, int, int, Fluid*) const override {}
    void computeCellProperties(ADscalar*, int, int, Fluid*) const override {}
    void chopUpdate(ADscalar*, const ADscalar*, int) const override {}
    RowCheck checkVariables(ADscalar*) const override { return RowCheck::Accepted; }
    void computeLocalTerms(ADscalar*, const ADscalar*, int, double*) const override {}
    void buildVariableTable(int*) const override {}
};

// One cell's state.
struct Cell {
    double pressure = 200.0;
    double waterSaturation = 0.3;
    double depth = 2000.0;
};

// The property row of cell `index` from its unknowns, with derivatives;
// phase densities from the dead-oil fluid's tables.
inline void fillCellRow(ADscalar* row, int index, const Cell& cell, DeadOilFluid& fluid)
{
    ADscalar p(cell.pressure);
    p.makeIndependent(static_cast<std::uint64_t>(kUnknownsPerCell * index));
    ADscalar sw(cell.waterSaturation);
    sw.makeIndependent(static_cast<std::uint64_t>(kUnknownsPerCell * index + 1));
    row[L::PRES] = p;
    row[L::TEMP] = 350.0;
    for (int ph = 0; ph < kPhases; ++ph) {
        for (int c = 0; c < kComponents; ++c) row[L::XCP + ph * kComponents + c] = ph == c ? 1.0 : 0.0;
        row[L::ENTHALPY + ph] = 0.0;
        fluid.table(ph).computeCellDensity(row, nullptr);
    }
    row[L::SAT] = sw;
    row[L::SAT + 1] = 1.0 - sw;
    row[L::MOBILITY] = sw * sw / kViscosity[0];
    row[L::MOBILITY + 1] = (1.0 - sw) * (1.0 - sw) / kViscosity[1];
    // Overall composition: the mass of each phase over the total.
    ADscalar water = row[L::DENSITY] * sw;
    ADscalar total = water + row[L::DENSITY + 1] * (1.0 - sw);
    row[L::ZC] = water / total;
    row[L::ZC + 1] = 1.0 - row[L::ZC];
    row[L::NU] = row[L::ZC];
    row[L::NU + 1] = row[L::ZC + 1];
}

// Process-wide set-up of the dead-oil test model with `cells` cells:
// counts, layout, phase indices (no gas), fluid tables, WELLS output off,
// rates at reservoir conditions, no multipliers.
inline void setUpCounts(int cells)
{
    SimulatorData& d = fluid_test::freshInput(kComponents, kPhases, cells);
    setPhaseIndices(-1, 1, 0);
    fluid_test::spe1::loadDeadOil(d.fluid);
    d.fluid.waterOilTable.loadRows(fluid_test::kSwof);
    GlobalCountsSetup::setUnknownsPerCell(kUnknownsPerCell);
    GlobalCountsSetup::setEquationsPerCell(kComponents);
    GlobalCountsSetup::setPhaseStatusCount(1 << kPhases);
    GlobalCountsSetup::setWellBlockStatus(GlobalCounts::phaseStatusCount - 1);
    d.controls.thermal = false;
    d.controls.fluidModel = static_cast<int>(FluidModelCode::DEAD_OIL);
    d.wellOptions.wellRateUseSTC = false;
    d.originalCellIndex.clear();
    OutputSettings::instance().wells = false;
}

// A model of `cells` cells and room for `wellBlocks` well blocks in level 0.
struct TestModel {
    explicit TestModel(int cellCount, int wellBlocks = 4) : cells(static_cast<std::size_t>(cellCount))
    {
        setUpCounts(cellCount);
        fluid = std::make_unique<DeadOilFluid>();
        formulation = std::make_unique<TestFormulation>();
        levels.resize(2);
        const std::size_t W = static_cast<std::size_t>(GlobalCounts::propertyCount);
        levels[0].variables.assign(static_cast<std::size_t>(cellCount + wellBlocks) * W, ADscalar());
        for (int c = 0; c < cellCount; ++c) cells[static_cast<std::size_t>(c)].depth = 2000.0;
        refreshCells();
    }
    // Cell rows from `cells`.
    void refreshCells()
    {
        for (std::size_t c = 0; c < cells.size(); ++c) fillCellRow(row(static_cast<int>(c)), static_cast<int>(c), cells[c], *fluid);
    }
    ADscalar* row(int block)
    {
        return &levels[0].variables[static_cast<std::size_t>(block) * static_cast<std::size_t>(GlobalCounts::propertyCount)];
    }
    int nb() const { return static_cast<int>(cells.size()); }

    std::vector<Cell> cells;
    // The thread's fluid the wells copy.
    std::unique_ptr<DeadOilFluid> fluid;
    std::unique_ptr<TestFormulation> formulation;
    std::vector<LevelRecord> levels;
    std::vector<LevelBackup> oldValues;
};

// Control lists as the well factory builds them.
inline WellControl control(int type, int limitType, double rate, double bhp, const std::vector<double>& z = {})
{
    WellControl c;
    c.type = type;
    c.limitType = limitType;
    c.rate = rate;
    c.bhp = bhp;
    c.injectionTemperature = 320.0;
    c.injectionComposition = z;
    return c;
}
inline WellControl shut(const std::vector<double>& z = {}) { return control(kShutControl, -1, 0.0, 0.0, z); }

// A standard well perforating `cells` at `depths` with well indices `wi`.
inline std::unique_ptr<StdWell> makeWell(const std::string& name, int sign, const std::vector<int>& cells,
                                         const std::vector<double>& depths, const std::vector<double>& wi,
                                         const std::vector<WellControl>& controls, double referenceDepth)
{
    auto w = std::make_unique<StdWell>(name, sign, cells, depths, wi, controls);
    w->referenceDepth = referenceDepth;
    return w;
}

// Initialises `w` as the well manager would, as the first well block
// `block` (from nb); the BHP unknown gets the independent index of that
// block's unknown, the BHP value `bhp` when given.
inline void initializeWell(StdWell& w, TestModel& m, int block, double bhp = -1.0)
{
    const int index = m.nb() + block;
    ADscalar& pressure = m.row(index)[L::PRES];
    pressure.makeIndependent(static_cast<std::uint64_t>(kUnknownsPerCell * m.nb() + block));
    if (bhp > 0.0) pressure.value = bhp;
    w.initialize(index, 0, &m.levels, &m.oldValues, m.formulation.get(), *m.fluid, false);
    int next = kUnknownsPerCell * m.nb() + block;
    w.computeUnknownOffsets(next);
}

// Death-test patterns and the logger's screen output: the shared ones.
using trux_test::literal;

// Logger routed to standard output up to `level` while `body` runs; returns
// what was written.
template <class F>
std::string captureLog(int level, F body)
{
    return trux_test::captureStdout(level, body);
}

}  // namespace well_test
