// Two-stage CPR preconditioner: the Newton update through GMRES, the
// pressure matrix against one built by hand from the dense reduced
// operator, exactness with an exact pressure stage on a pressure-only
// system, the breakdown path and the refused configurations.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include <omp.h>

#include "Common/Statistics.h"
#include "LinearSolvers/BILUPre.h"
#include "LinearSolvers/BlockGMRESSolver.h"
#include "LinearSolvers/PressureMatrixPattern.h"
#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/SysJwrapper.h"
#include "LinearSolvers/TrueIMPESPre.h"
#include "CprTestSupport.h"

using namespace trux_test;

namespace {

constexpr int kGmresCpr0 = 5;
constexpr int kGmresCprs0 = 6;
constexpr int kGmresCpr1 = 8;
constexpr int kGmresCprs1 = 9;
constexpr int kGmresCprnf = 10;
constexpr int kGmresCprcnf = 11;

const std::vector<int> kStatuses = {kCellWithSecondary, kCellPrimaryOnly, kCellWithSecondary, kCellWithSecondary,
                                    kCellPrimaryOnly, kCellPrimaryOnly};
const std::vector<std::pair<int, int>> kEdges = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {0, 3}, {4, 5}, {1, 5}};

// Standard wells only: one perforating a cell twice and out of order, one
// sharing cells with it.
std::vector<TestWellSpec> standardWells()
{
    TestWellSpec a;
    a.cells = {4, 1, 3, 1};
    TestWellSpec b;
    b.cells = {3, 0, 5};
    return {a, b};
}

// Solves P x = b exactly (dense elimination of the last matrix set up).
class ExactPressureStage : public Preconditioner {
public:
    int setupFromA(CompRowMatrix& P) override
    {
        n_ = P.rows;
        dense_.assign(static_cast<std::size_t>(n_) * n_, 0.0);
        for (int r = 0; r < n_; ++r)
            for (int k = P.rowPointers.data[r]; k < P.rowPointers.data[r + 1]; ++k)
                dense_[static_cast<std::size_t>(r) * n_ + P.columnIndices.data[k]] += P.values.data[k];
        return 0;
    }
    void solve(const MV_Vector_double& in, MV_Vector_double& out) override
    {
        const std::vector<double> x = denseSolve(dense_, std::vector<double>(in.data, in.data + n_));
        if (!out.isReference) out.newsize(n_);
        std::copy(x.begin(), x.end(), out.data);
    }

private:
    int n_ = 0;
    std::vector<double> dense_;
};

// A first stage that writes nothing (as a multigrid stage after a failure).
class SilentStage : public Preconditioner {
public:
    void solve(const MV_Vector_double&, MV_Vector_double&) override {}
};

// Weight the multisegment test wells give their control rows.
constexpr double kGenWellControlWeight = 0.5;

struct Fixture {
    TestProblem problem;
    std::unique_ptr<BlockLinearSystem> system;

    Fixture(std::vector<int> implicitCounts, const std::vector<TestWellSpec>& wells, int code = kGmresCpr0,
            unsigned seed = 7)
        : problem(kStatuses, kEdges, std::move(implicitCounts), wells, seed)
    {
        system = problem.makeSystem(code);
        for (Well* w : problem.wells)
            if (w->facilityModel == kMultisegmentWellModel)
                w->mlsbHandler->setControlRowWeight({false, kGenWellControlWeight});
    }
    WellMatrixRecords* records() { return &system->wellRecords; }
    // Factorized and reduced: the operator the preconditioner sees.
    SysMatwrapper_System& reduced()
    {
        EXPECT_EQ(system->factorize(1, problem.residual, nullptr), 1);
        EXPECT_EQ(system->systemMatrix->reduceImplicitLevel(), 1);
        return *system->systemMatrix;
    }
    TrueIMPESPre makeCpr(bool eliminate, int firstStage = kCprFirstStageAMG1R5)
    {
        return TrueIMPESPre(problem.nb, TestProblem::E, problem.graph.rowStart.data(),
                            problem.graph.neighbours.data(), SimulatorData::instance(), firstStage, 0, eliminate);
    }
};

// The reduced derivative of cell `cell`'s pressure equation by unknown
// `column` of the reduced operator M (n x n).
double reducedColumn(const std::vector<double>& M, int n, const std::vector<int>& ro, const TestProblem& p,
                     const std::vector<std::vector<double>>& multipliers, int cell, int column)
{
    double b = M[static_cast<std::size_t>(ro[cell]) * n + column];
    for (int k = 1; k < p.implicitCount[cell]; ++k)
        b -= multipliers[cell][k] * M[static_cast<std::size_t>(ro[cell] + k) * n + column];
    return b;
}

