/*
 * Turns a method word and a preconditioner word into a Krylov solver and drives its solves. The
 * constructor looks both words up in tables, initialize prepares the preconditioner and one shared
 * workspace array, and factorize is passed on to the preconditioner. solve then calls the chosen
 * routine through a member pointer, adds its iterations to the totals and reports how it ended.
 * resid and iterations carry data both ways: limits going in, results coming out. initialize has
 * to come before solve, since matrix and work are set there.
 */
#include "SchurSolvers/KrylovSolver.h"

#include <cmath>
#include <iomanip>
#include <iostream>

#include "Common/FatalError.h"
#include "SchurSolvers/Allocator.h"
#include "SchurSolvers/BILU0.h"
#include "SchurSolvers/CPR.h"
#include "SchurSolvers/CSRMatrixFormat.h"
#include "SchurSolvers/Jacobian.h"
#include "SchurSolvers/LibraryVerbosity.h"
#include "SchurSolvers/ParametersForLibrarySolvers.h"

namespace schur {

namespace {

struct MethodEntry {
    const char* word;
    int code;
    const char* routineName;
    // One signature shared by the routines lets solve call through this pointer without a switch
    // over the codes.
    int (KrylovSolver::*routine)(double*, const double*);
};

// Looked up in this order; the first equal word wins.
const MethodEntry kMethods[] = {
    {"CGS@RIGHT", kCGSRight, "CGS_RIGHT", &KrylovSolver::CGS_RIGHT},
    {"CGS@LEFT", kCGSLeft, "CGS_LEFT", &KrylovSolver::CGS_LEFT},
    {"BICGSTAB@RIGHT", kBiCGStabRight, "BiCGStab_RIGHT", &KrylovSolver::BiCGStab_RIGHT},
    {"BICGSTAB@LEFT", kBiCGStabLeft, "BiCGStab_LEFT", &KrylovSolver::BiCGStab_LEFT},
    {"GMRES@RIGHT", kGMRESRight, "GMRES_RIGHT", &KrylovSolver::GMRES_RIGHT},
    {"GMRES@LEFT", kGMRESLeft, "GMRES_LEFT", &KrylovSolver::GMRES_LEFT},
    {"FGMRES", kFGMRESRight, "FGMRES_RIGHT", &KrylovSolver::FGMRES_RIGHT},
};

// Relies on the codes running from 1 in the order of kMethods: code 5 reads kMethods[4], the
// GMRES@RIGHT entry. A new method must keep table order and codes in step, and the argument must
// be a code that methodCode returned.
const MethodEntry& methodOfCode(int code) { return kMethods[code - 1]; }

int methodCode(const std::string& word)
{
    for (const MethodEntry& entry : kMethods)
        if (word == entry.word) return entry.code;
    // Ends the run, so no return value is needed after the loop.
    fatalErrorOnStandardOutput("krylovSolver can be either:\nCGS@LEFT or CGS@RIGHT\nBICGSTAB@LEFT or "
                               "BICGSTAB@RIGHT\nGMRES@LEFT or GMRES@RIGHT\nFGMRES\nyou asked for: \"" +
                                   word + "\" \n",
                               kExitInputError);
}

using PreconditionerFactory = std::unique_ptr<TransposedSolverBase> (*)(Jacobian&, ParametersForLibrarySolvers*);

struct PreconditionerEntry {
    const char* word;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    PreconditionerFactory make;
};

// A preconditioner joins the solver by its entry here.
const PreconditionerEntry kPreconditioners[] = {
    {"CPR",
     [](Jacobian& jacobian, ParametersForLibrarySolvers* parameters) -> std::unique_ptr<TransposedSolverBase> {
         return std::make_unique<CPR>(jacobian, parameters);
     }},
    {"BILU0",
     [](Jacobian& jacobian, ParametersForLibrarySolvers*) -> std::unique_ptr<TransposedSolverBase> {
         return std::make_unique<BILU0>(jacobian);
     }},
};

std::unique_ptr<TransposedSolverBase> makePreconditioner(const std::string& word, Jacobian& jacobian,
                                                         ParametersForLibrarySolvers* parameters)
{
    for (const PreconditionerEntry& entry : kPreconditioners)
        if (word == entry.word) return entry.make(jacobian, parameters);
    fatalErrorOnStandardOutput("Preconditioners implemented:\nCPR\nBILU0\nILU0\nyou asked for: " + word + "\n",
                               kExitInputError);
}

}  // namespace

KrylovSolver::KrylovSolver(Jacobian& jacobian, const std::string& krylovWord, const std::string& preconditionerWord,
                           ParametersForLibrarySolvers* parameterObject)
{
    allocated = false;
    classID = Allocator::instance().registerClass("KrylovSolver");
    work = nullptr;
    krylovType = methodCode(krylovWord);
    setParameters(parameterObject);
    preconditioner = makePreconditioner(preconditionerWord, jacobian, parameterObject);
}

KrylovSolver::~KrylovSolver()
{
    if (allocated) deallocate();
}

// For n = 1000 and m = 30, GMRES takes 1000 * 37 + 34 * 31 = 38054 doubles and FGMRES 1000 * 67 +
// 1054 = 68054, as it has m more vectors of length n. An unknown method gives 0.
std::int64_t KrylovSolver::workspaceSize(int method, std::int64_t n, std::int64_t m)
{
    switch (method) {
    case kCGSRight:
    case kCGSLeft: return 9 * n;
    case kBiCGStabRight:
    case kBiCGStabLeft: return 8 * n;
    case kGMRESRight:
    case kGMRESLeft: return n * (m + 7) + (m + 4) * (m + 1);
    case kFGMRESRight: return n * (2 * m + 7) + (m + 4) * (m + 1);
    default: return 0;
    }
}

void KrylovSolver::sizeWorkspace(MatrixFormat* operatorMatrix)
{
    if (allocated) return;
    matrix = operatorMatrix;
    allocated = true;
    Allocator& registry = Allocator::instance();
    registry.allocateDoubleArray(registry.classWithID_(classID), work,
                                 workspaceSize(krylovType, matrix->rows, maxIterations));
}

void KrylovSolver::initialize(Jacobian* jacobian, int /*nRHS*/)
{
    // The preconditioner is set up for one right-hand side whatever the caller passes, because
    // solve handles one at a time.
    preconditioner->initialize(jacobian, 1);
    sizeWorkspace(jacobian);
}

void KrylovSolver::initialize(CSRMatrixFormat* csr, int /*nRHS*/)
{
    preconditioner->initialize(csr, 1);
    sizeWorkspace(csr);
}

// Reads through the pointer at once, so it must not be null. Since solve uses the copies, a later
// change to tolerance or maxiterations in the object takes effect only through another call.
void KrylovSolver::setParameters(ParametersForLibrarySolvers* newParameters)
{
    parameters = newParameters;
    tolerance = parameters->tolerance;
    maxIterations = parameters->maxiterations;
}

void KrylovSolver::factorize()
{
    if (!preconditioner)
        fatalErrorOnStandardOutput("error: No preconditioner given. Provide a pointer to the\ndesired preconditioner\n",
                                   kExitInputError);
    preconditioner->factorize();
}

int KrylovSolver::rows() const { return matrix->rows; }

void KrylovSolver::solve(double* x, const double* b)
{
    // The routine reads these two as its tolerance and limit and overwrites them with its results,
    // so they are loaded afresh for each solve.
    resid = tolerance;
    iterations = maxIterations;
    const MethodEntry& method = methodOfCode(krylovType);
    status = (this->*method.routine)(x, b);
    // By now iterations holds the count performed, no longer the limit.
    totalIterations += iterations;
    ++totalSolves;
    reportConvergence(method.routineName, status);
}

void KrylovSolver::reportConvergence(const char* name, int routineStatus) const
{
    if (libraryVerboseLevel == 0) return;
    if (routineStatus != kKrylovConverged) std::cout << name << " didn't converge ";
    // The geometric mean per iteration: a resid of 1e-8 after 4 iterations gives 1e-8^(1/4) =
    // 0.01.
    if (libraryVerboseLevel == kResidualReductionLevel)
        std::cout << "residual reduction = " << std::pow(resid, 1.0 / static_cast<double>(iterations)) << "\n";
    std::cout << "\n";
}

double KrylovSolver::memoryUsage()
{
    const double own = Allocator::instance().classWithID_(classID).memoryUsage();
    // matrix is null until initialize and preconditioner is null after deallocate, so either one
    // may be missing here.
    return own + (matrix ? matrix->memoryUsage() : 0.0) + (preconditioner ? preconditioner->memoryUsage() : 0.0);
}

void KrylovSolver::printMemory()
{
    const double own = Allocator::instance().classWithID_(classID).memoryUsage();
    std::cout << std::setw(23) << "KrylovSolver: " << own / 1024.0 / 1024.0 << " MB\n";
    if (matrix) matrix->printMemory();
    if (preconditioner) preconditioner->printMemory();
}

void KrylovSolver::deallocate()
{
    // Makes a repeated call harmless, including the destructor's after an explicit deallocate.
    if (!allocated) return;
    Allocator& registry = Allocator::instance();
    registry.clearClass(registry.classWithID_(classID));
    work = nullptr;
    preconditioner.reset();
    allocated = false;
}

}  // namespace schur
