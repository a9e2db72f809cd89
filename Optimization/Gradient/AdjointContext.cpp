// The adjoint context of a gradient evaluator: the models rebuilt with a
// transposed linear solver for the replay (or beside the transposed-system
// library's Schur-complement solver), and the elimination of the well
// unknowns from the re-assembled residual and from the right-hand sides.
//
// The elimination works on the whole block of well unknowns at once: J_ww
// (the well rows by the well unknowns, a few per well) is small and dense,
// so it is factorised once per step and every cell row that touches a well
// unknown is reduced by exact row operations with the well rows.  The
// result is the Schur complement whatever the well kind (standard or
// multisegment, any control), and the same factorisation serves the
// right-hand sides.

#include "Optimization/Gradient/AdjointContext.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <sstream>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/StandardOutputCapture.h"
#include "Common/Statistics.h"
#include "Input/SimulatorData.h"
#include "Layout/GlobalCounts.h"
#include "Optimization/Problem/DerivativeModel.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Gradient/WellElimination.h"
#include "Optimization/Settings/FileExists.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "SchurSolvers/Jacobian.h"
#include "SchurSolvers/KrylovSolver.h"
#include "SchurSolvers/LibraryVerbosity.h"
#include "SchurSolvers/ParametersForLibrarySolvers.h"
#include "SchurSolvers/SchurComplementSolver.h"
#include "Formulations/ConnectionGraph.h"
#include "Simulation/SimulationController.h"
#include "Simulation/StepReplayModel.h"
#include "Wells/Well.h"

using ovrix::ADscalar;

namespace {

// Zero factors are skipped because they change nothing, and infinite or NaN factors because one of
// them would spoil the whole row it is applied to.
bool usable(double q) { return std::isfinite(q) && q != 0.0; }

bool isWellControl(const ControlParameter& c) { return c.isPropertyControl == 0 && c.wellIndex >= 0; }

// A solver name containing SCHUR selects the library; any other name is passed to rebuildModels as
// the solver of the model itself.
bool namesLibrarySolver(const std::string& option) { return option.find("SCHUR") != std::string::npos; }

// The linear system of the replay model when the library solves the
// transposed systems.
constexpr const char* kModelSolverBesideTheLibrary = "SUPERLU_TRANSPOSE";

// What the library writes to standard output is filed at this level.
constexpr int kLibraryOutputLevel = 3;

} // namespace

// Keeps only the addresses, so the controller and the problem must outlive the context.
AdjointContext::AdjointContext(SimulationController& c, OptimizationProblem& p)
    : controller(&c), problem(&p)
{
}

// Goes through releaseTransposedSolver so that the order of destruction holds and the library's
// last output still reaches the log.
AdjointContext::~AdjointContext() { releaseTransposedSolver(); }

// Replaces the controller's models, so references to the old models, their wells or their residual
// are invalid afterwards. Region data, active grid and well indices are renewed first because the
// new models are built from them, and the library solver comes last because it binds to the new
// models.
void AdjointContext::setupTransposedSolver()
{
    OptimizationSettings& s = OptimizationSettings::instance();
    SimulatorData& d = SimulatorData::instance();
    const bool library = namesLibrarySolver(s.adjointSolver);
    // The library's objects refer to the models about to be deleted.
    releaseTransposedSolver();
    controller->deleteModels();
    d.loadFirstRegion();
    d.updateActiveGrid();
    d.computeWellIndices();
    // With the library the model's own linear system is never solved; the
    // transposed CSR system is the one that costs nothing until it is.
    controller->rebuildModels(library ? kModelSolverBesideTheLibrary : s.adjointSolver.c_str());
    controller->restoreFromRestart();
    s.adjointRegionIndex = 0;
    Statistics::instance().reset();
    if (library) buildTransposedSolver();
}