// A multisegment well's record from M, its rows from `wr` on (node i's
// equations at wr + i e, the first connection's at wr + N e): its pressure
// unknowns are the nodes' first unknowns moving together, its equation the
// node rows plus the control row weighted kGenWellControlWeight.  Per
// perforation k (cell c_k, node n_k): B_k the reduced derivative of c_k's
// pressure equation by n_k's pressure, C_k the node rows' derivative by
// c_k's pressure; D the derivative of the well's equation by its pressure.
void addMultisegmentRecord(std::vector<double>& P, int rows, const std::vector<double>& M, int n,
                           const std::vector<int>& ro, const TestProblem& p, const Well& w, int wr,
                           const std::vector<std::vector<double>>& multipliers, int row, bool eliminate)
{
    auto at = [&](int r, int c) -> double& { return P[static_cast<std::size_t>(r) * rows + c]; };
    auto m = [&](int r, int c) { return M[static_cast<std::size_t>(r) * n + c]; };
    const int e = w.equationsPerBlock;
    const int N = w.blockCount;
    const int control = wr + N * e;
    std::vector<double> B, C;
    for (int k = 0; k < w.perforationCount; ++k) {
        const int cell = w.perforationCells[k];
        const int node = wr + w.perforationBlocks[k] * e;
        B.push_back(reducedColumn(M, n, ro, p, multipliers, cell, node));
        double c = 0.0;
        for (int r = 0; r < e; ++r) c += m(node + r, ro[cell]);
        C.push_back(c);
    }
    double D = kGenWellControlWeight * m(control, control);
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
            for (int r = 0; r < e; ++r) D += m(wr + i * e + r, wr + j * e);
    if (eliminate) {
        for (int i = 0; i < w.perforationCount; ++i)
            for (int k = 0; k < w.perforationCount; ++k)
                at(w.perforationCells[i], w.perforationCells[k]) += B[i] * C[k] / D;
        return;
    }
    const double omega = std::fabs(C[0]) < 1e-8 ? -1.0 : -B[0] / C[0];
    at(row, row) = D * omega;
    for (int k = 0; k < w.perforationCount; ++k) {
        at(w.perforationCells[k], row) -= B[k];
        at(row, w.perforationCells[k]) += C[k] * omega;
    }
}

// The true-IMPES pressure matrix built directly from the dense reduced
// operator M, dense row-major.
std::vector<double> handBuiltPressureMatrix(SysMatwrapper_System& A, const std::vector<double>& M,
                                            const TestProblem& p, const std::vector<Well*>& wells, bool eliminate)
{
    const auto& rr = *static_cast<SubRRBlk*>(A.partRR);
    const auto& ff = *static_cast<SysJwrapper*>(A.partFF);
    const int n = A.nRows;
    const int nb = p.nb;
    const std::vector<int>& ro = rr.rowOffsets;
    auto m = [&](int r, int c) { return M[static_cast<std::size_t>(r) * n + c]; };
    // Records: one per perforated well, in well order.
    std::vector<const Well*> records;
    for (const Well* w : wells)
        if (w->perforationCount > 0) records.push_back(w);
    const int R = static_cast<int>(records.size());
    const int rows = eliminate ? nb : nb + R;
    std::vector<double> P(static_cast<std::size_t>(rows) * rows, 0.0);
    auto at = [&](int r, int c) -> double& { return P[static_cast<std::size_t>(r) * rows + c]; };

    std::vector<std::vector<double>> multipliers(static_cast<std::size_t>(nb));
    for (int d = 0; d < nb; ++d) {
        const int v = p.implicitCount[d];
        // Column sums of the non-pressure columns: own block and the rows of
        // the neighbours.
        std::vector<double> S(static_cast<std::size_t>(v) * v, 0.0);
        for (int k = 0; k < v; ++k)
            for (int j = 1; j < v; ++j) {
                double s = m(ro[d] + k, ro[d] + j);
                for (int e = p.graph.rowStart[d]; e < p.graph.rowStart[d + 1]; ++e) {
                    const int r = p.graph.neighbours[e];
                    if (k < p.implicitCount[r]) s += m(ro[r] + k, ro[d] + j);
                }
                S[k * v + j] = s;
            }
        std::vector<double> mult(static_cast<std::size_t>(v), 0.0);
        if (v == 2) mult[1] = S[0 * v + 1] / S[1 * v + 1];
        multipliers[d] = mult;
        auto weighted = [&](int col) {
            double s = m(ro[d], col);
            for (int k = 1; k < v; ++k) s -= mult[k] * m(ro[d] + k, col);
            return s;
        };
        at(d, d) = -weighted(ro[d]);
        for (int e = p.graph.rowStart[d]; e < p.graph.rowStart[d + 1]; ++e) {
            const int c = p.graph.neighbours[e];
            at(d, c) = -weighted(ro[c]);
        }
    }
    for (int E = 0; E < R; ++E) {
        const Well& w = *records[E];
        const int wr = ro[nb] + ff.offsets[E];
        if (w.facilityModel == kMultisegmentWellModel) {
            addMultisegmentRecord(P, rows, M, n, ro, p, w, wr, multipliers, nb + E, eliminate);
            continue;
        }
        std::vector<int> cells(w.perforationCells.begin(), w.perforationCells.end());
        std::sort(cells.begin(), cells.end());
        cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
        auto reducedB = [&](int cell) { return reducedColumn(M, n, ro, p, multipliers, cell, wr); };
        const double D = m(wr, wr);
        if (eliminate) {
            for (int ci : cells)
                for (int ck : cells) at(ci, ck) += reducedB(ci) * m(wr, ro[ck]) / D;
            continue;
        }
        const int first = w.perforationCells[0];
        const double C0 = m(wr, ro[first]);
        const double omega = std::fabs(C0) < 1e-8 ? -1.0 : -reducedB(first) / C0;
        at(nb + E, nb + E) = D * omega;
        for (int c : cells) {
            at(c, nb + E) = -reducedB(c);
            at(nb + E, c) = m(wr, ro[c]) * omega;
        }
    }
    return P;
}

