#pragma once
// Helpers of the multisegment-well tests: the dead-oil model of the well
// tests (WellTestSupport.h) with the real dead-oil formulation, level
// records laid out as the model lays them out (level 0: cells then nodes,
// level 1: connection rates), start-of-step values, segment data, the
// assembly of the residual and a Newton solve of the well's own unknowns
// with the reservoir held fixed.
//
// Unknown numbering: V unknowns per block (2: P and Sw; 3 with TEMP in a
// thermal run), cells first, then the nodes, then the connection rates.
// Cell rows are made by well_test::fillCellRow (P and Sw seeded as
// unknowns 2c and 2c + 1, so non-thermal only); node rows are seeded from
// the level's indicator table, connection rates from their positions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Formulations/DeadOilFormulation.h"
#include "Formulations/LevelRecord.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Input/WellOptions.h"
#include "Wells/GenWell.h"
#include "WellTestSupport.h"

namespace genwell_test {

using namespace well_test;
using ovrix::ADscalar;

constexpr double kHalfPi = 1.5707963267948966;
// The dead-oil status with both phases.
constexpr int kBothPhases = 2;

// One segment row.
inline SegmentRecord segment(double length, double depth, double diameter, double roughness = 1e-4,
                             double angle = kHalfPi)
{
    SegmentRecord s;
    s.length = length;
    s.depth = depth;
    s.diameter = diameter;
    s.roughness = roughness;
    s.inclination = angle;
    s.temperature = 273.15;
    return s;
}

// The chain (i - 1, i) of n nodes.
inline std::vector<std::pair<int, int>> chain(int n)
{
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < n; ++i) pairs.emplace_back(i - 1, i);
    return pairs;
}

class MultisegmentModel {
public:
    // `cellCount` cells of the well tests' dead oil (every cell at depth
    // 2000 m, pore volume 100 m3), room for `nodeCount` nodes and
    // `connectionCount` connections, and `extraBlocks` further level-0
    // blocks (a standard well's).
    MultisegmentModel(int cellCount, int nodeCount, int connectionCount, bool thermal = false, int extraBlocks = 0)
        : nb(cellCount), N(nodeCount), C(connectionCount), cells(static_cast<std::size_t>(cellCount))
    {
        setUpCounts(cellCount);
        SimulatorData& d = SimulatorData::instance();
        d.grid.VOLUME.assign(static_cast<std::size_t>(cellCount), 1000.0);
        d.controls.nonlinear.nonlinearTreatment = 0;
        if (thermal) {
            d.controls.thermal = true;
            d.fluid.componentNames = {"H2O", "NC10"};
            d.fluid.referenceTemperature = 273.15;
            d.grid.rock.assign(1.0, 1e-4, 280.0, 2000.0, 1.0);
        }
        fluid = std::make_unique<DeadOilFluid>();
        formulation = std::make_unique<DeadOilFormulation>();
        V = GlobalCounts::unknownsPerCell;
        W = GlobalCounts::propertyCount;
        GlobalCountsSetup::setLevelCount(2);
        GlobalCountsSetup::setLinkVariableCount(GlobalCounts::np + 1);

        const int statuses = GlobalCounts::phaseStatusCount;
        std::vector<std::int32_t> table(static_cast<std::size_t>(statuses * W), -1);
        formulation->buildVariableTable(table.data());
        table[static_cast<std::size_t>((statuses - 1) * W + L::PRES)] = 0;
        LevelLayout layout0;
        const int blocks = nb + N + extraBlocks;
        layout0.setIndicatorTable(static_cast<std::uint64_t>(blocks), static_cast<std::uint64_t>(statuses),
                                  static_cast<std::uint64_t>(W), table.data());
        const int linkWidth = GlobalCounts::np + 1;
        std::vector<std::int32_t> links(static_cast<std::size_t>(2 * linkWidth), -1);
        links[0] = 0;
        LevelLayout layout1;
        layout1.setIndicatorTable(static_cast<std::uint64_t>(std::max(C, 1)), 2, static_cast<std::uint64_t>(linkWidth),
                                  links.data());
        levels.reserve(2);
        levels.emplace_back(layout0);
        levels.emplace_back(layout1);
        for (int b = 0; b < blocks; ++b) levels[0].status[static_cast<std::size_t>(b)] = kBothPhases;
        for (int j = 0; j < std::max(C, 1); ++j) levels[1].status[static_cast<std::size_t>(j)] = 0;

        oldValues.resize(1);
        oldValues[0].blockCount = static_cast<std::uint64_t>(blocks);
        oldValues[0].width = static_cast<std::uint64_t>(W);
        oldValues[0].status.allocate(static_cast<std::size_t>(blocks));
        oldValues[0].values.allocate(static_cast<std::size_t>(blocks * W));
        oldValues[0].values.zero();

        for (Cell& c : cells) c = {200.0, 0.3, 2000.0};
        refreshCells();
        seedWellUnknowns();
    }