// Needs the rebuilt models. The matrix and the solver receive pointers into the model's residual,
// levels and connection graph, so they have to be released before that model is deleted.
void AdjointContext::buildTransposedSolver()
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const SimulatorData& d = SimulatorData::instance();
    Logger& logger = Logger::instance();
    StepReplayModel& model = derivativeModel(*controller);
    const std::string path = schur::schurParameterFilePath(d.programDirectory);
    // A missing parameter file is only logged, and the setup goes on.
    if (!fileExists(path)) {
        logger.channel(1) << "Couldn't open file: " << path << "\n";
        logger.channel(1) << "Using default options for transposed linear solver\n";
    }

    StandardOutputCapture capture;
    solverParameters = schur::newLibraryParameters(path);
    // The settings of the run are put in after the file is read, so they override its tolerance
    // and iteration limit.
    solverParameters->tolerance = s.adjointSolverTolerance;
    solverParameters->maxiterations = s.adjointSolverMaxIterations;
    schur::libraryVerboseLevel = s.adjointSolverVerbosity;

    std::vector<std::vector<int>> perforatedCells;
    for (const Well* w : model.wells())
        if (w->perforationCount != 0) perforatedCells.push_back(w->perforationCells);
    const ConnectionGraph& graph = model.cellConnectionGraph();
    std::vector<int> extraRows;
    std::vector<int> extraColumns;
    // Eliminating a well couples all the cells it perforates, also those that are not neighbours.
    // The matrix pattern is fixed at construction, so these extra pairs must be known before the
    // Jacobian is built.
    wellInducedCellPairs(graph.rowStart, graph.neighbours, perforatedCells, extraRows, extraColumns);
    jacobian = std::make_unique<schur::Jacobian>(GlobalCounts::equationsPerCell, model.levels.levels, GlobalCounts::nb,
                                                 graph.rowStart.data(), graph.neighbours.data(), extraColumns,
                                                 extraRows);
    jacobian->setMatrixMode(schur::kApplyTransposed);
    // The solver gets plain pointers to the parameters and the matrix, while the context owns all
    // three.
    transposedSolver = std::make_unique<schur::SchurComplementSolver>(
        s.adjointSolver, GlobalCounts::unknownsPerCell, &model.residual(), solverParameters.get(),
        jacobian.get());
    transposedSolverReady = true;
    logger.channel(kLibraryOutputLevel) << capture.finish();
}

// Needs buildTransposedSolver to have run. Every call factorises again, so several right-hand
// sides for one matrix are cheaper in one call with nRHS. Failure is reported only through the
// returned status, which the caller must check and should not keep beyond the solver's release.
const schur::SchurSolveStatus& AdjointContext::solveWithLibrary(int nRHS, const double* b, double* x)
{
    StandardOutputCapture capture;
    transposedSolver->initialize(jacobian.get(), nRHS);
    transposedSolver->factorize();
    transposedSolver->solve(x, b);
    Logger::instance().channel(kLibraryOutputLevel) << capture.finish();
    return transposedSolver->lastSolveStatus();
}

void AdjointContext::releaseTransposedSolver()
{
    // With nothing to release, standard output is not redirected, and a repeated call does
    // nothing.
    if (!transposedSolver && !jacobian && !solverParameters) return;
    StandardOutputCapture capture;
    // The solver goes first because it still points to the matrix and the parameters.
    transposedSolver.reset();
    jacobian.reset();
    solverParameters.reset();
    transposedSolverReady = false;
    Logger::instance().channel(kLibraryOutputLevel) << capture.finish();
}