std::vector<double> densePressureMatrix(const CompRowMatrix& P)
{
    std::vector<double> dense(static_cast<std::size_t>(P.rows) * P.rows, 0.0);
    for (int r = 0; r < P.rows; ++r)
        for (int k = P.rowPointers.data[r]; k < P.rowPointers.data[r + 1]; ++k)
            dense[static_cast<std::size_t>(r) * P.rows + P.columnIndices.data[k]] += P.values.data[k];
    return dense;
}

void expectDiagonalFirstThenAscending(const CompRowMatrix& P)
{
    for (int r = 0; r < P.rows; ++r) {
        const int first = P.rowPointers.data[r];
        const int end = P.rowPointers.data[r + 1];
        ASSERT_LT(first, end) << "row " << r;
        EXPECT_EQ(P.columnIndices.data[first], r);
        for (int k = first + 2; k < end; ++k) EXPECT_LT(P.columnIndices.data[k - 1], P.columnIndices.data[k]);
    }
}

TEST(TrueIMPESPre, GmresWithCprGivesTheDenseNewtonUpdate)
{
    const int team = omp_get_max_threads();
    omp_set_num_threads(2);
    // The nested stage lays the cells out as one row of grid columns; the
    // graph's other couplings are its outside entries.
    GridData& grid = SimulatorData::instance().grid;
    grid.nx = grid.nb = static_cast<int>(kStatuses.size());
    grid.ny = grid.nz = 1;
    grid.resetCellIndex();
    for (int threads : {1, 3}) {
        setThreadCount(threads);
        for (int code : {kGmresCpr0, kGmresCprs0, kGmresCpr1, kGmresCprs1, kGmresCprnf, kGmresCprcnf}) {
            // Fully implicit: the exact Newton update.
            {
                TestProblem p(kStatuses, kEdges, {2, 2, 2, 2, 2, 2}, mixedWells());
                auto sys = p.makeSystem(code);
                ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
                int iterations = 0;
                ASSERT_EQ(sys->solve(iterations), 1) << "code " << code;
                EXPECT_GT(iterations, 0);
                EXPECT_LT(p.maxError(sys->solution, p.exactUpdate()), 1e-9) << "code " << code;
            }
            // Adaptive implicit: the update of the reduced system.
            {
                const std::vector<int> counts = {2, 1, 2, 1, 2, 1};
                TestProblem p(kStatuses, kEdges, counts, mixedWells());
                auto sys = p.makeSystem(code);
                ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
                int iterations = 0;
                ASSERT_EQ(sys->solve(iterations), 1) << "code " << code;
                TestProblem q(kStatuses, kEdges, counts, mixedWells());
                auto reference = q.makeSystem(4);
                const std::vector<double> expected = reducedDenseUpdate(*reference, q.residual);
                EXPECT_LT(p.maxError(sys->solution, expected), 1e-9) << "code " << code;
            }
        }
    }
    setThreadCount(1);
    omp_set_num_threads(team);
}

TEST(TrueIMPESPre, RepeatedNewtonIterationsReuseTheSetUp)
{
    // The same system solved three times, the later ones with the flags
    // cleared, gives the same update each time.
    TestProblem p(kStatuses, kEdges, {2, 1, 2, 2, 1, 2}, mixedWells());
    auto sys = p.makeSystem(kGmresCprs0);
    std::vector<double> first;
    for (int pass = 0; pass < 3; ++pass) {
        Statistics::instance().stepNewtonIterations = pass + 1;
        ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
        int iterations = 0;
        ASSERT_EQ(sys->solve(iterations), 1);
        if (pass == 0) first = sys->solution;
        else EXPECT_LT(p.maxError(sys->solution, first), 1e-9);
    }
    Statistics::instance().stepNewtonIterations = 0;
}

TEST(TrueIMPESPre, PressureMatrixMatchesTheHandBuiltOne)
{
    setThreadCount(2);
    for (bool eliminate : {false, true}) {
        for (const auto& counts : {std::vector<int>{2, 2, 2, 2, 2, 2}, std::vector<int>{2, 1, 2, 1, 2, 1}}) {
            for (const auto& wells : {standardWells(), mixedWells()}) {
                Fixture f(counts, wells);
                SysMatwrapper_System& A = f.reduced();
                const std::vector<double> M = denseReducedOperator(A);
                TrueIMPESPre cpr = f.makeCpr(eliminate);
                ASSERT_EQ(cpr.setup(A, f.records(), true, true), kCprSetupOk);
                const CompRowMatrix& P = cpr.pressureMatrix;
                const int R = static_cast<int>(f.records()->matrixRecords.size());
                EXPECT_EQ(cpr.nWellRecords, R);
                ASSERT_EQ(P.rows, eliminate ? f.problem.nb : f.problem.nb + R);
                expectDiagonalFirstThenAscending(P);
                const std::vector<double> expected = handBuiltPressureMatrix(A, M, f.problem, f.problem.wells, eliminate);
                const std::vector<double> actual = densePressureMatrix(P);
                for (std::size_t k = 0; k < expected.size(); ++k)
                    EXPECT_NEAR(actual[k], expected[k], 1e-12 * (1.0 + std::fabs(expected[k])))
                        << "entry " << k / P.rows << ", " << k % P.rows << (eliminate ? " eliminated" : "");
            }
        }
    }
    setThreadCount(1);
}

