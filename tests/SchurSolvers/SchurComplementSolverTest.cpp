// The Schur-complement solver on random block systems whose cells have
// different numbers of secondary variables (some none): the multipliers
// against a dense LU solve (LAPACK) of the full transposed Jacobian, the
// residual J^T lambda - b recomputed from the AD derivatives, inactive slots,
// all cells without secondary variables, the forward system J x = b of
// matrix mode 0, a singular secondary block, a
// failing primary factorization, the option words, the reports and the
// release.

#include "SchurSolvers/SchurComplementSolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "Platform/Pardiso/Pardiso.h"
#include "SchurSolvers/Allocator.h"
#include "SchurSolvers/CPR.h"
#include "SchurSolvers/Jacobian.h"
#include "SchurSolvers/KrylovSolver.h"
#include "SchurSolvers/LibraryVerbosity.h"
#include "SchurSolvers/MultigridStages.h"
#include "SchurSolvers/ParametersForLibrarySolvers.h"
#include "SchurSolvers/SolverStatistics.h"
#include "tests/SchurSolvers/GridBlockSystem.h"
#include "tests/SchurSolvers/KrylovTestSupport.h"
#include "tests/SchurSolvers/SchurTestSupport.h"
#include "tests/SourceCode/LinearSolvers/LinearSolversTestSupport.h"

extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b,
                       const int* ldb, int* info);

namespace {

using schur::SchurComplementSolver;
using schur::SchurSolveOutcome;

// One random system: cells on a line with random extra connections, cell i
// with nV_i active variables (its status), primary equations coupled to the
// connected cells' variables, secondary equations to their own cell's only.
struct BlockSystem {
    BlockSystem(int cells, int primary, int perCell, const std::vector<int>& activePerStatus, unsigned seed)
        : nCells(cells), nPrimary(primary), variablesPerCell(perCell), gen(seed),
          residual(static_cast<std::size_t>(cells) * perCell, ovrix::ADscalar())
    {
        std::uniform_int_distribution<int> pickStatus(0, static_cast<int>(activePerStatus.size()) - 1);
        std::vector<int> status(cells);
        for (int& s : status) s = pickStatus(gen);
        levels = trux_test::cellLevels(status, activePerStatus);

        neighbours.resize(cells);
        for (int i = 0; i + 1 < cells; ++i) {
            neighbours[i].insert(i + 1);
            neighbours[i + 1].insert(i);
        }
        std::uniform_int_distribution<int> pickCell(0, cells - 1);
        for (int extra = 0; extra < cells / 2; ++extra) {
            const int a = pickCell(gen), b = pickCell(gen);
            if (a == b) continue;
            neighbours[a].insert(b);
            neighbours[b].insert(a);
        }
        graphRows.push_back(0);
        for (int i = 0; i < cells; ++i) {
            for (int j : neighbours[i]) graphColumns.push_back(j);
            graphRows.push_back(static_cast<int>(graphColumns.size()));
        }
        jacobian = std::make_unique<schur::Jacobian>(primary, levels, cells, graphRows.data(), graphColumns.data(),
                                                     std::vector<int>{}, std::vector<int>{});
        jacobian->setMatrixMode(schur::kApplyTransposed);
        fillDerivatives();
    }

    // New statuses for every cell (as at a new time step): new active
    // counts, global numbering and derivatives on the same graph.
    void changeStatuses()
    {
        const int statuses = static_cast<int>(levels[0].layout.unknownsPerStatus.size());
        std::uniform_int_distribution<int> pickStatus(0, statuses - 1);
        std::uint64_t next = 0;
        for (int i = 0; i < nCells; ++i) {
            levels[0].status[i] = pickStatus(gen);
            levels[0].offset[i] = next;
            next += levels[0].layout.unknownsPerStatus[levels[0].status[i]];
        }
        fillDerivatives();
    }