// Returns an empty text for a solved system, so a text that is not empty means failure.
std::string describeLibrarySolveFailure(const schur::SchurSolveStatus& status)
{
    switch (status.outcome) {
    case schur::SchurSolveOutcome::kSingularSecondary:
        return "Schur solver: the secondary block of cell " + std::to_string(status.cell) + " is singular";
    case schur::SchurSolveOutcome::kInnerSolverFailed:
        return "Schur solver: the inner solver returned " + std::to_string(status.errorCode);
    case schur::SchurSolveOutcome::kInnerSolverNotConverged: {
        // What a user can change: the limit, which the GMRES routines also
        // take as their restart length, and the tolerance (OPTOPTS items 4
        // and 5).
        const OptimizationSettings& s = OptimizationSettings::instance();
        std::ostringstream text;
        text << std::scientific << std::setprecision(2) << "Schur solver: the Krylov solve of right-hand side "
             << status.rightHandSide << " stopped ";
        // A limit of 50 reached with residual 3.2e-4 and tolerance 1e-6 reads "stopped at its
        // iteration limit of 50 with the residual 3.20e-04 above its tolerance 1.00e-06". Any
        // other code is described as a breakdown, where the advice to raise the limit is left out.
        if (status.errorCode == schur::kKrylovIterationLimit)
            text << "at its iteration limit of " << status.iterations;
        else
            text << "on a breakdown (status " << status.errorCode << ") after " << status.iterations << " iterations";
        text << " with the residual " << status.residual << " above its tolerance " << s.adjointSolverTolerance;
        if (status.errorCode == schur::kKrylovIterationLimit)
            text << " (OPTOPTS item 4 raises the limit, which is also the GMRES restart length)";
        return text.str();
    }
    case schur::SchurSolveOutcome::kNotSolved:
        return "Schur solver: no solution";
    case schur::SchurSolveOutcome::kSolved:
        break;
    }
    return {};
}

// Lists, in both directions, the pairs of cells that share a well but are not connected in the
// graph. For a well in cells 3, 7 and 9, where only 3 and 7 are neighbours, it gives (3,9), (7,9),
// (9,3) and (9,7).
void wellInducedCellPairs(const std::vector<int>& rowStart, const std::vector<int>& neighbours,
                          const std::vector<std::vector<int>>& perforatedCells, std::vector<int>& extraRows,
                          std::vector<int>& extraColumns)
{
    extraRows.clear();
    extraColumns.clear();
    const auto connected = [&](int a, int b) {
        // The neighbours of cell a lie between rowStart[a] and rowStart[a + 1], so both entries
        // must exist. A cell outside the graph counts as unconnected.
        if (a < 0 || static_cast<std::size_t>(a) + 1 >= rowStart.size()) return false;
        const auto first = neighbours.begin() + rowStart[static_cast<std::size_t>(a)];
        const auto last = neighbours.begin() + rowStart[static_cast<std::size_t>(a) + 1];
        return std::find(first, last, b) != last;
    };
    const auto known = [&](int a, int b) {
        // Keeps a pair from being listed twice when two wells perforate the same two cells. The
        // search is linear in the pairs found so far.
        for (std::size_t k = 0; k < extraRows.size(); ++k)
            if (extraRows[k] == a && extraColumns[k] == b) return true;
        return false;
    };
    for (const std::vector<int>& cells : perforatedCells)
        for (int cp : cells)
            for (int cq : cells) {
                if (cp == cq || connected(cp, cq) || known(cp, cq)) continue;
                extraRows.push_back(cp);
                extraColumns.push_back(cq);
            }
}