TEST(TrueIMPESPre, PressureExtractionOfATwoCellSystemByHand)
{
    // Two fully implicit cells (pressure, saturation), no wells.  Jacobian,
    // rows the equations, columns (p0, s0, p1, s1):
    //     [  4    1   -2   0.5 ]      cell 0, equation 0
    //     [  1    2   -1   1   ]      cell 0, equation 1
    //     [ -1    0.5  3   2   ]      cell 1, equation 0
    //     [ -0.5  1    1   4   ]      cell 1, equation 1
    // Cell 0: saturation column summed over both cells' rows (1.5, 3), so
    // m0 = 1.5 / 3 = 0.5; P(0,0) = -(4 - 0.5 * 1) = -3.5 and
    // P(0,1) = -(-2 - 0.5 * -1) = 1.5.  Cell 1: column sums (2.5, 5),
    // m1 = 0.5; P(1,1) = -(3 - 0.5 * 1) = -2.5 and
    // P(1,0) = -(-1 - 0.5 * -0.5) = 0.75.  Restriction of b = (1, 4, 3, 2):
    // -(1 - 0.5 * 4) = 1 and -(3 - 0.5 * 2) = -2.
    const double J[4][4] = {{4, 1, -2, 0.5}, {1, 2, -1, 1}, {-1, 0.5, 3, 2}, {-0.5, 1, 1, 4}};
    const double expectedP[2][2] = {{-3.5, 1.5}, {0.75, -2.5}};
    for (int threads : {1, 2}) {
        setThreadCount(threads);
        GridProblem p(2, 1, 1, 0.0, {});
        for (int r = 0; r < 4; ++r) {
            std::map<int, double>& row = p.rows[p.cellUnknown(r / 2, r % 2)];
            row.clear();
            for (int c = 0; c < 4; ++c) row[p.cellUnknown(c / 2, c % 2)] = J[r][c];
        }
        p.writeResidual();
        auto sys = p.makeSystem(kGmresCpr0, 1e-12, 50, 10);
        ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
        int iterations = 0;
        ASSERT_EQ(sys->solve(iterations), 1);
        auto* cpr = dynamic_cast<TrueIMPESPre*>(sys->solver->preconditioner.get());
        ASSERT_NE(cpr, nullptr);
        const CompRowMatrix& P = cpr->pressureMatrix;
        ASSERT_EQ(P.rows, 2);
        const std::vector<double> dense = densePressureMatrix(P);
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) EXPECT_DOUBLE_EQ(dense[r * 2 + c], expectedP[r][c]) << r << ", " << c;
        EXPECT_DOUBLE_EQ(cpr->multiplier(0, 1), 0.5);
        EXPECT_DOUBLE_EQ(cpr->multiplier(1, 1), 0.5);
        const auto& rr = *static_cast<SubRRBlk*>(sys->systemMatrix->partRR);
        std::vector<double> b(static_cast<std::size_t>(sys->systemMatrix->nRows), 0.0);
        const double cellRhs[4] = {1, 4, 3, 2};
        for (int r = 0; r < 4; ++r) b[rr.rowOffsets[r / 2] + r % 2] = cellRhs[r];
        MV_Vector_double in(b.data(), static_cast<int>(b.size())), out;
        cpr->solve(in, out);
        EXPECT_DOUBLE_EQ(cpr->pressureRhs.data[0], 1.0);
        EXPECT_DOUBLE_EQ(cpr->pressureRhs.data[1], -2.0);
        // And the update solves the hand-written system.
        EXPECT_LT(p.relativeResidual(sys->solution), 1e-10);
    }
    setThreadCount(1);
}