    void fillDerivatives()
    {
        active.clear();
        for (int i = 0; i < nCells; ++i)
            active.push_back(static_cast<int>(levels[0].layout.unknownsPerStatus[levels[0].status[i]]));
        total = 0;
        for (int n : active) total += n;
        dense.assign(static_cast<std::size_t>(total) * total, 0.0);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (int i = 0; i < nCells; ++i) {
            for (int e = 0; e < active[i]; ++e) {
                const int row = offset(i) + e;
                std::vector<int> cellsOfRow = {i};
                if (e < nPrimary) cellsOfRow.insert(cellsOfRow.end(), neighbours[i].begin(), neighbours[i].end());
                for (int j : cellsOfRow)
                    for (int v = 0; v < active[j]; ++v) at(row, offset(j) + v) = (j == i ? 1.0 : 0.3) * u(gen);
                // Diagonal dominance keeps J and every J_ss nonsingular.
                at(row, row) += (e < nPrimary ? 4.0 : 3.0) * (u(gen) > 0 ? 1.0 : -1.0);
            }
        }
        buildResidual();
    }

    int offset(int cell) const { return static_cast<int>(levels[0].offset[cell]); }
    double& at(int row, int column) { return dense[static_cast<std::size_t>(row) * total + column]; }

    // The residual equations' derivatives from `dense`, in blocks of four
    // global variables.
    void buildResidual()
    {
        for (int i = 0; i < nCells; ++i)
            for (int e = 0; e < variablesPerCell; ++e) {
                ovrix::ADscalar& eq = residual[static_cast<std::size_t>(i) * variablesPerCell + e];
                eq = 0.0;
                if (e >= active[i]) continue;
                const int row = offset(i) + e;
                for (int block = 0; 4 * block < total; ++block) {
                    kemlo::block_entry<4> entry{static_cast<std::uint64_t>(block), {0, 0, 0, 0}};
                    bool any = false;
                    for (int t = 0; t < 4 && 4 * block + t < total; ++t) {
                        entry.v[t] = at(row, 4 * block + t);
                        any = any || entry.v[t] != 0.0;
                    }
                    if (any) eq.derivatives.push_back(entry);
                }
            }
    }

    // Caller's layout index of right-hand side r, cell i, variable k.
    std::size_t slot(int r, int i, int k) const
    {
        return (static_cast<std::size_t>(r) * nCells + i) * variablesPerCell + k;
    }

    // b with random active entries and NaN in every inactive slot.
    std::vector<double> rightHandSides(int nrhs, unsigned seed) const
    {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<double> b(static_cast<std::size_t>(nrhs) * nCells * variablesPerCell,
                              std::numeric_limits<double>::quiet_NaN());
        for (int r = 0; r < nrhs; ++r)
            for (int i = 0; i < nCells; ++i)
                for (int k = 0; k < active[i]; ++k) b[slot(r, i, k)] = u(gen);
        return b;
    }

    // x of J^T x = b (or J x = b) by LAPACK's dense LU, in the caller's
    // layout.
    std::vector<double> denseSolution(const std::vector<double>& b, int nrhs, bool transposed = true) const
    {
        std::vector<double> a(dense.size());
        // Column-major J^T: entry (c, R) = J(R, c) at c + total * R; the
        // row-major J read column-major.
        for (int row = 0; row < total; ++row)
            for (int c = 0; c < total; ++c)
                a[transposed ? c + static_cast<std::size_t>(total) * row : row + static_cast<std::size_t>(total) * c] =
                    dense[row * total + c];
        std::vector<double> rhs(static_cast<std::size_t>(total) * nrhs);
        for (int r = 0; r < nrhs; ++r)
            for (int i = 0; i < nCells; ++i)
                for (int k = 0; k < active[i]; ++k) rhs[r * total + offset(i) + k] = b[slot(r, i, k)];
        std::vector<int> pivots(total);
        int info = 0;
        dgesv_(&total, &nrhs, a.data(), &total, pivots.data(), rhs.data(), &total, &info);
        EXPECT_EQ(info, 0);
        std::vector<double> x(b.size(), 0.0);
        for (int r = 0; r < nrhs; ++r)
            for (int i = 0; i < nCells; ++i)
                for (int k = 0; k < active[i]; ++k) x[slot(r, i, k)] = rhs[r * total + offset(i) + k];
        return x;
    }

