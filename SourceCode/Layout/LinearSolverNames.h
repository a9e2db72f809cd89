#pragma once
// Names of the linear solvers that the linear-system factory knows, with
// their solver codes, the kind of linear system each one solves and what a
// deck's LINEAR may use it for (LinearSolverUse below):
//
//     name                 code  kind  use
//     PARDISO                0    0    simulation  CSR system, direct library solvers
//     PARDISO_TRANSPOSE      1    0    transposed systems only
//     SUPERLU                2    0    simulation
//     SUPERLU_TRANSPOSE      3    0    transposed systems only
//     GMRES_BILU0            4    1    simulation  block system, GMRES
//     GMRES_CPR0             5    1    simulation
//     GMRES_CPRS0            6    1    simulation
//     GMRES_BILU1            7    1    simulation
//     GMRES_CPR1             8    1    simulation
//     GMRES_CPRS1            9    1    simulation
//     GMRES_CPRNF           10    1    simulation
//     GMRES_CPRCNF          11    1    simulation (virtual CUDA devices)
//
// Names are compared exactly (whole string, case-sensitive); the deck
// readers deliver them upper-cased.

#include <string>

// Codes of the direct-solver names (the CSR system's solvers).
enum DirectSolverCode : int {
    kPardisoSolverCode = 0,
    kPardisoTransposeSolverCode = 1,
    kSuperLUSolverCode = 2,
    kSuperLUTransposeSolverCode = 3,
};

// Codes of the GMRES names (the block system's solvers).
enum GmresSolverCode : int {
    kGmresBilu0SolverCode = 4,
    kGmresCpr0SolverCode = 5,
    kGmresCprs0SolverCode = 6,
    kGmresBilu1SolverCode = 7,
    kGmresCpr1SolverCode = 8,
    kGmresCprs1SolverCode = 9,
    kGmresCprnfSolverCode = 10,
    kGmresCprcnfSolverCode = 11,
};

// What a solver of the table can do in this build.
enum class LinearSolverUse : int {
    // Solves the Newton systems of a simulation.
    kSimulation = 0,
    // Solves with the transposed matrix: the adjoint systems of the gradient
    // computation; a simulation with it diverges.
    kTransposedSystems = 1,
    // Its parts are not in this build (the GPU nested-factorisation
    // pressure stage): the name keeps its code, but nothing can run with it.
    kNotBuilt = 2,
};

enum LinearSystemKind : int {
    kCsrLinearSystem = 0,
    kBlockLinearSystem = 1,
};

// The solver code of `name`, or -1 when the name is not in the table.
int linearSolverCode(const std::string& name);

// Stores the solver code of `name` in `code`.  A name outside the table
// writes "you should not enter <name> but one of the following:\n" and the
// three lines of name families at level 0 and ends the process with exit
// code 1.
void parseLinearSolverName(const std::string& name, int& code);

// The use of `name` (kNotBuilt for a name outside the table).
LinearSolverUse linearSolverUse(const std::string& name);

// Stores the system kind of `name` in `kind` when the name is in the table;
// any other name leaves `kind` unchanged and writes nothing.  Returns whether
// the name was found.
bool tryParseLinearSolverName(const std::string& name, int& kind);