    ADscalar* row(int block) { return &levels[0].variables[static_cast<std::size_t>(block * W)]; }
    ADscalar* cellRow(int c) { return row(c); }
    ADscalar* nodeRow(int i) { return row(nb + i); }
    ADscalar* connectionRow(int j)
    {
        return &levels[1].variables[static_cast<std::size_t>(j * (GlobalCounts::np + 1))];
    }
    int firstWellUnknown() const { return V * nb; }
    int wellUnknowns() const { return V * N + C; }
    int totalUnknowns() const { return V * (nb + N) + C; }
    int nodeUnknown(int i, int local) const { return V * (nb + i) + local; }
    int connectionUnknown(int j) const { return V * (nb + N) + j; }

    // Cell rows from `cells` (non-thermal numbering), with their pore
    // volumes and temperatures.
    void refreshCells()
    {
        for (int c = 0; c < nb; ++c) {
            ADscalar* r = cellRow(c);
            fillCellRow(r, c, cells[static_cast<std::size_t>(c)], *fluid);
            r[L::PV] = poreVolume.empty() ? 100.0 : poreVolume[static_cast<std::size_t>(c)];
            if (!temperature.empty()) r[L::TEMP] = temperature[static_cast<std::size_t>(c)];
        }
    }

    // Node unknowns from the indicator row of the two-phase status,
    // connection rates from their positions.
    void seedWellUnknowns()
    {
        const std::int32_t* indicator = levels[0].layout.m_indicator_tbl[kBothPhases];
        for (int i = 0; i < N; ++i)
            for (int k = 0; k < W; ++k)
                if (indicator[k] >= 0) nodeRow(i)[k].makeIndependent(static_cast<std::uint64_t>(nodeUnknown(i, indicator[k])));
        for (int j = 0; j < C; ++j) connectionRow(j)[L::QM].makeIndependent(static_cast<std::uint64_t>(connectionUnknown(j)));
    }

    // The nodes' present values become their start-of-step values.
    void saveOldValues()
    {
        for (int i = 0; i < N; ++i)
            for (int k = 0; k < W; ++k)
                oldValues[0].values[static_cast<std::size_t>((nb + i) * W + k)] = nodeRow(i)[k].value;
    }

    std::unique_ptr<GenWell> makeWell(const std::string& name, int sign, const std::vector<int>& perforationCells,
                                      const std::vector<double>& depths, const std::vector<double>& wi,
                                      const std::vector<int>& perforationNodes, const std::vector<WellControl>& controls)
    {
        segments.hasSegments = true;
        auto w = std::make_unique<GenWell>(name, sign, perforationCells, depths, wi, controls, &segments,
                                           perforationNodes);
        w->referenceDepth = segments.nodes.empty() ? 2000.0 : segments.nodes[0].depth;
        return w;
    }

    void initialize(GenWell& w, bool fromRestart = false)
    {
        w.initialize(nb, 0, &levels, &oldValues, formulation.get(), *fluid, fromRestart);
        int next = firstWellUnknown();
        w.computeUnknownOffsets(next);
    }

    // Residual (and scales) of the cells and the well: the well's
    // properties and equations, then its cells' terms.
    ovrix::ADvector_T assemble(GenWell& w, double dt)
    {
        ovrix::ADvector_T residual(static_cast<std::size_t>(totalUnknowns()));
        scale.assign(static_cast<std::size_t>(totalUnknowns()), 0.0);
        w.computeProperties();
        w.computeEquations(residual, scale.data(), dt, nullptr);
        w.addPerforationCellTerms(residual);
        return residual;
    }