    // max over r of |J^T x_r - b_r| / |b_r| (or |J x_r - b_r| / |b_r|), the
    // product summed straight from the AD derivative entries.
    double residualFromDerivatives(const std::vector<double>& x, const std::vector<double>& b, int nrhs,
                                   bool transposed = true) const
    {
        std::vector<int> cellOf(total), variableOf(total);
        for (int i = 0; i < nCells; ++i)
            for (int k = 0; k < active[i]; ++k) {
                cellOf[offset(i) + k] = i;
                variableOf[offset(i) + k] = k;
            }
        double worst = 0.0;
        for (int r = 0; r < nrhs; ++r) {
            std::vector<double> product(total, 0.0);
            for (int i = 0; i < nCells; ++i)
                for (int e = 0; e < active[i]; ++e) {
                    const ovrix::ADscalar& eq = residual[static_cast<std::size_t>(i) * variablesPerCell + e];
                    const int row = offset(i) + e;
                    for (const auto* entry = eq.derivatives.p_bob; entry != eq.derivatives.p_eos; ++entry)
                        for (int t = 0; t < 4; ++t) {
                            const std::uint64_t c = 4 * entry->block + t;
                            if (c >= static_cast<std::uint64_t>(total)) continue;
                            if (transposed)
                                product[c] += entry->v[t] * x[slot(r, i, e)];
                            else
                                product[row] += entry->v[t] * x[slot(r, cellOf[c], variableOf[c])];
                        }
                }
            double rr = 0.0, bb = 0.0;
            for (int c = 0; c < total; ++c) {
                const double bc = b[slot(r, cellOf[c], variableOf[c])];
                rr += (product[c] - bc) * (product[c] - bc);
                bb += bc * bc;
            }
            worst = std::max(worst, std::sqrt(rr / bb));
        }
        return worst;
    }

    int nCells, nPrimary, variablesPerCell;
    std::mt19937 gen;
    std::vector<std::set<int>> neighbours;
    std::vector<LevelRecord> levels;
    std::vector<int> active;
    std::vector<int> graphRows, graphColumns;
    std::unique_ptr<schur::Jacobian> jacobian;
    int total = 0;
    std::vector<double> dense;  // row-major J, rows and columns in the global numbering
    ADvariableVector residual;
};

struct Solver {
    Solver(BlockSystem& system, const std::string& options = "SCHUR_PARDISO")
    {
        output = trux_test::captureStdout([&] {
            solver = std::make_unique<SchurComplementSolver>(options, system.variablesPerCell, &system.residual,
                                                             &parameters, system.jacobian.get());
        });
    }
    std::vector<double> solve(BlockSystem& system, const std::vector<double>& b, int nrhs)
    {
        std::vector<double> x(b.size(), -5.0);
        output = trux_test::captureStdout([&] {
            solver->initialize(system.jacobian.get(), nrhs);
            solver->factorize();
            solver->solve(x.data(), b.data());
        });
        return x;
    }
    schur::ParametersForLibrarySolvers parameters;
    std::unique_ptr<SchurComplementSolver> solver;
    std::string output;
};

double maxRelativeDifference(const std::vector<double>& x, const std::vector<double>& y)
{
    double largest = 0.0, scale = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        largest = std::max(largest, std::abs(x[k] - y[k]));
        scale = std::max(scale, std::abs(y[k]));
    }
    return largest / scale;
}

using SchurTest = trux_test::TempDirTest;

TEST_F(SchurTest, RandomBlockSystemsAgreeWithDenseLU)
{
    const struct {
        int cells, primary, perCell;
        std::vector<int> activePerStatus;
        int nrhs;
        int mode;
    } cases[] = {
        {30, 2, 4, {2, 3, 4}, 3, schur::kApplyTransposed},
        {25, 3, 5, {3, 4, 5}, 1, schur::kApplyTransposed},
        {20, 1, 3, {1, 3}, 4, schur::kApplyTransposed},
        // No cell with secondary variables: a plain J_pp^T solve.
        {18, 2, 4, {2}, 3, schur::kApplyTransposed},
        // The forward system J x = b.
        {30, 2, 4, {2, 3, 4}, 3, schur::kApplyAsStored},
        {25, 3, 5, {3, 4, 5}, 1, schur::kApplyAsStored},
    };
    unsigned seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cells << " cells, " << c.primary << " primary, mode " << c.mode);
        BlockSystem system(c.cells, c.primary, c.perCell, c.activePerStatus, seed++);
        system.jacobian->setMatrixMode(c.mode);
        const bool transposed = c.mode == schur::kApplyTransposed;
        Solver s(system);
        const std::vector<double> b = system.rightHandSides(c.nrhs, seed++);
        const std::vector<double> x = s.solve(system, b, c.nrhs);
        ASSERT_TRUE(s.solver->lastSolveStatus().solved()) << s.output;
        EXPECT_EQ(s.solver->jppMatrix.matrixMode, c.mode);
        EXPECT_LT(maxRelativeDifference(x, system.denseSolution(b, c.nrhs, transposed)), 1e-10);
        EXPECT_LT(system.residualFromDerivatives(x, b, c.nrhs, transposed), 1e-10);
        for (int r = 0; r < c.nrhs; ++r)
            for (int i = 0; i < c.cells; ++i)
                for (int k = system.active[i]; k < c.perCell; ++k) EXPECT_EQ(x[system.slot(r, i, k)], 0.0);
        // The same data solved again gives the same bits.
        EXPECT_EQ(s.solve(system, b, c.nrhs), x);
    }
}