// Removes the well unknowns from the cell rows of the residual in place. For a cell row with
// derivatives a by the well unknowns it solves J_ww^T y = a and subtracts y times the well rows.
// With one unknown, J_ww = 4 and a = 2, y is 0.5 and the derivative becomes 2 - 0.5 * 4 = 0. The
// well rows stay unchanged, because eliminateWellsFromRightHandSides reads them later.
void AdjointContext::eliminateWellsFromJacobian()
{
    StepReplayModel& model = derivativeModel(*controller);
    ovrix::ADvector_T& residual = model.residual();
    std::vector<Well*>& wells = model.wells();
    if (!elimination_) elimination_ = std::make_unique<WellElimination>();
    WellElimination& e = *elimination_;
    const int nb = GlobalCounts::nb;
    const int nv = GlobalCounts::unknownsPerCell;
    const int rows = static_cast<int>(residual.size());
    const std::int64_t cellRows = static_cast<std::int64_t>(nb) * nv;

    e.map.setWells(wells, nb, nv);
    e.unknownCount = e.map.build(model.levels.levels, nb, nv, rows);
    // rowOf gives the matrix row of each AD unknown; the two numberings need not agree, so
    // unknowns are always translated through it.
    e.rowOf.assign(e.map.rows().begin(), e.map.rows().begin() + e.unknownCount);
    e.wellUnknowns.clear();
    e.wellRows.clear();
    e.cellUnknowns = e.unknownCount;
    for (std::int64_t x = 0; x < e.unknownCount; ++x) {
        // Rows from nb * nv on belong to wells: with 100 cells of 3 unknowns, row 299 is the last
        // cell row.
        if (e.rowOf[static_cast<std::size_t>(x)] < cellRows) continue;
        // The first well unknown marks the end of the cell unknowns. This relies on the map
        // numbering all cell unknowns before the wells'; without wells the mark stays at
        // unknownCount.
        if (e.wellUnknowns.empty()) e.cellUnknowns = x;
        e.wellUnknowns.push_back(x);
        e.wellRows.push_back(e.rowOf[static_cast<std::size_t>(x)]);
    }
    const std::size_t n = e.size();
    // J_ww^T: entry (j, i) = dR(well row i) / d(well unknown j).
    e.lu.assign(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const ADscalar& r = residual[static_cast<std::size_t>(e.wellRows[i])];
        for (std::size_t j = 0; j < n; ++j)
            e.lu[j * n + i] = sortedDerivative(r, static_cast<std::uint64_t>(e.wellUnknowns[j]));
    }
    e.factorize();

    if (n > 0) {
        e.a.assign(n, 0.0);
        // Derivatives are stored in blocks of four unknowns. If the first well unknown is 301, its
        // block is 75, which also holds the cell unknown 300.
        const std::uint64_t firstWellBlock = static_cast<std::uint64_t>(e.cellUnknowns) / 4;
        const std::uint64_t lastWellBlock = static_cast<std::uint64_t>(e.unknownCount - 1) / 4;
        for (std::int64_t row = 0; row < cellRows; ++row) {
            ADscalar& r = residual[static_cast<std::size_t>(row)];
            bool touches = false;
            // The blocks are in ascending order, so the scan starts at the end, passes over blocks
            // beyond the wells', and stops once it is below them. Most cell rows touch no well and
            // should cost little here.
            for (std::size_t k = r.derivatives.size(); k-- > 0;) {
                const std::uint64_t b = r.derivatives.p_bob[k].block;
                if (b < firstWellBlock) break;
                if (b <= lastWellBlock) {
                    touches = true;
                    break;
                }
            }
            if (!touches) continue;
            bool any = false;
            for (std::size_t j = 0; j < n; ++j) {
                e.a[j] = sortedDerivative(r, static_cast<std::uint64_t>(e.wellUnknowns[j]));
                any = any || e.a[j] != 0.0;
            }
            // A row can share a block with a well unknown and still have only zero derivatives by
            // the wells, so the exact values decide.
            if (!any) continue;
            e.solveTransposed();
            // The subtraction works on whole AD rows, so the value and the derivatives by cells
            // and controls change along with those by the wells. This is how a well control gets
            // derivatives in cell rows.
            for (std::size_t i = 0; i < n; ++i)
                if (usable(e.y[i])) r -= e.y[i] * residual[static_cast<std::size_t>(e.wellRows[i])];
        }
    }

    // The well controls act on the cells their well perforates.
    for (ControlParameter& c : problem->controls) {
        if (!c.actsAtStep || !isWellControl(c) || static_cast<std::size_t>(c.wellIndex) >= wells.size()) continue;
        const Well& w = *wells[static_cast<std::size_t>(c.wellIndex)];
        if (w.perforationCount == 0) continue;
        // The cells are added because their rows now carry derivatives by the well's controls.
        // Testing for presence first keeps the list from growing when this runs again at the next
        // step.
        for (int cell : w.perforationCells)
            if (std::find(c.cells.begin(), c.cells.end(), cell) == c.cells.end()) c.cells.push_back(cell);
    }
}

