// The block Jacobian container: the three-cell example (pairs, cell lists,
// primary CSR pattern and report, identity-block product), one block per
// distinct cell pair whatever extra pairs are given, products in both modes
// on random graphs against a dense matrix built independently, and the CSR
// and block-CSR copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SchurSolvers/Allocator.h"
#include "SchurSolvers/Jacobian.h"
#include "tests/SchurSolvers/SchurTestSupport.h"

namespace {

using schur::CSRMatrixFormat;
using schur::Jacobian;
using CellPair = std::pair<int, int>;  // (row cell, column cell)

using trux_test::cellLevels;

// A Jacobian with its block storage, attached the way the Schur solver does.
struct Container {
    // graphRows holds one start per cell plus the final end, so its size less one is the number of
    // cells. The extra pairs are handed over as two parallel arrays, columns before rows.
    Container(int a, std::vector<LevelRecord> cellLevels, const std::vector<int>& graphRows,
              const std::vector<int>& graphColumns, const std::vector<CellPair>& extra)
        : levels(std::move(cellLevels)), J(a, levels, static_cast<int>(graphRows.size()) - 1, graphRows.data(),
                                            graphColumns.data(), columnsOf(extra), rowsOf(extra))
    {
        J.rows = J.columns = J.nCells * a;
        J.countActiveVariables();
        // The first region has a doubles per active unknown, the second a * a per off-diagonal
        // block. With a = 2, active counts 3, 2, 5 and 4 connections that is 10 * 2 + 4 * 4 = 36.
        // The active unknowns must be counted before this, or the first region gets the wrong
        // size.
        storage.assign(static_cast<std::size_t>(J.nActiveVariables) * a +
                           static_cast<std::size_t>(J.nConnectionsU + J.nConnectionsL) * a * a,
                       0.0);
        // A raw pointer into the vector's buffer: resizing storage afterwards would leave it
        // dangling.
        J.blockValues = storage.data();
    }
    static std::vector<int> columnsOf(const std::vector<CellPair>& pairs)
    {
        std::vector<int> c;
        for (const CellPair& p : pairs) c.push_back(p.second);
        return c;
    }
    static std::vector<int> rowsOf(const std::vector<CellPair>& pairs)
    {
        std::vector<int> r;
        for (const CellPair& p : pairs) r.push_back(p.first);
        return r;
    }
    // Every block (r, s) of pair (i, j) := value(i, j, r, s).
    template <class Value>
    void fill(Value value)
    {
        // Blocks are column-major, entry (r, s) at r + s * a. Connection k takes two ints in its
        // pair array, the row cell at 2 * k and the column cell at 2 * k + 1.
        const int a = J.blockSize;
        auto put = [&](double* block, int i, int j) {
            for (int s = 0; s < a; ++s)
                for (int r = 0; r < a; ++r) block[r + s * a] = value(i, j, r, s);
        };
        for (int m = 0; m < J.nCells; ++m) put(J.diagonalBlock(m), m, m);
        for (int k = 0; k < J.nConnectionsU; ++k) put(J.upperBlock(k), J.pConnectionsU[2 * k], J.pConnectionsU[2 * k + 1]);
        for (int k = 0; k < J.nConnectionsL; ++k) put(J.lowerBlock(k), J.pConnectionsL[2 * k], J.pConnectionsL[2 * k + 1]);
    }

