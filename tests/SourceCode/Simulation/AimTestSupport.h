#pragma once
// Helpers of the adaptive-implicit tests: a formulation that only supplies
// the status lists and a variable table, and a level-0 record of cells with
// numbered unknowns and a backup set, over fresh input data.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "SimulationTestSupport.h"
#include "../Fluids/FluidTestSetup.h"
#include "Fluids/Fluid.h"
#include "Formulations/LevelRecord.h"
#include "Formulations/NonlinearFormulation.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "ovrix/AD.h"

namespace aim_test {

using ovrix::ADscalar;
using L = CellPropertyLayout;

// Status lists of the base class; unknowns: PRES, then the saturation of
// every present phase but the last, then the compositions ZC 0 .. up to E
// unknowns.
class StatusListFormulation : public NonlinearFormulation {
public:
    StatusListFormulation()
    {
        name = "StatusListFormulation";
        GlobalCountsSetup::setUnknownsPerCell(GlobalCounts::equationsPerCell);
    }
    double updatePhaseStatus(ADscalar*, int, int*, Fluid*, bool) const override { return 0.0; }
    void applyStatus(ADscalar*, int, int, Fluid*) const override {}
    void computeCellProperties(ADscalar*, int, int, Fluid*) const override {}
    void chopUpdate(ADscalar*, const ADscalar*, int) const override {}
    RowCheck checkVariables(ADscalar*) const override { return RowCheck::Accepted; }
    void computeLocalTerms(ADscalar*, const ADscalar*, int, double*) const override {}
    void buildVariableTable(int* table) const override
    {
        const int width = GlobalCounts::propertyCount;
        const int E = GlobalCounts::equationsPerCell;
        for (int s = 0; s + 1 < GlobalCounts::phaseStatusCount; ++s) {
            int* row = table + s * width;
            int k = 0;
            row[L::PRES] = k++;
            const std::vector<int>& phases = statusPhases[static_cast<std::size_t>(s)];
            for (std::size_t i = 0; i + 1 < phases.size() && k < E; ++i) row[L::SAT + phases[i]] = k++;
            for (int c = 0; k < E; ++c) row[L::ZC + c] = k++;
        }
    }
};

// Fresh input for nc components, np phases and nb cells with the given
// fluid model code; a formulation, a level-0 record of the cells (all in
// `status`) with numbered unknowns and a backup set of the same shape.
struct AimModel {
    std::unique_ptr<StatusListFormulation> formulation;
    LevelRecordSet levels;
    std::vector<LevelBackup> backup;
    std::vector<std::vector<std::int32_t>> status;

    AimModel(int nc, int np, int nb, int fluidModel, int cellStatus)
    {
        ovrix::ADworkspace::initializeThisThread();
        simulation_test::resetSimulatorData();
        SimulatorData& data = SimulatorData::instance();
        data.controls.fluidModel = fluidModel;
        data.fluid.nc = nc;
        data.fluid.np = np;
        data.grid.nb = nb;
        setCellPropertyLayout(nc, np, nb);
        formulation = std::make_unique<StatusListFormulation>();

        const int S = GlobalCounts::phaseStatusCount;
        const int W = GlobalCounts::propertyCount;
        std::vector<int> table(static_cast<std::size_t>(S * W), -1);
        formulation->buildVariableTable(table.data());
        table[static_cast<std::size_t>((S - 1) * W + L::PRES)] = 0;
        LevelLayout layout;
        layout.setIndicatorTable(static_cast<std::uint64_t>(nb), static_cast<std::uint64_t>(S),
                                 static_cast<std::uint64_t>(W), table.data());
        levels.levels.push_back(LevelRecord(layout));
        levels.ranges = {{0, 0, static_cast<std::uint64_t>(nb)}};
        status.assign(1, std::vector<std::int32_t>(static_cast<std::size_t>(nb), cellStatus));
        levels.initialize(status);

        backup.resize(1);
        backup[0].blockCount = static_cast<std::uint64_t>(nb);
        backup[0].width = static_cast<std::uint64_t>(W);
        backup[0].status.allocate(backup[0].blockCount);
        backup[0].values.allocate(backup[0].blockCount * backup[0].width);
        for (std::uint64_t i = 0; i < backup[0].blockCount * backup[0].width; ++i) backup[0].values[i] = 0.0;
    }

    ADscalar* row(int cell)
    {
        return &levels.levels[0].variables[static_cast<std::size_t>(cell) *
                                           static_cast<std::size_t>(GlobalCounts::propertyCount)];
    }
    double* oldRow(int cell)
    {
        return &backup[0].values[static_cast<std::size_t>(cell) * static_cast<std::size_t>(GlobalCounts::propertyCount)];
    }
    // Global index of the unknown in `column` of `cell` (-1 when none).
    std::int64_t unknownOf(int cell, int column) const
    {
        const LevelRecord& r = levels.levels[0];
        const int m = r.layout.m_indicator_tbl[static_cast<std::size_t>(r.status[static_cast<std::size_t>(cell)])][column];
        return m < 0 ? -1 : static_cast<std::int64_t>(r.offset[static_cast<std::size_t>(cell)]) + m;
    }
};

// A dead-oil fluid (water 0, oil 1) on the SPE1-based tables of the fluid
// tests, for the input data of a two-component, two-phase model.
inline std::unique_ptr<Fluid> deadOilFluid()
{
    SimulatorData& data = SimulatorData::instance();
    setPhaseIndices(-1, 1, 0);
    fluid_test::spe1::loadDeadOil(data.fluid);
    data.fluid.waterOilTable.loadRows(fluid_test::kSwof);
    return createFluid(static_cast<int>(FluidModelCode::DEAD_OIL));
}

} // namespace aim_test