TEST(TrueIMPESPre, EliminatedWellsOfATwoCellSystemByHand)
{
    // The two cells of the test above and one well perforating cell 1, the
    // well's unknown its bottom-hole pressure pw.  Cell 1 flows into the well
    // (2 (p1 - pw) in equation 0, (p1 - pw) in equation 1); the saturation
    // columns are unchanged, so m0 = m1 = 0.5 as before.  Cell 1's weighted
    // equation: p0 -1 + 0.25 = -0.75, p1 5 - 0.5 * 2 = 4, pw -2 + 0.5 = -1.5
    // (B = -1.5), its row of P before the well (0.75, -4).
    //   held at its pressure, well row (0 0 0 0 1): D = 1, C = 0: the
    //     well adds nothing to P, cell 1 keeps the well's productivity in
    //     its diagonal, and the well's residual r enters cell 1's right-hand
    //     side as B r / D = -1.5 r;
    //   on a rate target, well row (0 0 -3 0.5 3): D = 3, C = -3: P(1,1) =
    //     -4 + B C / D = -2.5, so P is the matrix without the well and cell
    //     1's row sum is the reservoir's.
    // Right-hand side (1, 4, 3, 2) for the cells and r = 2 for the well:
    // restriction (1, -2 + 2 B / D), -5 held and -3 on the rate target; the
    // well's pressure correction is (r - C ps1) / D with ps the first
    // stage's answer.
    const double J[4][4] = {{4, 1, -2, 0.5}, {1, 2, -1, 1}, {-1, 0.5, 5, 2}, {-0.5, 1, 2, 4}};
    const double wellColumn[4] = {0, 0, -2, -1};
    struct Case {
        const char* name;
        double wellRow[5];
        double expectedP[2][2];
        double cellOneRhs;
    };
    const Case cases[] = {
        {"held at its pressure", {0, 0, 0, 0, 1}, {{-3.5, 1.5}, {0.75, -4.0}}, -5.0},
        {"on a rate target", {0, 0, -3, 0.5, 3}, {{-3.5, 1.5}, {0.75, -2.5}}, -3.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        GridProblem p(2, 1, 1, 0.0, {GridWellSpec{{1}, false}});
        const int pw = p.wellUnknown(*p.wells[0]);
        auto unknown = [&](int c) { return c < 4 ? p.cellUnknown(c / 2, c % 2) : pw; };
        for (int r = 0; r < 5; ++r) {
            std::map<int, double>& row = p.rows[unknown(r)];
            row.clear();
            for (int c = 0; c < 5; ++c) {
                const double v = r < 4 ? (c < 4 ? J[r][c] : wellColumn[r]) : k.wellRow[c];
                if (v != 0.0) row[unknown(c)] = v;
            }
        }
        p.writeResidual();
        auto sys = p.makeSystem(kGmresCpr0, 1e-12, 50, 10);
        ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
        int iterations = 0;
        ASSERT_EQ(sys->solve(iterations), 1);
        EXPECT_LT(p.relativeResidual(sys->solution), 1e-10);
        auto* cpr = dynamic_cast<TrueIMPESPre*>(sys->solver->preconditioner.get());
        ASSERT_NE(cpr, nullptr);
        EXPECT_TRUE(cpr->eliminateWells);
        const CompRowMatrix& P = cpr->pressureMatrix;
        ASSERT_EQ(P.rows, 2);
        const std::vector<double> dense = densePressureMatrix(P);
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) EXPECT_DOUBLE_EQ(dense[r * 2 + c], k.expectedP[r][c]) << r << ", " << c;

        const auto& rr = *static_cast<SubRRBlk*>(sys->systemMatrix->partRR);
        std::vector<double> b(static_cast<std::size_t>(sys->systemMatrix->nRows), 0.0);
        const double cellRhs[4] = {1, 4, 3, 2};
        for (int r = 0; r < 4; ++r) b[rr.rowOffsets[r / 2] + r % 2] = cellRhs[r];
        const int wellRow = rr.rowOffsets[2];
        b[wellRow] = 2.0;
        MV_Vector_double in(b.data(), static_cast<int>(b.size())), out;
        cpr->firstStage = std::make_unique<ExactPressureStage>();
        cpr->firstStage->setupFromA(cpr->pressureMatrix);
        cpr->solve(in, out);
        EXPECT_DOUBLE_EQ(cpr->pressureRhs.data[0], 1.0);
        EXPECT_DOUBLE_EQ(cpr->pressureRhs.data[1], k.cellOneRhs);
        const double D = k.wellRow[4];
        const double C = k.wellRow[2];
        EXPECT_NEAR(cpr->recordValues[0], (2.0 - C * cpr->pressureSolution.data[1]) / D, 1e-12);
    }
}

TEST(TrueIMPESPre, ExactPressureStageSolvesAPressureOnlySystemExactly)
{
    // Every cell IMPES (one implicit unknown) and standard wells only: the
    // pressure matrix is the whole reduced system (rows scaled), so an exact
    // first stage makes the preconditioner the exact inverse, with own well
    // rows and with the wells eliminated.
    for (bool eliminate : {false, true}) {
        Fixture f({1, 1, 1, 1, 1, 1}, standardWells());
        SysMatwrapper_System& A = f.reduced();
        const std::vector<double> M = denseReducedOperator(A);
        TrueIMPESPre cpr = f.makeCpr(eliminate);
        cpr.firstStage = std::make_unique<ExactPressureStage>();
        ASSERT_EQ(cpr.setup(A, f.records(), true, true), kCprSetupOk);
        const int n = A.nRows;
        std::vector<double> b(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) b[k] = std::sin(1.0 + k);
        MV_Vector_double in(b.data(), n), out;
        cpr.solve(in, out);
        ASSERT_EQ(out.size, n);
        const std::vector<double> x = denseSolve(M, b);
        for (int k = 0; k < n; ++k) EXPECT_NEAR(out.data[k], x[k], 1e-10 * (1.0 + std::fabs(x[k]))) << k;
    }
}

TEST(TrueIMPESPre, ImpesCellRowsAreTheirFirstEquation)
{
    Fixture f({1, 2, 1, 2, 1, 2}, {});
    SysMatwrapper_System& A = f.reduced();
    const std::vector<double> M = denseReducedOperator(A);
    TrueIMPESPre cpr = f.makeCpr(false);
    ASSERT_EQ(cpr.setup(A, f.records(), true, true), kCprSetupOk);
    const auto& rr = *static_cast<SubRRBlk*>(A.partRR);
    const int n = A.nRows;
    const CompRowMatrix& P = cpr.pressureMatrix;
    EXPECT_EQ(P.rows, f.problem.nb);
    for (int d : {0, 2, 4})
        for (int k = P.rowPointers.data[d]; k < P.rowPointers.data[d + 1]; ++k) {
            const int c = P.columnIndices.data[k];
            EXPECT_DOUBLE_EQ(P.values.data[k], -M[static_cast<std::size_t>(rr.rowOffsets[d]) * n + rr.rowOffsets[c]]);
        }
}