    // Must stay declared before J: members are built in declaration order, and J's constructor
    // reads this levels, not the parameter that was moved from.
    std::vector<LevelRecord> levels;
    Jacobian J;
    std::vector<double> storage;
};

// Runs body once and returns what it printed, either to be checked or just to keep it out of the
// test log. Calls must not nest, since gtest allows one stdout capture at a time.
std::string quietly(auto body)
{
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

// Neighbours of cell i are kLineColumns[kLineRows[i]] up to, not including,
// kLineColumns[kLineRows[i + 1]]: cell 1 has entries 1 and 2, the cells 0 and 2. A cell does not
// list itself.
const std::vector<int> kLineRows = {0, 1, 3, 4};
const std::vector<int> kLineColumns = {1, 0, 2, 1};

TEST(Jacobian, ThreeCellsInALine)
{
    Container c(2, cellLevels({0, 0, 0}, {2}), kLineRows, kLineColumns, {});
    const Jacobian& J = c.J;
    EXPECT_EQ(std::vector<int>(J.pConnectionsU, J.pConnectionsU + 2 * J.nConnectionsU), (std::vector<int>{0, 1, 1, 2}));
    EXPECT_EQ(std::vector<int>(J.pConnectionsL, J.pConnectionsL + 2 * J.nConnectionsL), (std::vector<int>{1, 0, 2, 1}));
    EXPECT_EQ(J.cellColumns, (std::vector<std::vector<int>>{{0, 1}, {0, 1, 2}, {1, 2}}));
    // Runs parallel to cellColumns: -1 stands for the diagonal block, another number is an index
    // into the lower blocks when the column cell is smaller than the row cell, and into the upper
    // ones when it is larger. Cell 1 thus has lower block 0, its diagonal and upper block 1.
    EXPECT_EQ(J.cellBlocks, (std::vector<std::vector<int>>{{-1, 0}, {0, -1, 1}, {1, -1}}));
    EXPECT_EQ(J.nActiveVariables, 6);

    CSRMatrixFormat M;
    EXPECT_EQ(quietly([&] { c.J.createPrimaryCSR(M); }),
              "number of all  block matrices = 7\n"
              "number of rows of CSR         = 6\n"
              "nonzeros                      = 28\n");
    // Each row of a cell has 2 entries per block: the two rows of cell 0 have 2 * 2 = 4 each,
    // those of cell 1 have 3 * 2 = 6, those of cell 2 again 4, in total 28 = 7 blocks * 4.
    EXPECT_EQ(std::vector<int>(M.rowPointers, M.rowPointers + 7), (std::vector<int>{0, 4, 8, 14, 20, 24, 28}));
    EXPECT_EQ(std::vector<int>(M.columnIndices + 8, M.columnIndices + 14), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(M.name, "J_pp CSR");
    // M only borrows its arrays from the container, so it must not be used once J has been cleared
    // or destroyed.
    EXPECT_FALSE(M.ownsStructure || M.ownsValues);
    EXPECT_EQ(M.memoryUsage(), 0.0);
    // Creating the CSR only lays out the pattern; the values stay zero until extractPrimaryToCSR
    // copies them.
    EXPECT_TRUE(std::all_of(M.values, M.values + 28, [](double v) { return v == 0.0; }));

    // The container's arrays live in its Allocator class until it goes.
    const schur::AllocatorClass& record = schur::Allocator::instance().classWithID_(J.classID);
    EXPECT_EQ(record.name, "Jacobian");
    EXPECT_EQ(record.intNames, (std::vector<std::string>{"pConnectionsU", "pConnectionsL",
                                                         "pNumberOfActiveVariablesPerCell", "App.pRows", "App.pCols"}));
    EXPECT_EQ(record.doubleNames, (std::vector<std::string>{"App.pData"}));

    // Identity blocks: each row sums its block count; both modes alike.
    c.fill([](int, int, int r, int s) { return r == s ? 1.0 : 0.0; });
    const std::vector<double> ones(6, 1.0);
    for (int mode : {schur::kApplyAsStored, schur::kApplyTransposed}) {
        // Started at -1 so that a product which adds to y instead of overwriting it would fail.
        // The sums are small integers and can be compared exactly.
        std::vector<double> y(6, -1.0);
        c.J.setMatrixMode(mode);
        c.J.multiply(ones.data(), y.data());
        EXPECT_EQ(y, (std::vector<double>{2, 2, 3, 3, 2, 2})) << "mode " << mode;
    }
    EXPECT_EQ(c.J.memoryUsage(), 0.0);
    EXPECT_EQ(quietly([&] { c.J.printMemory(); }), "");
}

TEST(Jacobian, OneBlockPerDistinctCellPair)
{
    const struct {
        // An extra pair adds its own block but not the mirrored one: (0, 2) gives 7 + 1 = 8 blocks
        // and leaves the list of cell 2 at {1, 2}. The last case brings two new pairs, (2, 0) and
        // (0, 2), hence 9.
        std::vector<CellPair> extra;  // (row cell, column cell)
        int blocks;
        std::vector<std::vector<int>> cellColumns;
    } cases[] = {
        {{}, 7, {{0, 1}, {0, 1, 2}, {1, 2}}},
        {{{0, 2}}, 8, {{0, 1, 2}, {0, 1, 2}, {1, 2}}},
        {{{0, 2}, {0, 2}}, 8, {{0, 1, 2}, {0, 1, 2}, {1, 2}}},             // repeated extra pair
        {{{1, 1}, {2, 2}}, 7, {{0, 1}, {0, 1, 2}, {1, 2}}},                // a cell with itself
        {{{0, 1}, {2, 1}}, 7, {{0, 1}, {0, 1, 2}, {1, 2}}},                // pairs of the graph
        {{{2, 0}, {0, 2}, {2, 0}, {0, 0}}, 9, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}},
    };
    for (const auto& t : cases) {
        Container c(2, cellLevels({0, 0, 0}, {2}), kLineRows, kLineColumns, t.extra);
        EXPECT_EQ(c.J.nCells + c.J.nConnectionsU + c.J.nConnectionsL, t.blocks);
        EXPECT_EQ(c.J.cellColumns, t.cellColumns);
        CSRMatrixFormat M;
        const std::string report = quietly([&] { c.J.createPrimaryCSR(M); });
        EXPECT_EQ(report.substr(0, report.find('\n')), "number of all  block matrices = " + std::to_string(t.blocks));
    }
}

// Random symmetric graphs with extra pairs that repeat graph pairs, repeat
// each other or couple a cell with itself, and cells of different active
// counts (so the off-diagonal blocks start past a first region larger than
// the diagonal blocks).
TEST(Jacobian, ProductsAndCopiesMatchAnIndependentDenseMatrix)
{
    std::mt19937 rng(41);
    for (int trial = 0; trial < 24; ++trial) {
        const int nCells = 5 + trial % 9;
        // Blocks of 1 to 4 unknowns take the products compiled for their size,
        // 5 the general one.
        const int a = 1 + trial % 5;
        SCOPED_TRACE("trial " + std::to_string(trial) + ": " + std::to_string(nCells) + " cells, a = " + std::to_string(a));
        std::uniform_int_distribution<int> cell(0, nCells - 1);
        std::uniform_real_distribution<double> unit(0.0, 1.0);

        std::vector<std::vector<int>> neighbours(nCells);
        for (int i = 0; i < nCells; ++i)
            for (int j = i + 1; j < nCells; ++j)
                if (unit(rng) < 0.3) {
                    neighbours[i].push_back(j);
                    neighbours[j].push_back(i);
                }
        std::vector<int> graphRows = {0}, graphColumns;
        std::vector<CellPair> graphPairs;
        for (int i = 0; i < nCells; ++i) {
            // Neighbours come in no particular order, so the container cannot rely on ascending
            // graph columns.
            std::shuffle(neighbours[i].begin(), neighbours[i].end(), rng);
            for (int j : neighbours[i]) {
                graphColumns.push_back(j);
                graphPairs.emplace_back(i, j);
            }
            graphRows.push_back(static_cast<int>(graphColumns.size()));
        }
        std::vector<CellPair> extra;
        for (int e = 0; e < 12; ++e) {
            // Kinds 2 and 3 need something to repeat; while that list is empty they fall through
            // to a random pair, as kind 0 does.
            const int kind = static_cast<int>(rng() % 4);
            if (kind == 1) {
                const int i = cell(rng);
                extra.emplace_back(i, i);
            } else if (kind == 2 && !graphPairs.empty()) {
                extra.push_back(graphPairs[rng() % graphPairs.size()]);
            } else if (kind == 3 && !extra.empty()) {
                extra.push_back(extra[rng() % extra.size()]);
            } else {
                extra.emplace_back(cell(rng), cell(rng));
            }
        }
        std::vector<int> status(nCells);
        for (int& s : status) s = static_cast<int>(rng() % 3);

        Container c(a, cellLevels(status, {a, a + 1, a + 3}), graphRows, graphColumns, extra);
        Jacobian& J = c.J;
        // The four indices carry different factors, so swapped cells or a transposed block would
        // change the values and show in the products.
        const auto value = [](int i, int j, int r, int s) {
            return std::sin(1.0 + 7.1 * i + 3.3 * j + 1.7 * r + 0.9 * s) + (i == j && r == s ? 4.0 : 0.0);
        };
        c.fill(value);

        // The test's own set of coupled cell pairs and its dense matrix.
        std::set<CellPair> coupled(graphPairs.begin(), graphPairs.end());
        // A pair of a cell with itself is left out, because its block is the diagonal one and not
        // a connection.
        for (const CellPair& p : extra)
            if (p.first != p.second) coupled.insert(p);
        // The count catches a pair stored twice, which the set comparison below would hide.
        EXPECT_EQ(J.nConnectionsU + J.nConnectionsL, static_cast<int>(coupled.size()));
        std::set<CellPair> stored;
        for (int k = 0; k < J.nConnectionsU; ++k) stored.emplace(J.pConnectionsU[2 * k], J.pConnectionsU[2 * k + 1]);
        for (int k = 0; k < J.nConnectionsL; ++k) stored.emplace(J.pConnectionsL[2 * k], J.pConnectionsL[2 * k + 1]);
        EXPECT_EQ(stored, coupled);
        // Added only after the comparison, since stored holds connections alone, while the dense
        // matrix needs the diagonal blocks too.
        for (int m = 0; m < nCells; ++m) coupled.emplace(m, m);

        const int n = nCells * a;
        std::vector<double> dense(static_cast<std::size_t>(n) * n, 0.0);  // row-major
        // Entry (r, s) of pair (i, j) goes to row i * a + r, column j * a + s: with a = 2, pair
        // (1, 2) and (r, s) = (1, 0), that is row 3, column 4.
        for (const CellPair& p : coupled)
            for (int r = 0; r < a; ++r)
                for (int s = 0; s < a; ++s)
                    dense[static_cast<std::size_t>(p.first * a + r) * n + p.second * a + s] = value(p.first, p.second, r, s);
        std::vector<double> x(n);
        for (double& v : x) v = 2.0 * unit(rng) - 1.0;
        std::vector<double> Ax(n, 0.0), ATx(n, 0.0);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                Ax[i] += dense[static_cast<std::size_t>(i) * n + j] * x[j];
                ATx[j] += dense[static_cast<std::size_t>(i) * n + j] * x[i];
            }

        CSRMatrixFormat M;
        quietly([&] { J.createPrimaryCSR(M); });
        J.extractPrimaryToCSR(M);
        for (int mode : {schur::kApplyTransposed, schur::kApplyAsStored}) {
            const std::vector<double>& expected = mode == schur::kApplyTransposed ? ATx : Ax;
            std::vector<double> blockProduct(n), csrProduct(n);
            // The mode is a state that J and M keep separately, so both have to be set before
            // their products are compared.
            J.setMatrixMode(mode);
            M.setMatrixMode(mode);
            J.multiply(x.data(), blockProduct.data());
            M.multiply(x.data(), csrProduct.data());
            for (int i = 0; i < n; ++i) {
                EXPECT_NEAR(blockProduct[i], expected[i], 1e-13) << "mode " << mode << " row " << i;
                EXPECT_NEAR(csrProduct[i], blockProduct[i], 1e-13) << "mode " << mode << " row " << i;
            }
        }

        // Block CSR on the cell lists' pattern: every block in list order.
        const int blocks = nCells + J.nConnectionsU + J.nConnectionsL;
        // The marker -9 cannot be a real value, as those lie between -1 and 5.
        std::vector<double> blockValues(static_cast<std::size_t>(blocks) * a * a, -9.0);
        CSRMatrixFormat B;
        // Rows and nonzeros count cells and blocks here, not unknowns. B gets no row pointers or
        // columns of its own: the blocks follow one another in the order of cellColumns, each
        // column-major, and as plain copies they must match exactly.
        B.rows = B.columns = nCells;
        B.nonzeros = blocks;
        B.values = blockValues.data();
        J.extractPrimaryToBCSR(B);
        std::size_t at = 0;
        for (int i = 0; i < nCells; ++i)
            for (int j : J.cellColumns[i])
                for (int s = 0; s < a; ++s)
                    for (int r = 0; r < a; ++r) ASSERT_EQ(blockValues[at++], value(i, j, r, s));
        // A pattern of another size is reported and left alone.
        std::fill(blockValues.begin(), blockValues.end(), -9.0);
        // One block fewer than the container has. The size must be checked before the first write,
        // or some of the markers would be gone.
        B.nonzeros = blocks - 1;
        EXPECT_EQ(quietly([&] { J.extractPrimaryToBCSR(B); }), "Jacobian::extractPrimaryToBCSR found index!=A.nonzeros\n");
        EXPECT_TRUE(std::all_of(blockValues.begin(), blockValues.end(), [](double v) { return v == -9.0; }));
    }
}

TEST(Jacobian, ActiveVariablesClearAndDestruction)
{
    // Declared outside the scope so that the Allocator record can still be looked up once the
    // container is gone.
    std::uint64_t id = 0;
    {
        Container c(2, cellLevels({1, 0, 2}, {2, 3, 5}), kLineRows, kLineColumns, {});
        id = c.J.classID;
        EXPECT_EQ(std::vector<int>(c.J.pNumberOfActiveVariablesPerCell, c.J.pNumberOfActiveVariablesPerCell + 3),
                  (std::vector<int>{3, 2, 5}));
        EXPECT_EQ(c.J.nActiveVariables, 10);
        // The off-diagonal blocks start after 10 active unknowns * 2 = 20 doubles, although the
        // three diagonal blocks fill only 12. The two upper blocks come first, then the lower
        // ones, so lower block 1 is preceded by 3 blocks of 4 doubles.
        EXPECT_EQ(c.J.upperBlock(0), c.J.blockValues + 20);
        EXPECT_EQ(c.J.lowerBlock(1), c.J.blockValues + 20 + 3 * 4);

        // Clearing releases the int arrays and empties each cell's lists, but the outer lists keep
        // one entry per cell and the connection counts stay. Those counts therefore do not show
        // whether the arrays still exist.
        c.J.clear();
        EXPECT_TRUE(schur::Allocator::instance().classWithID_(id).intPointers.empty());
        EXPECT_EQ(c.J.cellColumns.size(), 3u);
        EXPECT_TRUE(c.J.cellColumns[1].empty() && c.J.cellBlocks[1].empty());
        EXPECT_EQ(c.J.nConnectionsU, 2);
        // Allocated again after clearing, for the destructor to free.
        CSRMatrixFormat M;
        quietly([&] { c.J.createPrimaryCSR(M); });
        EXPECT_FALSE(schur::Allocator::instance().classWithID_(id).intPointers.empty());
    }
    const schur::AllocatorClass& record = schur::Allocator::instance().classWithID_(id);
    EXPECT_TRUE(record.intPointers.empty() && record.doublePointers.empty());
}

}  // namespace