// One solver over several steps: every initialize sizes the storage for the
// step's active variables and right-hand sides.
TEST_F(SchurTest, StepsWithOtherActiveVariables)
{
    BlockSystem system(24, 2, 4, {2, 3, 4}, 41);
    Solver s(system);
    unsigned seed = 50;
    for (int nrhs : {2, 3, 1}) {
        SCOPED_TRACE(nrhs);
        const std::vector<double> b = system.rightHandSides(nrhs, seed++);
        const std::vector<double> x = s.solve(system, b, nrhs);
        ASSERT_TRUE(s.solver->lastSolveStatus().solved());
        EXPECT_EQ(s.solver->nActiveVariables, system.total);
        EXPECT_LT(maxRelativeDifference(x, system.denseSolution(b, nrhs)), 1e-10);
        system.changeStatuses();
    }
}

TEST_F(SchurTest, SingularSecondaryBlockNamesItsCell)
{
    BlockSystem system(12, 2, 3, {3}, 7);  // every cell: one secondary variable
    const int bad = 5;
    const int row = system.offset(bad) + 2;
    system.at(row, row) = 0.0;  // J_ss of cell 5 is 1 x 1 and zero
    system.buildResidual();
    Solver s(system);
    const std::vector<double> b = system.rightHandSides(2, 8);
    const std::vector<double> x = s.solve(system, b, 2);
    const schur::SchurSolveStatus& status = s.solver->lastSolveStatus();
    EXPECT_EQ(status.outcome, SchurSolveOutcome::kSingularSecondary);
    EXPECT_EQ(status.cell, bad);
    EXPECT_FALSE(status.solved());
    EXPECT_NE(s.output.find(": !!! Jss J(secondary-secondary) of grid cell #5 is singular :-(C !!! \n"),
              std::string::npos);
    EXPECT_TRUE(trux_test::fileExists("small_mat.out"));
    EXPECT_EQ(x, std::vector<double>(x.size(), 0.0));
    // A new step starts without the old outcome.
    trux_test::captureStdout([&] { s.solver->initialize(system.jacobian.get(), 2); });
    EXPECT_EQ(s.solver->lastSolveStatus().outcome, SchurSolveOutcome::kNotSolved);

    // Mended, the same solver solves again and says so.
    system.at(row, row) = 2.0;
    system.buildResidual();
    const std::vector<double> y = s.solve(system, b, 2);
    EXPECT_TRUE(s.solver->lastSolveStatus().solved());
    EXPECT_LT(system.residualFromDerivatives(y, b, 2), 1e-10);
}

TEST_F(SchurTest, FailingPrimaryFactorizationGivesTheCode)
{
    BlockSystem system(10, 2, 2, {2}, 9);
    // Equation 0 of cell 3 has no derivatives: S is singular.
    const int row = system.offset(3);
    for (int c = 0; c < system.total; ++c) system.at(row, c) = 0.0;
    system.buildResidual();
    Solver s(system);
    const std::vector<double> b = system.rightHandSides(1, 10);
    const std::vector<double> x = s.solve(system, b, 1);
    EXPECT_EQ(s.solver->lastSolveStatus().outcome, SchurSolveOutcome::kInnerSolverFailed);
    EXPECT_EQ(s.solver->lastSolveStatus().errorCode, kPardisoZeroPivot);
    EXPECT_NE(s.output.find("Pardiso4 error: -4 --- "), std::string::npos);
    EXPECT_EQ(x, std::vector<double>(x.size(), 0.0));
}

