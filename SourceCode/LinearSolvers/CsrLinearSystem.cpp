/*
 * Turns the AD residual into a compact sparse system, hands it to a direct solver and scatters the
 * answer back to the residual's own row order. The usual order is initialize, attachFacilities,
 * factorize, solve, and stage_ lets each factorize serve one successful solve. `solution` plays
 * two parts: it carries the compacted right-hand sides into the solve and the scattered result out
 * of it. Held systems follow a second path, holdSystem, factorizeHeldSystems, solveHeldSystem,
 * which uses the same matrix builder but keeps a separate numbering for each slot.
 */
#include "LinearSolvers/CsrLinearSystem.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "Common/FatalError.h"
#include "Common/VectorFiles.h"
#include "Formulations/LevelRecord.h"
#include "LinearSolvers/CsrMatrix.h"
#include "LinearSolvers/LibrarySolver.h"
#include "Layout/LinearSolverNames.h"
#include "LinearSolvers/Pardiso4.h"
#include "LinearSolvers/ParametersForLibrarySolvers.h"
#include "LinearSolvers/SuperLU.h"
#include "Formulations/Facility.h"
#include "ovrix/ADvector.h"

namespace {

std::unique_ptr<LibrarySolver> makeSolver(int code, ParametersForLibrarySolvers* parameters)
{
    std::unique_ptr<LibrarySolver> solver;
    switch (code) {
    case kPardisoSolverCode:
    case kPardisoTransposeSolverCode: solver = std::make_unique<Pardiso4>(parameters); break;
    case kSuperLUSolverCode:
    case kSuperLUTransposeSolverCode: solver = std::make_unique<SuperLU>(parameters); break;
    default: fatalError("Incompatible solver for CSR Linear System!\n", kExitInternalError);
    }
    // Both codes of a library build the same class; this flag alone tells the plain system from
    // the transposed one.
    solver->setTransposed(code == kPardisoTransposeSolverCode || code == kSuperLUTransposeSolverCode);
    return solver;
}

// The message of an internal inconsistency of the CSR system.
std::string internalProblem(const std::string& what)
{
    return "CSR linear system: " + what + "\n";
}

}  // namespace

CsrLinearSystem::CsrLinearSystem(int code, int cells, int primary, int equations,
                                 const std::string& programDirectory)
    : LinearSystem(kCsrLinearSystem, cells, primary, equations),
      solverCode(code),
      matrix(std::make_unique<CsrMatrix>())
{
    parameters = std::make_unique<ParametersForLibrarySolvers>(libraryParameterFilePath(programDirectory));
    solver = makeSolver(code, parameters.get());
}

CsrLinearSystem::~CsrLinearSystem()
{
    parameters.reset();
    solver.reset();
    matrix.reset();
}

// Records sizes and the address of the level records; the matrix and the vectors stay as they were
// until the next build. Resetting the stage makes a solve before the next factorize end the run.
void CsrLinearSystem::initialize(const ConnectionGraph&, const int*, const std::uint8_t*, int nFacilityUnknowns,
                                 int, std::vector<LevelRecord>& levelRecords)
{
    nUnknowns = nCells * nEquations + nFacilityUnknowns;
    facilityUnknowns_ = nFacilityUnknowns;
    levelRecords_ = &levelRecords;
    // The wells are placed anew by attachFacilities after every set-up.
    unknownRows_.clearWells();
    stage_ = Stage::kEmpty;
}

void CsrLinearSystem::attachFacilities(const FacilityList& wells)
{
    unknownRows_.setWells(wells, nCells, nEquations);
}

// Without the wells the unknowns of the facilities could not be matched to residual rows, so this
// runs before each build. A system with no facility unknowns passes without wells.
void CsrLinearSystem::checkFacilitiesPlaced() const
{
    if (!levelRecords_) fatalError(kExitInternalError, internalProblem("factorize before initialize"));
    if (facilityUnknowns_ > 0 && !unknownRows_.hasWells())
        fatalError(kExitInternalError, internalProblem("factorize with " + std::to_string(facilityUnknowns_) +
                                                       " facility unknowns but no wells attached"));
}