TEST(TrueIMPESPre, SingularNonPressureBlockFailsTheSolveAndKeepsADefinedRow)
{
    ScratchDirectory scratch;
    // Cell 1 (no secondary unknowns): its saturation column is zero in the
    // second equation of itself and of its neighbours, so the column sum is
    // singular.
    TestProblem p(kStatuses, kEdges, {2, 2, 2, 2, 2, 2}, {});
    const int d = 1;
    const int sat = static_cast<int>(p.levels.levels[0].offset[d]) + 1;
    for (int r : {0, 1, 2, 5}) {
        const int row = static_cast<int>(p.levels.levels[0].offset[r]) + 1;
        p.jacobian[static_cast<std::size_t>(row) * p.N + sat] = 0.0;
    }
    p.writeResidual();
    auto sys = p.makeSystem(kGmresCpr0);
    ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
    {
        CoutCapture out;
        int iterations = -1;
        EXPECT_EQ(sys->solve(iterations), 32);
        EXPECT_EQ(iterations, 0);
        EXPECT_NE(out.text().find("Breakdown in TrueIMPESPre::setupFirstStage() cell : 1\n"), std::string::npos)
            << out.text();
    }

    // The same set-up by hand: result -1, the row of cell 1 is its first
    // equation's pressure derivatives, finite everywhere.
    ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
    SysMatwrapper_System& A = *sys->systemMatrix;
    ASSERT_EQ(A.reduceImplicitLevel(), 1);
    const std::vector<double> M = denseReducedOperator(A);
    TrueIMPESPre cpr(p.nb, TestProblem::E, p.graph.rowStart.data(), p.graph.neighbours.data(),
                     SimulatorData::instance(), kCprFirstStageAMG1R5, 0, false);
    CoutCapture out;
    EXPECT_EQ(cpr.setup(A, &sys->wellRecords, true, true), kCprSetupBreakdown);
    const auto& rr = *static_cast<SubRRBlk*>(A.partRR);
    const CompRowMatrix& P = cpr.pressureMatrix;
    const int n = A.nRows;
    EXPECT_EQ(cpr.multiplier(d, 1), 0.0);
    for (int k = P.rowPointers.data[d]; k < P.rowPointers.data[d + 1]; ++k) {
        const int c = P.columnIndices.data[k];
        EXPECT_DOUBLE_EQ(P.values.data[k], -M[static_cast<std::size_t>(rr.rowOffsets[d]) * n + rr.rowOffsets[c]]);
    }
    for (int k = 0; k < P.nnz; ++k) EXPECT_TRUE(std::isfinite(P.values.data[k])) << k;
}

TEST(TrueIMPESPre, FirstStageStartsFromZero)
{
    // A first stage that writes nothing contributes nothing: the result is
    // the second stage applied to the whole right-hand side.
    Fixture f({2, 2, 2, 2, 2, 2}, standardWells());
    SysMatwrapper_System& A = f.reduced();
    TrueIMPESPre cpr = f.makeCpr(false);
    ASSERT_EQ(cpr.setup(A, f.records(), true, true), kCprSetupOk);
    const int n = A.nRows;
    MV_Vector_double b(n), x, expected;
    for (int k = 0; k < n; ++k) b.data[k] = std::cos(0.3 * k);
    // Leave garbage in the pressure solution from a real application first.
    cpr.solve(b, x);
    cpr.firstStage = std::make_unique<SilentStage>();
    cpr.solve(b, x);
    cpr.secondStage->solve(b, expected);
    for (int k = 0; k < cpr.pressureSolution.size; ++k) EXPECT_EQ(cpr.pressureSolution.data[k], 0.0);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(x.data[k], expected.data[k], 1e-13 * (1.0 + std::fabs(expected.data[k])));
}

// The application forms the residual left by the prolonged pressure
// correction from the pressure columns alone (copied at the set-up); it must
// be b - A x1 with the whole system product, x1 = x - (the second stage's
// correction), for fully implicit and adaptive-implicit cells and for
// standard and multisegment wells, eliminated or in their own rows, and
// again after a later Newton iteration's set-up with new values in the same
// pattern; the restriction uses that set-up's multipliers.
TEST(TrueIMPESPre, TheSecondStageGetsTheResidualOfTheProlongedCorrection)
{
    for (const std::vector<int>& counts : {std::vector<int>{2, 2, 2, 2, 2, 2}, std::vector<int>{2, 1, 2, 1, 2, 1}})
        for (const auto& wells : {standardWells(), mixedWells()})
            for (bool eliminate : {true, false}) {
                SCOPED_TRACE(std::string(counts[1] == 2 ? "fully implicit" : "adaptive implicit") +
                             (eliminate ? ", wells eliminated" : ", well rows"));
                Fixture f(counts, wells);
                SysMatwrapper_System& A = f.reduced();
                TrueIMPESPre cpr = f.makeCpr(eliminate);
                auto& rr = *static_cast<SubRRBlk*>(A.partRR);
                for (int iteration = 0; iteration < 2; ++iteration) {
                    SCOPED_TRACE("Newton iteration " + std::to_string(iteration));
                    if (iteration > 0) {
                        // New values, the same pattern: every block entry
                        // scaled by its own factor.
                        for (std::size_t k = 0; k < rr.diagBlocks.size(); ++k)
                            rr.diagBlocks[k] *= 1.0 + 0.3 * std::sin(1.3 * static_cast<double>(k));
                        for (std::size_t k = 0; k < rr.offDiagBlocks.size(); ++k)
                            rr.offDiagBlocks[k] *= 1.0 + 0.4 * std::cos(0.9 * static_cast<double>(k));
                    }
                    ASSERT_EQ(cpr.setup(A, f.records(), iteration == 0, iteration == 0), kCprSetupOk);
                    const int n = A.nRows;
                    MV_Vector_double b(n), x, prolonged(n), product;
                    for (int k = 0; k < n; ++k) b.data[k] = std::cos(0.7 * k) + 0.1 * k;
                    cpr.solve(b, x);
                    for (int k = 0; k < n; ++k) prolonged.data[k] = x.data[k] - cpr.correction.data[k];
                    A.ax(prolonged, product);
                    double scale = 0.0;
                    for (int k = 0; k < n; ++k)
                        scale = std::max(scale, std::fabs(b.data[k]) + std::fabs(product.data[k]));
                    for (int k = 0; k < n; ++k)
                        EXPECT_NEAR(cpr.residual.data[k], b.data[k] - product.data[k], 1e-12 * scale) << "row " << k;
                    // The restriction of the cell rows (the wells' own rows
                    // apart): -(b_0 - sum of m_k b_k) with this set-up's
                    // multipliers.
                    if (eliminate) continue;
                    for (int c = 0; c < cpr.nCells; ++c) {
                        const double* bc = b.data + cpr.rowOffsets[c];
                        double s = bc[0];
                        for (int k = 1; k < cpr.implicitCount[c]; ++k) s -= cpr.multiplier(c, k) * bc[k];
                        EXPECT_EQ(cpr.pressureRhs.data[c], -s) << "cell " << c;
                    }
                }
            }
}