TEST(SchurOptions, WordsOfTheOptionText)
{
    BlockSystem system(4, 2, 3, {2, 3}, 3);
    Solver s(system);
    EXPECT_EQ(s.solver->solver_type, "PARDISO");
    EXPECT_EQ(s.solver->krylov_type, "PARDISO");
    EXPECT_EQ(s.solver->preconditioner, "PARDISO");
    EXPECT_EQ(s.solver->innerKind, schur::InnerSolverKind::kPardiso);
    EXPECT_EQ(s.parameters.librarysolver, "PARDISO");
    EXPECT_EQ(s.solver->jppMatrix.matrixMode, schur::kApplyTransposed);
    EXPECT_EQ(s.solver->jppMatrix.name, "J_pp CSR");
}

// The Krylov solver with BILU0 or with CPR (each pressure stage) on the
// Jacobian gives PARDISO's answer to the Krylov tolerance, in both modes,
// over steps with other statuses.
TEST_F(SchurTest, KrylovWithEachPreconditionerAgreesWithPardiso)
{
    constexpr double kTolerance = 1e-10;
    const struct {
        int cells, primary, perCell;
        std::vector<int> activePerStatus;
        int nrhs;
        int mode;
    } cases[] = {
        {30, 2, 4, {2, 3, 4}, 3, schur::kApplyTransposed},
        {25, 3, 5, {3, 4, 5}, 2, schur::kApplyTransposed},
        {20, 1, 3, {1, 3}, 4, schur::kApplyTransposed},
        {40, 2, 4, {2, 3, 4}, 2, schur::kApplyAsStored},
    };
    for (const char* options : {"SCHUR_KRYLOV_GMRES@RIGHT+BILU0", "SCHUR_KRYLOV_GMRES@RIGHT+CPR_AMG",
                                "SCHUR_KRYLOV_GMRES@RIGHT+CPR_SAMG", "SCHUR_KRYLOV_GMRES@RIGHT+CPR_PARDISO"}) {
        unsigned seed = 70;
        for (const auto& c : cases) {
            BlockSystem system(c.cells, c.primary, c.perCell, c.activePerStatus, seed++);
            system.jacobian->setMatrixMode(c.mode);
            Solver pardiso(system);
            Solver krylov(system, options);
            EXPECT_EQ(krylov.solver->innerKind, schur::InnerSolverKind::kKrylovOnJacobian);
            krylov.parameters.tolerance = kTolerance;
            krylov.solver->innerSolver->setParameters(&krylov.parameters);
            for (int step = 0; step < 2; ++step) {
                SCOPED_TRACE(testing::Message()
                             << options << ", " << c.cells << " cells, mode " << c.mode << ", step " << step);
                const std::vector<double> b = system.rightHandSides(c.nrhs, seed++);
                const std::vector<double> reference = pardiso.solve(system, b, c.nrhs);
                const std::vector<double> x = krylov.solve(system, b, c.nrhs);
                std::cout.copyfmt(std::ios(nullptr));
                ASSERT_TRUE(krylov.solver->lastSolveStatus().solved()) << krylov.output;
                EXPECT_LT(maxRelativeDifference(x, reference), 100 * kTolerance);
                EXPECT_LT(system.residualFromDerivatives(x, b, c.nrhs, c.mode == schur::kApplyTransposed),
                          100 * kTolerance);
                system.changeStatuses();
            }
        }
    }
}

