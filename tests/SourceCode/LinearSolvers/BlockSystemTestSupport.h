#pragma once
// Hand-built Newton systems for the block linear-system tests.
//
// TestProblem lays out a few reservoir cells (E primary, u unknowns per
// cell, per-cell status: 3 or 2 active unknowns), a cell graph, standard
// and multisegment wells perforated out of cell order, the level records
// with the compact unknown numbering, and an AD residual whose derivative
// pattern is that of a reservoir model: a cell's secondary equations are
// local, and the derivatives with respect to a neighbour's (or a well's
// perforated cell's) unknowns cover only the neighbour's implicit unknowns
// and, for a fully implicit neighbour, its secondary unknowns.  The dense
// Jacobian and right-hand side in the compact numbering are kept, so the
// Newton update can be checked against a dense solve.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Formulations/ConnectionGraph.h"
#include "Formulations/LevelRecord.h"
#include "Input/SimulatorData.h"
#include "LinearSolvers/BlockLinearSystem.h"
#include "LinearSolvers/BlockPtrMatrix.h"
#include "LinearSolvers/SysMatwrapper.h"
#include "LinearSolvers/WellHandlers.h"
#include "Wells/FacilityManager.h"
#include "Wells/Well.h"
#include "ovrix/AD.h"
#include "tests/SourceCode/Common/CommonTestSupport.h"

namespace trux_test {

// The cell graph of n cells whose couplings are the undirected `edges`.
inline void buildUndirected(ConnectionGraph& graph, int n, const std::vector<std::pair<int, int>>& edges)
{
    std::vector<std::pair<int, int>> pairs;
    for (auto [a, b] : edges) {
        pairs.push_back({a, b});
        pairs.push_back({b, a});
    }
    std::sort(pairs.begin(), pairs.end());
    graph.build(n, pairs);
}

// A scalar (1 x 1 blocks) pointer matrix over the pattern of `edges` (each
// coupling once, either way round) plus the diagonal; entry (i, j) is
// value(i, j).  The preconditioner tests build their small systems on it.
struct ScalarMatrix {
    template <class Value>
    ScalarMatrix(int n, const std::vector<std::pair<int, int>>& edges, Value value)
        : sizes(static_cast<std::size_t>(n), 1), positions(static_cast<std::size_t>(n))
    {
        buildUndirected(graph, n, edges);
        for (int i = 0; i < n; ++i) positions[i] = i;
        A.buildPattern(map, graph, n, 1);
        A.setBlockSizes(sizes.data(), positions.data());
        values.resize(static_cast<std::size_t>(A.nnzBlocks));
        for (int i = 0; i < n; ++i)
            for (int e = A.rowStart[i]; e < A.rowStart[i + 1]; ++e) {
                values[e] = value(i, A.columns[e]);
                A.blocks[e] = &values[e];
            }
    }
    // The dense n x n matrix `dense` (by rows) over that pattern.
    ScalarMatrix(int n, const std::vector<std::pair<int, int>>& edges, const std::vector<double>& dense)
        : ScalarMatrix(n, edges, [&dense, n](int i, int j) { return dense[static_cast<std::size_t>(i * n + j)]; })
    {
    }
    ConnectionGraph graph;
    std::vector<int> sizes, positions, map;
    std::vector<double> values;
    BlockPtrMatrix A;
};

// A well with the fields the handlers read, set by hand.
class TestWell : public Well {
public:
    TestWell(const std::string& name, int model, int blocks, int connections, const std::vector<int>& cells)
        : Well(name, -1, model, blocks, connections, cells, std::vector<double>(cells.size(), 0.0),
               std::vector<double>(cells.size(), 1.0), {})
    {
    }
    const ovrix::ADscalar& bhp() const override { return bhp_; }
    ovrix::ADscalar& bhpVariable() override { return bhp_; }
    VariableUpdate updateVariables(const double*) override { return VariableUpdate::Unchanged; }
    void computeEquations(ADvariableVector&, double*, double, const double*) override {}
    double perforationDrawdown(int) const override { return 0.0; }

private:
    ovrix::ADscalar bhp_;
};

// Solves A x = b (n x n, row-major) by Gaussian elimination with partial
// pivoting.
inline std::vector<double> denseSolve(std::vector<double> A, std::vector<double> b)
{
    const int n = static_cast<int>(b.size());
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(A[i * n + k]) > std::fabs(A[p * n + k])) p = i;
        if (p != k) {
            for (int j = 0; j < n; ++j) std::swap(A[k * n + j], A[p * n + j]);
            std::swap(b[k], b[p]);
        }
        for (int i = k + 1; i < n; ++i) {
            const double f = A[i * n + k] / A[k * n + k];
            if (f == 0.0) continue;
            for (int j = k; j < n; ++j) A[i * n + j] -= f * A[k * n + j];
            b[i] -= f * b[k];
        }
    }
    std::vector<double> x(n);
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int j = i + 1; j < n; ++j) s -= A[i * n + j] * x[j];
        x[i] = s / A[i * n + i];
    }
    return x;
}