// Where every cell is fully implicit the second stage's pointer matrix
// shares the system's blocks (no copy), which the set-up and the solve
// leave as they were, whatever the system's size; the preconditioned
// vector has the bits of a set-up that copies them, also after new values
// in the same pattern.  With adaptive implicit cells the layouts differ and
// the copy is made.
TEST(TrueIMPESPre, SecondStageReadsTheSystemsBlocksWhereEveryCellIsImplicit)
{
    for (const std::vector<int>& counts : {std::vector<int>{2, 2, 2, 2, 2, 2}, std::vector<int>{2, 1, 2, 2, 2, 2}}) {
        const bool implicit = counts[1] == 2;
        SCOPED_TRACE(implicit ? "fully implicit" : "adaptive implicit");
        Fixture shared(counts, mixedWells()), copied(counts, mixedWells());
        SysMatwrapper_System& A = shared.reduced();
        SysMatwrapper_System& B = copied.reduced();
        TrueIMPESPre sharing = shared.makeCpr(false);
        TrueIMPESPre copying = copied.makeCpr(false);
        copying.shareSystemBlocks = false;
        // As on a system too large for a copy of the factors: the copied
        // blocks are factorised in place, the shared ones still apart.
        for (TrueIMPESPre* cpr : {&sharing, &copying}) cpr->secondStage->reservoirPreconditioner.ownFactorLimitBytes = 0;
        auto& rr = *static_cast<SubRRBlk*>(A.partRR);
        auto& rrCopied = *static_cast<SubRRBlk*>(B.partRR);
        for (int iteration = 0; iteration < 2; ++iteration) {
            SCOPED_TRACE("Newton iteration " + std::to_string(iteration));
            if (iteration > 0)
                for (SubRRBlk* r : {&rr, &rrCopied})
                    for (std::size_t k = 0; k < r->diagBlocks.size(); ++k)
                        r->diagBlocks[k] *= 1.0 + 0.3 * std::sin(1.3 * static_cast<double>(k));
            const auto diagonal = rr.diagBlocks, connections = rr.offDiagBlocks;
            ASSERT_EQ(sharing.setup(A, shared.records(), iteration == 0, iteration == 0), kCprSetupOk);
            ASSERT_EQ(copying.setup(B, copied.records(), iteration == 0, iteration == 0), kCprSetupOk);
            EXPECT_EQ(rr.ptrMatrix->readOnlyBlocks, implicit);
            EXPECT_FALSE(rrCopied.ptrMatrix->readOnlyBlocks);
            EXPECT_EQ(rr.ptrMatrix->blocks[rr.blockMap[0]] == rr.diagonalBlock(0), implicit);
            const int n = A.nRows;
            MV_Vector_double b(n), x, y;
            for (int k = 0; k < n; ++k) b.data[k] = std::cos(0.7 * k) + 0.1 * k;
            sharing.solve(b, x);
            copying.solve(b, y);
            for (int k = 0; k < n; ++k) EXPECT_EQ(x.data[k], y.data[k]) << "row " << k;
            EXPECT_EQ(rr.diagBlocks, diagonal);
            EXPECT_EQ(rr.offDiagBlocks, connections);
        }
    }
}

TEST(TrueIMPESPre, RecordsThatChangeRebuildThePatternWithoutTheFlag)
{
    // A facility-only solve spends the system's flags before the first full
    // solve; the preconditioner still builds its pattern from the records.
    TestProblem p(kStatuses, kEdges, {2, 2, 2, 2, 2, 2}, standardWells());
    auto sys = p.makeSystem(kGmresCpr0);
    ASSERT_EQ(sys->solveForFacilitySolution(p.residual), 1);
    ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
    int iterations = 0;
    ASSERT_EQ(sys->solve(iterations), 1);
    EXPECT_LT(p.maxError(sys->solution, p.exactUpdate()), 1e-9);
    auto* cpr = dynamic_cast<TrueIMPESPre*>(sys->solver->preconditioner.get());
    ASSERT_NE(cpr, nullptr);
    // The wells are eliminated: cells 1 and 4, no graph neighbours, are
    // coupled through the first well.
    EXPECT_EQ(cpr->pressureMatrix.rows, p.nb);
    EXPECT_GE(pressureEntryPosition(cpr->pressureMatrix, 1, 4), 0);
    EXPECT_GE(pressureEntryPosition(cpr->pressureMatrix, 4, 1), 0);
}