// A Krylov solve that stops on its limit leaves its iterate in x and says
// so in the status; at verbosity 0 nothing reports it.
TEST_F(SchurTest, KrylovLimitIsRecordedInTheStatus)
{
    BlockSystem system(30, 2, 4, {2, 3, 4}, 91);
    Solver krylov(system, "SCHUR_KRYLOV_BICGSTAB@LEFT+BILU0");
    krylov.parameters.tolerance = 1e-14;
    krylov.parameters.maxiterations = 1;
    krylov.solver->innerSolver->setParameters(&krylov.parameters);
    const std::vector<double> b = system.rightHandSides(3, 92);
    const std::vector<double> x = krylov.solve(system, b, 3);
    std::cout.copyfmt(std::ios(nullptr));
    const schur::SchurSolveStatus& status = krylov.solver->lastSolveStatus();
    EXPECT_EQ(status.outcome, SchurSolveOutcome::kInnerSolverNotConverged);
    EXPECT_EQ(status.errorCode, schur::kKrylovIterationLimit);
    EXPECT_EQ(status.rightHandSide, 0);
    // The iterations and the measure that right-hand side stopped at.
    EXPECT_EQ(status.iterations, 1);
    EXPECT_GT(status.residual, 1e-14);
    EXPECT_TRUE(std::isfinite(status.residual));
    EXPECT_FALSE(status.solved());
    EXPECT_EQ(krylov.output.find("didn't converge"), std::string::npos);
    // One iteration's answer: near the solution, not it.
    const double residual = system.residualFromDerivatives(x, b, 3);
    EXPECT_GT(residual, 1e-12);
    EXPECT_LT(residual, 0.5);

    // With room to converge the next step is solved again.
    krylov.parameters.maxiterations = 100;
    krylov.parameters.tolerance = 1e-10;
    krylov.solver->innerSolver->setParameters(&krylov.parameters);
    krylov.solve(system, b, 3);
    std::cout.copyfmt(std::ios(nullptr));
    EXPECT_TRUE(krylov.solver->lastSolveStatus().solved());
}

TEST(SchurOptions, KrylovWordsAndReports)
{
    BlockSystem system(6, 2, 4, {2, 4}, 5);
    Solver s(system, "SCHUR_KRYLOV_GMRES@RIGHT+BILU0");
    EXPECT_EQ(s.solver->solver_type, "KRYLOV");
    EXPECT_EQ(s.solver->krylov_type, "GMRES@RIGHT");
    EXPECT_EQ(s.solver->preconditioner, "BILU0");
    EXPECT_EQ(s.parameters.librarysolver, "KRYLOV_GMRES@RIGHT+BILU0");
    auto* krylov = dynamic_cast<schur::KrylovSolver*>(s.solver->innerSolver.get());
    ASSERT_NE(krylov, nullptr);
    EXPECT_EQ(krylov->krylovType, schur::kGMRESRight);
    s.solve(system, system.rightHandSides(1, 6), 1);
    std::cout.copyfmt(std::ios(nullptr));
    const std::string memory = trux_test::captureStdout([&] { s.solver->printMemory(); });
    std::cout.copyfmt(std::ios(nullptr));
    EXPECT_NE(memory.find(" MB\n         KrylovSolver: "), std::string::npos) << memory;
    EXPECT_NE(memory.find(" MB\n                BILU0: "), std::string::npos) << memory;
    s.solver->deallocate();
    EXPECT_EQ(s.solver->innerSolver, nullptr);
}

TEST(SchurOptions, ReportsAndRelease)
{
    BlockSystem system(6, 2, 4, {2, 4}, 5);
    Solver s(system);
    const std::vector<double> b = system.rightHandSides(1, 6);
    s.solve(system, b, 1);
    SchurComplementSolver& solver = *s.solver;

    schur::libraryVerboseLevel = 3;
    const std::string sizes = trux_test::captureStdout([&] { solver.printSizes(); });
    schur::libraryVerboseLevel = 0;
    EXPECT_EQ(sizes, " cells       #6\n connectionsU#" + std::to_string(solver.nConnectionsU) + "\n connectionsL#" +
                         std::to_string(solver.nConnectionsL) + "\n active vars #" +
                         std::to_string(system.total) + "\n max active  #" +
                         std::to_string(solver.maxActiveVariables) + "\n primary     #2\n Jpp size    #12\n");
    EXPECT_EQ(trux_test::captureStdout([&] { solver.printSizes(); }), "");

    const double own = schur::Allocator::instance().classWithID_(solver.classID).memoryUsage();
    EXPECT_GT(own, 0.0);
    EXPECT_EQ(solver.memoryUsage(), own + solver.innerSolver->memoryUsage());
    const std::string memory = trux_test::captureStdout([&] { solver.printMemory(); });
    std::cout.copyfmt(std::ios(nullptr));
    EXPECT_EQ(memory.rfind("SchurComplementSolver: ", 0), 0u);
    EXPECT_NE(memory.find(" MB\n              Pardiso: "), std::string::npos);

    solver.deallocate();
    EXPECT_FALSE(solver.allocated);
    EXPECT_EQ(solver.innerSolver, nullptr);
    EXPECT_EQ(schur::Allocator::instance().classWithID_(solver.classID).memoryUsage(), 0.0);
    solver.deallocate();  // nothing left to free
}