enum TestStatus : int {
    kCellWithSecondary = 0,  // 3 active unknowns
    kCellPrimaryOnly = 1,    // 2 active unknowns
    kStdWellBlock = 2,       // 1 unknown
    kGenWellNode = 3,        // 3 unknowns
};

struct TestWellSpec {
    int model = 0;                       // 0 standard, 1 multisegment
    std::vector<int> cells;              // perforated cells, in deck order
    std::vector<int> nodes;              // multisegment: node of each perforation
    int nodeCount = 1;
    std::vector<std::pair<int, int>> connectionEnds;   // (node, connection)
    std::vector<std::pair<int, int>> cellConnections;  // (cell, connection)
    int connectionCount = 0;
};

class TestProblem {
public:
    static constexpr int E = 2;
    static constexpr int u = 3;

    // cellStatus: per cell kCellWithSecondary or kCellPrimaryOnly; edges:
    // undirected cell pairs; implicitCount: per cell 1 .. E.
    TestProblem(std::vector<int> cellStatus, const std::vector<std::pair<int, int>>& edges,
                std::vector<int> implicitCounts, const std::vector<TestWellSpec>& wellSpecs, unsigned seed = 7)
        : status(std::move(cellStatus)), implicitCount(std::move(implicitCounts)), rng(seed)
    {
        nb = static_cast<int>(status.size());
        buildUndirected(graph, nb, edges);
        buildWells(wellSpecs);
        buildLevels();
        buildJacobian();
    }

    // The block system of a GMRES solver code, initialised and with the
    // well handlers attached.
    std::unique_ptr<BlockLinearSystem> makeSystem(int code, double tolerance = 1e-12, int maxIterations = 200,
                                                  int restart = 50)
    {
        auto sys = std::make_unique<BlockLinearSystem>(code, nb, E, u, tolerance, maxIterations, restart,
                                                       SimulatorData::instance());
        sys->initialize(graph, implicitCount.data(), nullptr, facilityUnknowns, facilityEquations, levels.levels);
        sys->createMLSBHandlers(wells, levels);
        return sys;
    }

    // The exact Newton update (solution of J x = r) in the stride numbering.
    std::vector<double> exactUpdate() const
    {
        const std::vector<double> x = denseSolve(jacobian, rhs);
        std::vector<double> full(static_cast<std::size_t>(strideSize), 0.0);
        for (int g = 0; g < N; ++g) full[stride[g]] = x[g];
        return full;
    }

    // Largest difference over the active positions.
    double maxError(const std::vector<double>& solution, const std::vector<double>& exact) const
    {
        double err = 0.0;
        for (int g = 0; g < N; ++g) err = std::max(err, std::fabs(solution[stride[g]] - exact[stride[g]]));
        return err;
    }