    // Newton iterations on the well's own unknowns (cells fixed) until the
    // pressure and rate updates are below `tolerance`; returns the number
    // of iterations, or -1 when it did not converge or an update failed.
    int solveWell(GenWell& w, double dt, double tolerance = 1e-11, int maxIterations = 40)
    {
        const int n = wellUnknowns();
        const int u0 = firstWellUnknown();
        std::vector<double> matrix(static_cast<std::size_t>(n * n));
        std::vector<double> rhs(static_cast<std::size_t>(n));
        std::vector<double> solution(static_cast<std::size_t>(totalUnknowns()), 0.0);
        for (int iteration = 1; iteration <= maxIterations; ++iteration) {
            ovrix::ADvector_T r = assemble(w, dt);
            for (int i = 0; i < n; ++i) {
                rhs[static_cast<std::size_t>(i)] = r[static_cast<std::size_t>(u0 + i)].value;
                for (int k = 0; k < n; ++k)
                    matrix[static_cast<std::size_t>(i * n + k)] =
                        r[static_cast<std::size_t>(u0 + i)].derivative(static_cast<std::uint64_t>(u0 + k));
            }
            if (!solveDense(matrix, rhs, n)) {
                ADD_FAILURE() << "singular well Jacobian at iteration " << iteration;
                return -1;
            }
            // Convergence is judged on the pressures and rates: a saturation
            // held at the closure's floor keeps asking for the same step.
            const int pressure = levels[0].layout.m_indicator_tbl[kBothPhases][L::PRES];
            double largest = 0.0;
            for (int i = 0; i < n; ++i) {
                solution[static_cast<std::size_t>(u0 + i)] = rhs[static_cast<std::size_t>(i)];
                if (i >= V * N || i % V == pressure)
                    largest = std::max(largest, std::fabs(rhs[static_cast<std::size_t>(i)]));
            }
            if (w.updateVariables(solution.data()) == VariableUpdate::Failed) {
                ADD_FAILURE() << "well update failed at iteration " << iteration;
                return -1;
            }
            if (std::getenv("GENWELL_TRACE") != nullptr) std::cerr << "iteration " << iteration << ": " << largest << "\n";
            if (largest < tolerance) {
                assemble(w, dt);
                return iteration;
            }
        }
        return -1;
    }

    // Gaussian elimination with partial pivoting; the solution replaces b.
    static bool solveDense(std::vector<double>& a, std::vector<double>& b, int n)
    {
        for (int c = 0; c < n; ++c) {
            int pivot = c;
            for (int r = c + 1; r < n; ++r)
                if (std::fabs(a[static_cast<std::size_t>(r * n + c)]) > std::fabs(a[static_cast<std::size_t>(pivot * n + c)]))
                    pivot = r;
            if (a[static_cast<std::size_t>(pivot * n + c)] == 0.0) return false;
            if (pivot != c) {
                for (int k = 0; k < n; ++k)
                    std::swap(a[static_cast<std::size_t>(c * n + k)], a[static_cast<std::size_t>(pivot * n + k)]);
                std::swap(b[static_cast<std::size_t>(c)], b[static_cast<std::size_t>(pivot)]);
            }
            for (int r = c + 1; r < n; ++r) {
                const double f = a[static_cast<std::size_t>(r * n + c)] / a[static_cast<std::size_t>(c * n + c)];
                if (f == 0.0) continue;
                for (int k = c; k < n; ++k) a[static_cast<std::size_t>(r * n + k)] -= f * a[static_cast<std::size_t>(c * n + k)];
                b[static_cast<std::size_t>(r)] -= f * b[static_cast<std::size_t>(c)];
            }
        }
        for (int r = n - 1; r >= 0; --r) {
            double s = b[static_cast<std::size_t>(r)];
            for (int k = r + 1; k < n; ++k) s -= a[static_cast<std::size_t>(r * n + k)] * b[static_cast<std::size_t>(k)];
            b[static_cast<std::size_t>(r)] = s / a[static_cast<std::size_t>(r * n + r)];
        }
        return true;
    }

    int nb, N, C;
    int V = 2;
    int W = 0;
    std::vector<Cell> cells;
    // Optional per-cell pore volumes and temperatures.
    std::vector<double> poreVolume;
    std::vector<double> temperature;
    std::unique_ptr<DeadOilFluid> fluid;
    std::unique_ptr<NonlinearFormulation> formulation;
    std::vector<LevelRecord> levels;
    std::vector<LevelBackup> oldValues;
    SegmentData segments;
    std::vector<double> scale;
};

}  // namespace genwell_test