// Fills the matrix, the compacted right-hand sides and the row numbering from the residual. The
// compacted values occupy nRhs * R entries of a vector sized nRhs * nUnknowns, so R must not
// exceed nUnknowns. With nRhs 0 only the matrix and numbering are built, and the solution vectors
// and the saved right-hand side become empty.
void CsrLinearSystem::buildMatrix(int nRhs, const ovrix::ADvector_T& residual, const double* rhsArray)
{
    const int R = unknownRows_.build(*levelRecords_, nCells, nEquations, nUnknowns);
    const std::vector<int>& rows = unknownRows_.rows();
    const std::size_t entries = static_cast<std::size_t>(nRhs) * static_cast<std::size_t>(nUnknowns);
    // resize zeroes only the entries it adds, so old values may remain behind the compacted ones
    // until solve clears the vector.
    solution.resize(entries, 0.0);
    compactSolution.resize(entries, 0.0);
    rowToEquation.assign(rows.begin(), rows.end());

    emptyRow_.resize(static_cast<std::size_t>(R));
    // All flags must be known before the first row is assembled, because a row may refer to a
    // column with a higher number than its own.
    for (int g = 0; g < R; ++g) emptyRow_[static_cast<std::size_t>(g)] = residual[rows[g]].derivatives.size() == 0;

    matrix->startBuild(R, R);
    for (int g = 0; g < R; ++g) {
        const ovrix::ADscalar& equation = residual[rows[g]];
        if (emptyRow_[static_cast<std::size_t>(g)]) {
            // Nothing moves this unknown: it keeps its value, and the other
            // equations are solved without its column.
            matrix->append(g, 1.0);
        } else {
            for (const ovrix::ADentry* e = equation.derivatives.p_bob; e != equation.derivatives.p_eos; ++e) {
                for (int s = 0; s < 4; ++s) {
                    const double v = e->v[s];
                    // A NaN compares unequal to 0 and is therefore stored, which lets the solver
                    // see it.
                    if (v == 0.0) continue;
                    // Each entry carries four consecutive derivatives: block 2, s 1 is column 9.
                    // The range test on the next line must come first, since it also guards the
                    // index into emptyRow_.
                    const std::uint64_t j = 4 * e->block + static_cast<std::uint64_t>(s);
                    if (j >= static_cast<std::uint64_t>(R) || emptyRow_[static_cast<std::size_t>(j)]) continue;
                    matrix->append(static_cast<int>(j), v);
                }
            }
        }
        matrix->finishRow();
        // Source and destination have different strides. With nUnknowns 10 and R 8, right-hand
        // side 1 is written from solution[8] on and read from rhsArray[10 + rows[g]]. Without
        // rhsArray the residual value is used, which makes sense for one right-hand side only;
        // factorize refuses more.
        for (int k = 0; k < nRhs; ++k) {
            double& b = solution[static_cast<std::size_t>(k) * R + g];
            if (emptyRow_[static_cast<std::size_t>(g)]) b = 0.0;
            else if (rhsArray) b = rhsArray[static_cast<std::size_t>(k) * nUnknowns + rows[g]];
            else b = equation.value;
        }
    }
    // Kept for writeMatrix, because solve overwrites `solution`.
    savedRightHandSide.assign(solution.begin(), solution.end());
}

int CsrLinearSystem::factorize(int nRhs, ovrix::ADvector_T& residual, const double* rhsArray)
{
    checkFacilitiesPlaced();
    if (nRhs < 0) fatalError(kExitInternalError, internalProblem(std::to_string(nRhs) + " right-hand sides"));
    if (!rhsArray && nRhs > 1)
        fatalError(kExitInternalError,
                   internalProblem(std::to_string(nRhs) + " right-hand sides without their values"));
    if (static_cast<std::int64_t>(residual.size()) < nUnknowns)
        fatalError(kExitInternalError, internalProblem("the residual has " + std::to_string(residual.size()) +
                                                       " rows for " + std::to_string(nUnknowns) + " unknowns"));
    // Set before any work, so that either early return below leaves the system marked as failed
    // and the following solve reports the failure with zeros instead of using incomplete factors.
    stage_ = Stage::kFailed;
    buildMatrix(nRhs, residual, rhsArray);
    nRightHandSides = nRhs;
    if (solver->setMatrix(matrix.get(), nRhs) != LibrarySolverStatus::Success) return kLinearSolveDirectSolverFailure;
    if (solver->factorize() != LibrarySolverStatus::Success) return kLinearSolveDirectSolverFailure;
    stage_ = Stage::kFactorized;
    return kLinearSolveSuccess;
}