    int nb = 0;
    int N = 0;            // compact unknowns
    int strideSize = 0;   // residual rows
    int facilityUnknowns = 0;
    int facilityEquations = 0;
    std::vector<int> status;
    std::vector<int> implicitCount;
    ConnectionGraph graph;
    std::vector<std::unique_ptr<TestWell>> wellStore;
    std::vector<Well*> wells;
    LevelRecordSet levels;
    std::vector<int> stride;        // compact unknown -> stride position
    std::vector<double> jacobian;   // N x N row-major, compact
    std::vector<double> rhs;        // compact
    ovrix::ADvector_T residual;

private:
    void buildWells(const std::vector<TestWellSpec>& specs)
    {
        int next = nb * u;
        for (std::size_t w = 0; w < specs.size(); ++w) {
            const TestWellSpec& s = specs[w];
            const int blocks = s.model == 0 ? 1 : s.nodeCount;
            const int conns = s.model == 0 ? 0 : s.connectionCount;
            auto well = std::make_unique<TestWell>("W" + std::to_string(w), s.model, blocks, conns, s.cells);
            if (s.model == 0) {
                well->equationsPerBlock = 1;
                well->unknownsPerBlock = 1;
                well->perforationBlocks.assign(s.cells.size(), 0);
            } else {
                well->equationsPerBlock = E;
                well->unknownsPerBlock = u;
                well->unknownsPerConnection = 1;
                well->perforationBlocks = s.nodes;
                std::vector<std::pair<int, int>> nodePairs;
                std::set<std::pair<int, int>> linked;
                for (auto [node, c] : s.connectionEnds) {
                    well->connectionEndBlocks.push_back(node);
                    well->connectionEndConnections.push_back(c);
                }
                for (auto [a, ca] : s.connectionEnds)
                    for (auto [b, cb] : s.connectionEnds)
                        if (ca == cb && a != b) linked.insert({a, b});
                well->blockGraph = new ConnectionGraph();
                well->blockGraph->build(blocks, std::vector<std::pair<int, int>>(linked.begin(), linked.end()));
                well->connectionGraph = new ConnectionGraph();
                well->connectionGraph->build(conns, {});
                for (auto [cell, c] : s.cellConnections) {
                    well->couplingCells.push_back(cell);
                    well->couplingConnections.push_back(c);
                }
            }
            well->computeUnknownOffsets(next);
            facilityUnknowns += well->unknownCount;
            facilityEquations += well->equationCount;
            wells.push_back(well.get());
            wellStore.push_back(std::move(well));
        }
        strideSize = next;
    }

    void buildLevels()
    {
        int wellBlocks = 0;
        int connections = 0;
        for (Well* w : wells) {
            wellBlocks += w->blockCount;
            connections += w->connectionCount;
        }
        const std::int32_t table0[] = {0, 1, 2, 0, 1, -1, 0, -1, -1, 0, 1, 2};
        LevelLayout layout0;
        layout0.setIndicatorTable(static_cast<std::uint64_t>(nb + wellBlocks), 4, 3, table0);
        const std::int32_t table1[] = {0};
        LevelLayout layout1;
        layout1.setIndicatorTable(static_cast<std::uint64_t>(connections), 1, 1, table1);
        levels.levels.emplace_back(layout0);
        levels.levels.emplace_back(layout1);
        for (int i = 0; i < nb; ++i) levels.levels[0].status[i] = status[i];
        levels.ranges.push_back({0, 0, static_cast<std::uint64_t>(nb)});
        int b = nb;
        int a = 0;
        for (Well* w : wells) {
            for (int k = 0; k < w->blockCount; ++k)
                levels.levels[0].status[b + k] = w->facilityModel == 0 ? kStdWellBlock : kGenWellNode;
            for (int k = 0; k < w->connectionCount; ++k) levels.levels[1].status[a + k] = 0;
            w->firstBlock = b;
            w->firstConnection = a;
            levels.ranges.push_back({0, static_cast<std::uint64_t>(b), static_cast<std::uint64_t>(b + w->blockCount)});
            levels.ranges.push_back(
                {1, static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(a + w->connectionCount)});
            b += w->blockCount;
            a += w->connectionCount;
        }
        levels.compactRanges();
        N = static_cast<int>(levels.numberUnknowns());
        stride.assign(static_cast<std::size_t>(N), -1);
        for (int i = 0; i < nb; ++i)
            for (int k = 0; k < nVars(0, i); ++k) stride[first(0, i) + k] = i * u + k;
        for (Well* w : wells) {
            for (int blk = 0; blk < w->blockCount; ++blk)
                for (int k = 0; k < w->unknownsPerBlock; ++k)
                    stride[first(0, w->firstBlock + blk) + k] = w->firstUnknown + blk * w->unknownsPerBlock + k;
            for (int c = 0; c < w->connectionCount; ++c)
                stride[first(1, w->firstConnection + c)] =
                    w->firstUnknown + w->blockCount * w->unknownsPerBlock + c * w->unknownsPerConnection;
        }
    }