// Applies the same elimination to the right-hand sides, using the factors, the row map and the
// well rows left by eliminateWellsFromJacobian, which must therefore have run for the same step.
// rhs holds nFunc vectors one after another, and vdfdu holds one row of control derivatives per
// function.
void AdjointContext::eliminateWellsFromRightHandSides(int, int nFunc, std::vector<double>& rhs,
                                                          std::vector<double>& vdfdu)
{
    Logger& logger = Logger::instance();
    for (std::size_t k = 0; k < vdfdu.size(); ++k) {
        // Values that are not finite are logged and set to 0 before the early returns, so this
        // also happens when there are no wells.
        if (std::isfinite(vdfdu[k])) continue;
        logger.channel(3) << "vdf_du[" << k << "] = " << vdfdu[k] << "\n";
        vdfdu[k] = 0.0;
    }
    if (!elimination_) return;
    WellElimination& e = *elimination_;
    const std::size_t n = e.size();
    if (n == 0) return;
    StepReplayModel& model = derivativeModel(*controller);
    const ovrix::ADvector_T& residual = model.residual();
    const std::size_t rows = rhs.size() / static_cast<std::size_t>(std::max(nFunc, 1));
    const std::size_t nCR = problem->controls.size();
    for (std::size_t m = 0; m < static_cast<std::size_t>(nFunc); ++m) {
        double* b = &rhs[m * rows];
        bool any = false;
        for (std::size_t j = 0; j < n; ++j) {
            e.a[j] = b[static_cast<std::size_t>(e.wellRows[j])];
            any = any || e.a[j] != 0.0;
        }
        // A function whose right-hand side has no well part needs no correction.
        if (!any) continue;
        // z := J_ww^-T b_well, by well equation.
        e.solveTransposed();
        for (std::size_t i = 0; i < n; ++i) {
            const double z = e.y[i];
            if (!usable(z)) continue;
            const ADscalar& r = residual[static_cast<std::size_t>(e.wellRows[i])];
            for (std::size_t k = 0; k < r.derivatives.size(); ++k) {
                const ovrix::ADentry& entry = r.derivatives.p_bob[k];
                for (std::uint64_t slot = 0; slot < 4; ++slot) {
                    const std::int64_t x = static_cast<std::int64_t>(entry.block * 4 + slot);
                    if (x >= e.cellUnknowns || entry.v[slot] == 0.0) continue;
                    // Takes the well row's derivative by a cell unknown times z off that unknown's
                    // equation: with J_ww = 4 and a well entry of 2, z is 0.5, and a derivative of
                    // 3 lowers the cell entry by 1.5. Block 12, slot 1 is unknown 49; indices from
                    // cellUnknowns on are wells or controls and are skipped.
                    b[static_cast<std::size_t>(e.rowOf[static_cast<std::size_t>(x)])] -= entry.v[slot] * z;
                }
            }
            for (std::size_t c = 0; c < nCR; ++c) {
                const ControlParameter& control = problem->controls[c];
                if (!control.actsAtStep || control.adIndex < 0) continue;
                // z is the part of the well equations' adjoint that does not depend on the cell
                // solution, so its product with the control derivative is added here. The
                // remaining part comes through the reduced cell rows. With 5 controls, function 2
                // and control 3 use entry 13.
                vdfdu[m * nCR + c] += z * sortedDerivative(r, static_cast<std::uint64_t>(control.adIndex));
            }
        }
        // The well part has now been moved into the cell entries and vdfdu; leaving it in place
        // would count it twice if the vector were reduced again.
        for (std::size_t j = 0; j < n; ++j) b[static_cast<std::size_t>(e.wellRows[j])] = 0.0;
    }
}
