// The dumps of a replayed step: the compressed rows of a residual with an
// empty row and columns beyond the row count, the Jacobian, control and
// accumulation files of the water flood read back against the replayed
// residual.

#include <fstream>
#include <sstream>

#include "AdjointTestSupport.h"
#include "Common/Logger.h"
#include "Optimization/Gradient/JacobianDump.h"

namespace {

using adjoint_test::AdjointGradient;
using adjoint_test::waterFloodCases;

// A residual entry with the given derivatives (unknown, value), ascending.
ovrix::ADscalar entry(double value, const std::vector<std::pair<std::uint64_t, double>>& derivatives)
{
    ovrix::ADscalar x(value);
    x.derivatives.reserveKeep(derivatives.size());
    for (const auto& [unknown, d] : derivatives) {
        double slots[4] = {0.0, 0.0, 0.0, 0.0};
        slots[unknown % 4] = d;
        if (!x.derivatives.empty() && x.derivatives.back().block == unknown / 4) {
            x.derivatives.back().v[unknown % 4] = d;
            continue;
        }
        ovrix::adPushDerivativeBlock(x.derivatives, unknown / 4, slots);
    }
    return x;
}

TEST(ExtractCSR, KeepsEveryColumnOfTheSystemAndLeavesOutTheControls)
{
    // Four residual entries, the second without derivatives; 8 system
    // unknowns, unknown 9 a control's.
    ovrix::ADvector_T residual(4);
    residual[0] = entry(1.0, {{0, 2.0}, {1, -1.0}, {5, 0.5}, {9, 7.0}});
    residual[2] = entry(1.0, {{2, 3.0}, {3, 0.0}, {6, 4.0}});
    residual[3] = entry(1.0, {{7, -2.0}});
    std::vector<int> rowEnds = {99}, columns = {99};
    std::vector<double> values = {99.0};
    extractCSRFromResidual(residual, 8, rowEnds, columns, values);
    // Three rows; columns 5, 6 and 7 lie beyond the row count and stay.
    EXPECT_EQ(rowEnds, (std::vector<int>{3, 5, 6}));
    EXPECT_EQ(columns, (std::vector<int>{0, 1, 5, 2, 6, 7}));
    EXPECT_EQ(values, (std::vector<double>{2.0, -1.0, 0.5, 3.0, 4.0, -2.0}));
}

// The J file read back into dense rows.
struct JacobianFile {
    int nnz = 0, rows = 0;
    std::vector<int> columns, rowEnds;
    std::vector<double> values;
};

JacobianFile readJacobian(const std::string& name)
{
    JacobianFile j;
    std::ifstream in(name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    in.read(reinterpret_cast<char*>(&j.nnz), 4);
    in.read(reinterpret_cast<char*>(&j.rows), 4);
    j.columns.resize(static_cast<std::size_t>(j.nnz));
    j.rowEnds.resize(static_cast<std::size_t>(j.rows));
    j.values.resize(static_cast<std::size_t>(j.nnz));
    in.read(reinterpret_cast<char*>(j.columns.data()), 4 * j.nnz);
    in.read(reinterpret_cast<char*>(j.rowEnds.data()), 4 * j.rows);
    in.read(reinterpret_cast<char*>(j.values.data()), 8 * j.nnz);
    EXPECT_TRUE(in.good()) << name;
    in.peek();
    EXPECT_TRUE(in.eof()) << name << ": bytes after the values";
    return j;
}

class Dumps : public AdjointGradient {};

// A replayed step of the water flood; one residual entry is made empty, so
// that the rows close up and the last unknowns have no row of their own.
TEST_F(Dumps, TheFilesOfAReplayedStepGiveItsDerivativesBack)
{
    start(waterFloodCases().front().deck, waterFloodCases().front().optimization + "OPTCHCK\n  0 0 1e-7 /\n/\n");
    evaluator->adjointContext->setupTransposedSolver();
    const int step = 2;
    loadEquationsForTimestep(*problem, step);
    evaluator->adjointContext->eliminateWellsFromJacobian();
    auto& model = dynamic_cast<ReservoirWellsControlSEQ_block&>(derivativeModel(*controller));
    ovrix::ADvector_T& residual = model.newtonSolver().residual;
    residual[7].clearDerivatives();
    testing::internal::CaptureStdout();
    problem->outputJacobian(step);
    const std::size_t nb = static_cast<std::size_t>(GlobalCounts::nb);
    const std::size_t nc = static_cast<std::size_t>(GlobalCounts::nc);
    const std::size_t nv = static_cast<std::size_t>(GlobalCounts::unknownsPerCell);
    std::vector<int> columns(nb * nc * nv), rows(nb * nc * nv);
    std::vector<double> values(nb * nc * nv);
    problem->printAccumulation(step + 1, columns, rows, values);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Extracting Jacobian\nOutputting Jacobian\nPrinting Accumulation\nExiting accumulation\n");

    const std::int64_t unknowns = globalUnknownCount(*controller);
    int firstControl = std::numeric_limits<int>::max();
    for (const ControlParameter& c : problem->controls)
        if (c.actsAtStep) firstControl = std::min(firstControl, c.adIndex);
    ASSERT_LE(unknowns, firstControl);

    // J: the non-empty rows in order, every derivative by a system unknown.
    const JacobianFile j = readJacobian("J_step_" + std::to_string(step) + ".dat");
    EXPECT_FALSE(trux_test::fileExists("J_step_" + std::to_string(step + 1) + ".dat"));
    std::size_t r = 0;
    int largestColumn = -1;
    for (std::size_t e = 0; e < residual.size(); ++e) {
        if (residual[e].derivatives.empty()) continue;
        ASSERT_LT(r, static_cast<std::size_t>(j.rows));
        const int begin = r == 0 ? 0 : j.rowEnds[r - 1];
        std::vector<double> dense(static_cast<std::size_t>(unknowns), 0.0);
        for (int k = begin; k < j.rowEnds[r]; ++k) {
            ASSERT_LT(j.columns[static_cast<std::size_t>(k)], unknowns);
            dense[static_cast<std::size_t>(j.columns[static_cast<std::size_t>(k)])] = j.values[static_cast<std::size_t>(k)];
            largestColumn = std::max(largestColumn, j.columns[static_cast<std::size_t>(k)]);
        }
        for (std::int64_t g = 0; g < unknowns; ++g)
            EXPECT_EQ(dense[static_cast<std::size_t>(g)], residual[e].derivative(static_cast<std::uint64_t>(g)))
                << "entry " << e << " unknown " << g;
        ++r;
    }
    EXPECT_EQ(r, static_cast<std::size_t>(j.rows));
    EXPECT_EQ(j.rowEnds.back(), j.nnz);
    // The last unknown lies beyond the last row and keeps its column.
    EXPECT_EQ(j.rows + 1, static_cast<int>(residual.size()));
    EXPECT_GE(largestColumn, j.rows);

    // U: one line per non-zero derivative by a tracked control.
    std::ifstream u("U_step_" + std::to_string(step) + ".dat");
    std::size_t lines = 0;
    for (const ControlParameter& c : problem->controls) {
        if (!c.actsAtStep) continue;
        for (int b : c.cells)
            for (std::size_t l = 0; l < static_cast<std::size_t>(blockUnknownCount(model.levels.levels[0], static_cast<std::size_t>(b))); ++l) {
                const double d = residual[static_cast<std::size_t>(b) * nv + l].derivative(static_cast<std::uint64_t>(c.adIndex));
                if (d == 0.0) continue;
                long row = -1;
                int first = -2, second = -2;
                double value = 0.0;
                ASSERT_TRUE(u >> row >> first >> second >> value) << c.key;
                EXPECT_EQ(row, static_cast<long>(static_cast<std::size_t>(b) * nv + l));
                EXPECT_EQ(first, c.cells.front());
                EXPECT_EQ(second, c.cells.size() > 1 ? c.cells[1] : -1) << c.key;
                EXPECT_NEAR(value, d, 1e-5 * std::fabs(d)) << c.key;
                ++lines;
            }
    }
    EXPECT_GT(lines, 0u);
    std::string rest;
    EXPECT_FALSE(u >> rest) << "more lines than derivatives";

    // A: every cell's component amounts by its own unknowns.
    std::ifstream a("A_step_" + std::to_string(step + 1) + ".dat", std::ios::binary);
    int n = 0;
    a.read(reinterpret_cast<char*>(&n), 4);
    ASSERT_EQ(static_cast<std::size_t>(n), nb * nc * nv);  // every cell has nv unknowns in the dead-oil model
    std::vector<int> aColumns(static_cast<std::size_t>(n)), aRows(static_cast<std::size_t>(n));
    std::vector<double> aValues(static_cast<std::size_t>(n));
    a.read(reinterpret_cast<char*>(aColumns.data()), 4 * n);
    a.read(reinterpret_cast<char*>(aRows.data()), 4 * n);
    a.read(reinterpret_cast<char*>(aValues.data()), 8 * n);
    ASSERT_TRUE(a.good());
    const LevelRecord& cells = model.levels.levels[0];
    std::size_t k = 0;
    for (std::size_t c = 0; c < nb; ++c)
        for (std::size_t m = 0; m < nc; ++m)
            for (std::size_t l = 0; l < nv; ++l, ++k) {
                EXPECT_EQ(aRows[k], static_cast<int>(c * nv + m));
                EXPECT_EQ(aColumns[k], static_cast<int>(cells.offset[c] + l));
                EXPECT_EQ(aValues[k], cells.variables[c * cells.width() + CellPropertyLayout::COMP_MOLES + m].derivative(
                                          cells.offset[c] + l));
            }
}

} // namespace