TEST(SchurOptions, TimersAccumulate)
{
    BlockSystem system(6, 2, 4, {2, 4}, 15);
    Solver s(system);
    const std::size_t first = schur::SolverStatistics::findID_(s.solver->initializationTimer);
    EXPECT_EQ(schur::SolverStatistics::names[first], "initialization");
    EXPECT_EQ(schur::SolverStatistics::names[first + 1], "factorization");
    EXPECT_EQ(schur::SolverStatistics::names[first + 2], "solution");
    EXPECT_EQ(schur::SolverStatistics::names[first + 3], "schur complement");
}

using SchurOptionsDeathTest = trux_test::TempDirTest;

TEST_F(SchurOptionsDeathTest, UnknownSolverTypeEndsTheRun)
{
    BlockSystem system(4, 2, 3, {2, 3}, 3);
    schur::ParametersForLibrarySolvers parameters;
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            SchurComplementSolver s("SCHUR_UMFPACK", 3, &system.residual, &parameters, system.jacobian.get());
        },
        ::testing::ExitedWithCode(1), "^solver type can be only:\nKRYLOV\nPARDISO\n~destructor Allocator\\(\\)\n$");
}

// The Krylov words reach the Krylov solver, which refuses what it does not
// know.
TEST_F(SchurOptionsDeathTest, KrylovWordsTheKrylovSolverRefuses)
{
    const struct {
        const char* options;
        const char* message;
    } cases[] = {
        {"SCHUR_KRYLOV_GMRES@RIGHT+CPR_AMX",
         "CPR::allocate_\\(\\), preconditioner <CPR_AMX> is not provided. Try CPR_AMG or CPR_PARDISO\n"},
        {"SCHUR_KRYLOV_GMRES+BILU0", "^krylovSolver can be either:\n(.*\n)*you asked for: \"GMRES\" \n"},
        {"SCHUR_KRYLOV_FGMRES+ILU0", "^Preconditioners implemented:\nCPR\nBILU0\nILU0\nyou asked for: ILU0\n"},
    };
    BlockSystem system(4, 2, 3, {2, 3}, 3);
    schur::ParametersForLibrarySolvers parameters;
    for (const auto& c : cases)
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                SchurComplementSolver s(c.options, 3, &system.residual, &parameters, system.jacobian.get());
            },
            ::testing::ExitedWithCode(1), c.message);
}

// The reduction (cells and pairs on the threads), the Jacobian's products
// and the Krylov kernels give the same bits on one thread and on four, in
// both modes, on a grid large enough for every parallel loop to run on its
// threads.

// One Schur solve of `options` in `mode` with `threads` threads: the
// solution and the Krylov iterations.
std::vector<double> schurSolve(const char* options, int mode, int threads, int& iterations)
{
    trux_test::ThreadCount scope(threads);
    trux_test::GridBlockSystem system(24, 20, 10, 2, 7, 0.6);
    system.jacobian->setMatrixMode(mode);
    schur::ParametersForLibrarySolvers parameters;
    parameters.tolerance = 1e-10;
    parameters.maxiterations = 60;
    const std::size_t length = static_cast<std::size_t>(system.nCells) * system.variablesPerCell;
    std::vector<double> b(2 * length), x(2 * length, 0.0);
    for (std::size_t k = 0; k < b.size(); ++k) b[k] = std::sin(0.013 * static_cast<double>(k)) + 0.1;
    trux_test::captureStdout([&] {
        schur::SchurComplementSolver solver(options, system.variablesPerCell, system.residual.get(), &parameters,
                                            system.jacobian.get());
        solver.initialize(system.jacobian.get(), 2);
        solver.solve(x.data(), b.data());
        EXPECT_TRUE(solver.lastSolveStatus().solved());
        if (const auto* krylov = dynamic_cast<const schur::KrylovSolver*>(solver.innerSolver.get()))
            iterations = static_cast<int>(krylov->totalIterations);
    });
    return x;
}