    int first(int level, int block) const { return static_cast<int>(levels.levels[level].offset[block]); }
    int nVars(int level, int block) const
    {
        const LevelRecord& r = levels.levels[level];
        return static_cast<int>(r.layout.unknownsPerStatus[r.status[block]]);
    }

    // Unknowns of cell n that a coupling may reach.
    std::vector<int> reachableCellUnknowns(int n) const
    {
        std::vector<int> cols;
        for (int k = 0; k < implicitCount[n]; ++k) cols.push_back(first(0, n) + k);
        if (implicitCount[n] == E)
            for (int k = E; k < nVars(0, n); ++k) cols.push_back(first(0, n) + k);
        return cols;
    }
    std::vector<int> blockUnknowns(int level, int block) const
    {
        std::vector<int> cols;
        for (int k = 0; k < nVars(level, block); ++k) cols.push_back(first(level, block) + k);
        return cols;
    }

    void fillRow(int row, const std::vector<int>& cols)
    {
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        for (int c : cols) jacobian[static_cast<std::size_t>(row) * N + c] = value(rng);
        jacobian[static_cast<std::size_t>(row) * N + row] += 8.0;
    }

    void buildJacobian()
    {
        jacobian.assign(static_cast<std::size_t>(N) * N, 0.0);
        rhs.assign(static_cast<std::size_t>(N), 0.0);
        auto add = [](std::vector<int>& to, const std::vector<int>& from) { to.insert(to.end(), from.begin(), from.end()); };
        // Cells.
        for (int i = 0; i < nb; ++i) {
            std::vector<int> cols = blockUnknowns(0, i);
            const std::vector<int> own = cols;
            for (int j = graph.rowStart[i]; j < graph.rowStart[i + 1]; ++j)
                add(cols, reachableCellUnknowns(graph.neighbours[j]));
            for (Well* w : wells)
                for (int p = 0; p < w->perforationCount; ++p)
                    if (w->perforationCells[p] == i) add(cols, blockUnknowns(0, w->firstBlock + w->perforationBlocks[p]));
            for (int r = 0; r < nVars(0, i); ++r) fillRow(first(0, i) + r, r < E ? cols : own);
        }
        // Wells.
        for (Well* w : wells) {
            for (int blk = 0; blk < w->blockCount; ++blk) {
                std::vector<int> cols = blockUnknowns(0, w->firstBlock + blk);
                const std::vector<int> own = cols;
                if (w->blockGraph)
                    for (int j = w->blockGraph->rowStart[blk]; j < w->blockGraph->rowStart[blk + 1]; ++j)
                        add(cols, blockUnknowns(0, w->firstBlock + w->blockGraph->neighbours[j]));
                for (std::size_t e = 0; e < w->connectionEndBlocks.size(); ++e)
                    if (w->connectionEndBlocks[e] == blk)
                        add(cols, blockUnknowns(1, w->firstConnection + w->connectionEndConnections[e]));
                for (int p = 0; p < w->perforationCount; ++p)
                    if (w->perforationBlocks[p] == blk) add(cols, reachableCellUnknowns(w->perforationCells[p]));
                for (int r = 0; r < nVars(0, w->firstBlock + blk); ++r)
                    fillRow(first(0, w->firstBlock + blk) + r, r < w->equationsPerBlock ? cols : own);
            }
            for (int c = 0; c < w->connectionCount; ++c) {
                std::vector<int> cols = blockUnknowns(1, w->firstConnection + c);
                for (std::size_t e = 0; e < w->connectionEndBlocks.size(); ++e)
                    if (w->connectionEndConnections[e] == c)
                        add(cols, blockUnknowns(0, w->firstBlock + w->connectionEndBlocks[e]));
                for (std::size_t e = 0; e < w->couplingCells.size(); ++e)
                    if (w->couplingConnections[e] == c) add(cols, reachableCellUnknowns(w->couplingCells[e]));
                fillRow(first(1, w->firstConnection + c), cols);
            }
        }
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        for (double& r : rhs) r = value(rng);
        writeResidual();
    }

public:
    // The AD residual of the current jacobian and rhs.
    void writeResidual()
    {
        residual.clear();
        residual.resize(static_cast<std::size_t>(strideSize));
        for (int g = 0; g < N; ++g) {
            ovrix::ADscalar& row = residual[static_cast<std::size_t>(stride[g])];
            row.value = rhs[g];
            row.derivatives.clear();
            const double* jr = jacobian.data() + static_cast<std::size_t>(g) * N;
            for (int b = 0; b * 4 < N; ++b) {
                double v[4] = {0.0, 0.0, 0.0, 0.0};
                bool any = false;
                for (int s = 0; s < 4 && b * 4 + s < N; ++s) {
                    v[s] = jr[b * 4 + s];
                    any = any || v[s] != 0.0;
                }
                if (!any) continue;
                ovrix::ADentry e;
                e.block = static_cast<std::uint64_t>(b);
                for (int s = 0; s < 4; ++s) e.v[s] = v[s];
                row.derivatives.push_back(e);
            }
        }
    }

private:
    std::mt19937 rng;
};