TEST(TrueIMPESPre, TimersAreRegisteredByName)
{
    Statistics::instance().resetAll();
    Fixture f({2, 2, 2, 2, 2, 2}, {});
    TrueIMPESPre cpr = f.makeCpr(false, kCprFirstStageSAMG);
    Statistics& s = Statistics::instance();
    for (const char* name : {" CPR prec. setup", " CPR prec. solve", "  SAMG prec. setup", "  SAMG first solve",
                             "  SAMG other solve", "  BILU prec. setup", "  BILU prec. solve"})
        EXPECT_NE(s.getTimer(name), nullptr) << name;
    EXPECT_EQ(s.getTimer(" CPR prec. setup"), &cpr.setupTicks);
    EXPECT_EQ(std::string(s.timers()[0].name), " CPR prec. setup");
    TrueIMPESPre amg = f.makeCpr(false, kCprFirstStageAMG1R5);
    for (const char* name : {"  AMG prec. setup", "  AMG first solve", "  AMG other solve"})
        EXPECT_NE(s.getTimer(name), nullptr) << name;
    s.resetAll();
}

TEST(TrueIMPESPreDeathTest, IllegalStagesEndWithAFailureCode)
{
    const ConnectionGraph graph = [] {
        ConnectionGraph g;
        g.build(2, {{0, 1}, {1, 0}});
        return g;
    }();
    EXPECT_EXIT(
        {
            stdoutToStderr();
            TrueIMPESPre(2, 2, graph.rowStart.data(), graph.neighbours.data(), SimulatorData::instance(), 5, 0,
                         false);
        },
        ::testing::ExitedWithCode(255), "Illegal first-stage preconditioner choice in TrueIMPESPre\n");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            TrueIMPESPre(2, 2, graph.rowStart.data(), graph.neighbours.data(), SimulatorData::instance(), 1, 2,
                         false);
        },
        ::testing::ExitedWithCode(255), "Illegal second-stage preconditioner choice in TrueIMPESPre\n");
}

}  // namespace

namespace {

// GMRES iterations of one linear solve (tolerance 1e-6), checked against the
// residual of the sparse Jacobian.
int gridIterations(GridProblem& p, int code)
{
    auto sys = p.makeSystem(code, 1e-6, 2000, 100);
    EXPECT_EQ(sys->factorize(1, p.residual, nullptr), 1);
    int iterations = 0;
    EXPECT_EQ(sys->solve(iterations), 1) << "code " << code;
    EXPECT_LT(p.relativeResidual(sys->solution), 1e-4) << "code " << code;
    return iterations;
}

TEST(TrueIMPESPre, FewerIterationsThanBlockIluOnAHeterogeneousGrid)
{
    // The refinement table is the slow test TrueIMPESPreRefinementTest.
    setThreadCount(1);
    Statistics::instance().stepNewtonIterations = 1;
    for (const auto& [nx, ny, nz] : {std::array<int, 3>{24, 24, 1}, std::array<int, 3>{8, 8, 4}}) {
        GridWellSpec injector, producer;
        injector.injector = true;
        for (int k = 0; k < nz; ++k) {
            injector.cells.push_back(k * nx * ny);
            producer.cells.push_back(k * nx * ny + nx * ny - 1);
        }
        GridProblem p(nx, ny, nz, 2.0, {injector, producer});
        useGridOf(p);
        CoutCapture complexities;
        const int bilu0 = gridIterations(p, 4);
        EXPECT_LT(gridIterations(p, kGmresCpr0), bilu0);
        EXPECT_LT(gridIterations(p, kGmresCprs0), bilu0);
        const int nested = gridIterations(p, kGmresCprnf);
        EXPECT_LT(nested, bilu0);
        // The nested factorisation on a virtual device: the same stage.
        EXPECT_EQ(gridIterations(p, kGmresCprcnf), nested);
    }
    Statistics::instance().stepNewtonIterations = 0;
}

TEST(TrueIMPESPre, NewtonIterationsOnAFixedMatrixKeepTheirKrylovIterations)
{
    // The AMG pressure stage keeps its hierarchy while the matrix stays:
    // the later solves of one system take the iterations of the first, which
    // built it, and give its update bit for bit.
    setThreadCount(1);
    GridWellSpec injector, producer;
    injector.injector = true;
    injector.cells = {0};
    producer.cells = {24 * 24 - 1};
    GridProblem p(24, 24, 1, 2.0, {injector, producer});
    auto sys = p.makeSystem(kGmresCpr0, 1e-6, 2000, 100);
    std::vector<double> first;
    int firstIterations = 0;
    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
        int iterations = 0;
        ASSERT_EQ(sys->solve(iterations), 1);
        if (pass == 0) {
            first = sys->solution;
            firstIterations = iterations;
            EXPECT_GT(iterations, 1);
        } else {
            EXPECT_EQ(iterations, firstIterations) << "pass " << pass;
            EXPECT_EQ(sys->solution, first) << "pass " << pass;
        }
    }
}

}  // namespace