TEST(LibraryThreads, SchurSolvesGiveTheSameBitsOnOneAndFourThreads)
{
    for (const char* options : {"SCHUR_KRYLOV_GMRES@RIGHT+BILU0", "SCHUR_KRYLOV_BICGSTAB@RIGHT+BILU0"})
        for (int mode : {schur::kApplyTransposed, schur::kApplyAsStored}) {
            SCOPED_TRACE(testing::Message() << options << ", mode " << mode);
            int serialIterations = 0, parallelIterations = 0;
            const std::vector<double> serial = schurSolve(options, mode, 1, serialIterations);
            const std::vector<double> parallel = schurSolve(options, mode, 4, parallelIterations);
            EXPECT_GT(serialIterations, 2);
            EXPECT_EQ(parallelIterations, serialIterations);
            EXPECT_EQ(parallel, serial);
        }
}

}  // namespace

namespace {

// What the CPR's factorization leaves, read after one solve: the pressure
// matrix (as the multigrid stage's private copy has it: diagonal first,
// negative rows negated), the weights and the stage's flipped rows.
struct CPRFactors {
    std::vector<double> pressureValues;
    std::vector<double> weights;
    std::vector<int> flippedRows;
};

CPRFactors cprFactors(int mode, int threads)
{
    trux_test::ThreadCount scope(threads);
    trux_test::GridBlockSystem system(24, 20, 10, 2, 7, 0.6, true);
    system.jacobian->setMatrixMode(mode);
    schur::ParametersForLibrarySolvers parameters;
    parameters.tolerance = 1e-8;
    parameters.maxiterations = 60;
    const std::size_t length = static_cast<std::size_t>(system.nCells) * system.variablesPerCell;
    std::vector<double> b(length), x(length, 0.0);
    for (std::size_t k = 0; k < b.size(); ++k) b[k] = std::sin(0.013 * static_cast<double>(k)) + 0.1;
    CPRFactors factors;
    trux_test::captureStdout([&] {
        schur::SchurComplementSolver solver("SCHUR_KRYLOV_GMRES@RIGHT+CPR_AMG", system.variablesPerCell,
                                            system.residual.get(), &parameters, system.jacobian.get());
        solver.initialize(system.jacobian.get(), 1);
        solver.solve(x.data(), b.data());
        const auto& krylov = dynamic_cast<const schur::KrylovSolver&>(*solver.innerSolver);
        const auto& cpr = dynamic_cast<const schur::CPR&>(*krylov.preconditioner);
        const auto& amg = dynamic_cast<const schur::AMG&>(*cpr.firstStage);
        const int nnz = cpr.pressureMatrix->nonzeros;
        factors.pressureValues.assign(amg.values, amg.values + nnz);
        const int nEq = cpr.jacobian->blockSize;
        for (int i = 0; i < cpr.jacobian->nCells; ++i)
            for (int k = 1; k < nEq; ++k) factors.weights.push_back(cpr.blockWork[i * nEq * nEq + nEq * k]);
        factors.flippedRows = amg.flippedRows;
    });
    return factors;
}

}  // namespace

// The CPR factorization's per-cell and per-connection loops and the
// multigrid stage's private copy run on the threads: on a grid large
// enough for them to do so, four threads give the bits of one, in both
// modes, and list the same negated rows in the same order.
TEST(LibraryThreads, CPRFactorizationGivesTheSameBitsOnOneAndFourThreads)
{
    for (int mode : {schur::kApplyTransposed, schur::kApplyAsStored}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const CPRFactors serial = cprFactors(mode, 1);
        const CPRFactors parallel = cprFactors(mode, 4);
        ASSERT_FALSE(serial.pressureValues.empty());
        EXPECT_EQ(parallel.pressureValues, serial.pressureValues);
        EXPECT_EQ(parallel.weights, serial.weights);
        EXPECT_EQ(parallel.flippedRows, serial.flippedRows);
    }
}