// The reduced operator of a factorized and reduced system, dense row-major
// (its columns from the block product).
inline std::vector<double> denseReducedOperator(SysMatwrapper_System& A)
{
    const int n = A.nRows;
    std::vector<double> M(static_cast<std::size_t>(n) * n);
    MV_Vector_double e(n), column(n);
    for (int c = 0; c < n; ++c) {
        for (int k = 0; k < n; ++k) e.data[k] = k == c ? 1.0 : 0.0;
        A.ax(e, column);
        for (int r = 0; r < n; ++r) M[static_cast<std::size_t>(r) * n + c] = column.data[r];
    }
    return M;
}

// The Newton update of `sys` after factorize, by a dense solve of the
// reduced system that GMRES would see, followed by the block system's own
// back substitution.
inline std::vector<double> reducedDenseUpdate(BlockLinearSystem& sys, ovrix::ADvector_T& residual)
{
    EXPECT_EQ(sys.factorize(1, residual, nullptr), 1);
    SysMatwrapper_System& A = *sys.systemMatrix;
    EXPECT_EQ(A.reduceImplicitLevel(), 1);
    const int n = A.nRows;
    MV_Vector_double b(n);
    A.assembleImplicitRHS(b.data);
    const std::vector<double> M = denseReducedOperator(A);
    const std::vector<double> y = denseSolve(M, std::vector<double>(b.data, b.data + n));
    A.distributeImplicitSolution(y.data());
    A.updateExpVars();
    A.updateRHS();
    return sys.solution;
}

// The five-cell problem of the block and CSR system tests: cell statuses,
// cell pairs, and fully and adaptive implicit counts.
inline const std::vector<int> kFiveCellStatuses = {kCellWithSecondary, kCellPrimaryOnly, kCellWithSecondary,
                                                   kCellWithSecondary, kCellPrimaryOnly};
inline const std::vector<std::pair<int, int>> kFiveCellEdges = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {0, 3}};
inline const std::vector<int> kFiveCellFim = {2, 2, 2, 2, 2};
inline const std::vector<int> kFiveCellAim = {2, 1, 2, 1, 2};

// Standard wells perforated out of cell order (one twice in the same cell,
// one sharing a cell with another) and a multisegment well of two nodes and
// one connection.
inline std::vector<TestWellSpec> mixedWells()
{
    TestWellSpec a;
    a.cells = {4, 1, 3, 1};
    TestWellSpec b;
    b.cells = {3, 0};
    TestWellSpec c;
    c.model = 1;
    c.cells = {2, 0};
    c.nodes = {1, 0};
    c.nodeCount = 2;
    c.connectionCount = 1;
    c.connectionEnds = {{0, 0}, {1, 0}};
    c.cellConnections = {{2, 0}, {0, 0}};
    return {a, b, c};
}

// Captures standard output while alive.
class CoutCapture {
public:
    CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

// A fresh temporary working directory for the test's files.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "trux_linear_XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~ScratchDirectory()
    {
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path old_;
};

inline std::string readBinaryFile(const std::string& name)
{
    return readFile(name);
}

// The facility manager of a test problem's well list.
class TestFacilityManager : public FacilityManager {
public:
    explicit TestFacilityManager(std::vector<Well*>* wells) : FacilityManager(wells) {}
    FacilityTestResult checkFacilitiesConverged() override { return kFacilitiesConverged; }
};

}  // namespace trux_test