// Solves all right-hand sides of the last factorize at once. After a failed factorize it returns
// the failure code and a zeroed `solution`, and does so again if repeated, because that stage is
// not reset.
int CsrLinearSystem::solve(int& iterations)
{
    iterations = 0;
    if (stage_ == Stage::kEmpty) fatalError(kExitInternalError, internalProblem("solve without a new factorize"));
    const std::size_t entries = static_cast<std::size_t>(nRightHandSides) * static_cast<std::size_t>(nUnknowns);
    if (stage_ == Stage::kFailed) {
        std::fill(solution.begin(), solution.begin() + static_cast<std::ptrdiff_t>(entries), 0.0);
        return kLinearSolveDirectSolverFailure;
    }
    // The compacted right-hand sides are in `solution`; one solve takes them
    // all.  They are read before `solution` is cleared.
    stage_ = Stage::kEmpty;
    const LibrarySolverStatus status = solver->solve(compactSolution.data(), solution.data());
    iterations = solver->iterations();
    // Removes the right-hand sides and gives 0 to the residual rows that belong to no unknown,
    // which the scatter below never writes.
    std::fill(solution.begin(), solution.begin() + static_cast<std::ptrdiff_t>(entries), 0.0);
    if (status != LibrarySolverStatus::Success) return kLinearSolveDirectSolverFailure;
    const std::size_t R = rowToEquation.size();
    // With nUnknowns 10 and R 8, solution 1 is read from compactSolution[8] and scattered from
    // solution[10].
    for (int k = 0; k < nRightHandSides; ++k) {
        const double* x = compactSolution.data() + static_cast<std::size_t>(k) * R;
        double* out = solution.data() + static_cast<std::size_t>(k) * nUnknowns;
        for (std::size_t j = 0; j < R; ++j) out[rowToEquation[j]] = x[j];
    }
    return kLinearSolveSuccess;
}

// Gate for the held-system methods: null for every code but the transposed SuperLU one. holdSystem
// and solveHeldSystem then end the run, while the others do nothing or return zero counts.
SuperLU* CsrLinearSystem::heldSolver() const
{
    return solverCode == kSuperLUTransposeSolverCode ? dynamic_cast<SuperLU*>(solver.get()) : nullptr;
}

bool CsrLinearSystem::holdsSystems() const { return heldSolver() != nullptr; }

// Builds the matrix for one slot and passes it to the solver; right-hand sides come later, with
// solveHeldSystem. It reuses the matrix and vectors of the ordinary path, so a pending factorize
// is lost and `solution` is emptied.
int CsrLinearSystem::holdSystem(int slot, int nRhs, ovrix::ADvector_T& residual)
{
    SuperLU* superlu = heldSolver();
    if (!superlu || slot < 0) fatalError(kExitInternalError, internalProblem("no held systems in this system"));
    checkFacilitiesPlaced();
    if (static_cast<std::int64_t>(residual.size()) < nUnknowns)
        fatalError(kExitInternalError, internalProblem("the residual has " + std::to_string(residual.size()) +
                                                       " rows for " + std::to_string(nUnknowns) + " unknowns"));
    stage_ = Stage::kEmpty;
    buildMatrix(0, residual, nullptr);
    // The list only grows. Slots skipped on the way get an empty numbering with no right-hand
    // sides.
    if (static_cast<std::size_t>(slot) >= held_.size()) held_.resize(static_cast<std::size_t>(slot) + 1);
    HeldNumbering& h = held_[static_cast<std::size_t>(slot)];
    h.nRhs = nRhs;
    h.unknowns = nUnknowns;
    // Copied because the next build overwrites rowToEquation and emptyRow_, while this slot may be
    // solved much later.
    h.rowToEquation.assign(rowToEquation.begin(), rowToEquation.end());
    h.emptyRow.assign(emptyRow_.begin(), emptyRow_.end());
    LibrarySolverStatus status = superlu->setMatrix(matrix.get(), nRhs);
    // The slot is marked even when the matrix is refused: its solve fails.
    const LibrarySolverStatus held = superlu->hold(slot);
    // A refusal by setMatrix takes precedence; the status of hold counts only when the matrix was
    // accepted.
    if (status == LibrarySolverStatus::Success) status = held;
    return status == LibrarySolverStatus::Success ? kLinearSolveSuccess : kLinearSolveDirectSolverFailure;
}

