#pragma once
// Names of the linear solvers that the linear-system factory knows, with
// their solver codes and the kind of linear system each one solves:
//
//     name                 code  kind
//     PARDISO                0    0     CSR system, direct library solvers
//     PARDISO_TRANSPOSE      1    0
//     SUPERLU                2    0
//     SUPERLU_TRANSPOSE      3    0
//     GMRES_BILU0            4    1     block system, GMRES
//     GMRES_CPR0             5    1
//     GMRES_CPRS0            6    1
//     GMRES_BILU1            7    1
//     GMRES_CPR1             8    1
//     GMRES_CPRS1            9    1
//     GMRES_CPRNF           10    1
//     GMRES_CPRCNF          11    1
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

// Stores the system kind of `name` in `kind` when the name is in the table;
// any other name leaves `kind` unchanged and writes nothing.  Returns whether
// the name was found.
bool tryParseLinearSolverName(const std::string& name, int& kind);