double CsrLinearSystem::heldFactorBytes() const
{
    const SuperLU* superlu = heldSolver();
    return superlu ? superlu->largestHeldFactorBytes() : 0.0;
}

void CsrLinearSystem::reuseHeldFactorizations(bool on)
{
    if (SuperLU* superlu = heldSolver()) superlu->setFactorReuse(on);
}

HeldSolveCounts CsrLinearSystem::heldSolveCounts() const
{
    const SuperLU* superlu = heldSolver();
    return superlu ? superlu->heldSolveCounts() : HeldSolveCounts{};
}

// Returns no status, so a caller learns of a failure from the result of solveHeldSystem.
void CsrLinearSystem::factorizeHeldSystems()
{
    if (SuperLU* superlu = heldSolver()) superlu->factorizeHeld();
}

// Gathers the right-hand sides into the slot's compact numbering, solves, and scatters into x.
// Sizes come from the slot, not from the current system, so rhs and x must each hold nRhs *
// unknowns values as they were at holdSystem. On failure x is all zeros.
int CsrLinearSystem::solveHeldSystem(int slot, const double* rhs, double* x)
{
    SuperLU* superlu = heldSolver();
    if (!superlu || slot < 0 || static_cast<std::size_t>(slot) >= held_.size())
        fatalError(kExitInternalError, internalProblem("solve of a system that is not held"));
    const HeldNumbering& h = held_[static_cast<std::size_t>(slot)];
    const std::size_t R = h.rowToEquation.size();
    const std::size_t unknowns = static_cast<std::size_t>(h.unknowns);
    heldRhs_.resize(static_cast<std::size_t>(h.nRhs) * R);
    // Shared with solve(), whose last compact result is overwritten here; `solution` is left
    // alone.
    compactSolution.resize(heldRhs_.size());
    for (int k = 0; k < h.nRhs; ++k)
        for (std::size_t g = 0; g < R; ++g)
            heldRhs_[k * R + g] = h.emptyRow[g] ? 0.0 : rhs[k * unknowns + static_cast<std::size_t>(h.rowToEquation[g])];
    const LibrarySolverStatus status = superlu->solveHeld(slot, compactSolution.data(), heldRhs_.data());
    // rhs has been fully copied by now, so x may be the same array.
    std::fill(x, x + static_cast<std::size_t>(h.nRhs) * unknowns, 0.0);
    if (status != LibrarySolverStatus::Success) return kLinearSolveDirectSolverFailure;
    for (int k = 0; k < h.nRhs; ++k)
        for (std::size_t g = 0; g < R; ++g)
            x[k * unknowns + static_cast<std::size_t>(h.rowToEquation[g])] = compactSolution[k * R + g];
    return kLinearSolveSuccess;
}

void CsrLinearSystem::writeMatrix(const std::string& name)
{
    std::cout << "Write matrix\n";
    matrix->write(name + ".csr");
    // Capping at the matrix order keeps the first right-hand side only, and writes none if the
    // last build had none.
    const std::size_t rhsCount = std::min(savedRightHandSide.size(), static_cast<std::size_t>(matrix->n()));
    saveVectorToFile(name + ".rhs", static_cast<int>(rhsCount), savedRightHandSide.data());
    // Between factorize and solve these entries are still compacted right-hand sides, not a
    // solution. The max keeps a negative count from becoming a huge unsigned one.
    const std::size_t solutionCount = std::min(solution.size(), static_cast<std::size_t>(std::max(nUnknowns, 0)));
    saveVectorToFile(name + ".sol", static_cast<int>(solutionCount), solution.data());
}
