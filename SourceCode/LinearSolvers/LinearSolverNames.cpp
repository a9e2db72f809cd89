/*
 * Looks up a linear-solver name in one constant table and delivers its code or its system kind.
 * The three public functions share the same exact-match search and differ in how they treat an
 * unknown name: linearSolverCode returns -1, tryParseLinearSolverName returns false, and
 * parseLinearSolverName hands the name to refuseChoice.
 */
#include "LinearSolvers/LinearSolverNames.h"

#include <cstdlib>
#include <ostream>
#include <string_view>

#include "Common/ChoiceRefusal.h"
#include "Common/Logger.h"

namespace {

// createLinearSystem selects the system class by kind and passes code on to that class, so the two
// must belong together in each row.
struct SolverName {
    std::string_view name;
    int code;
    int kind;
};

// Compared in this order: the four direct solvers, then the GMRES variants.
constexpr SolverName kSolverNames[] = {
    {"PARDISO", kPardisoSolverCode, kCsrLinearSystem},
    {"SUPERLU", kSuperLUSolverCode, kCsrLinearSystem},
    {"PARDISO_TRANSPOSE", kPardisoTransposeSolverCode, kCsrLinearSystem},
    {"SUPERLU_TRANSPOSE", kSuperLUTransposeSolverCode, kCsrLinearSystem},
    {"GMRES_BILU0", 4, kBlockLinearSystem},
    {"GMRES_CPR0", 5, kBlockLinearSystem},
    {"GMRES_CPRS0", 6, kBlockLinearSystem},
    {"GMRES_BILU1", 7, kBlockLinearSystem},
    {"GMRES_CPR1", 8, kBlockLinearSystem},
    {"GMRES_CPRS1", 9, kBlockLinearSystem},
    {"GMRES_CPRNF", 10, kBlockLinearSystem},
    {"GMRES_CPRCNF", 11, kBlockLinearSystem},
};

// The result points into the static table, so it stays valid and must not be freed; null means no
// match.
const SolverName* findSolverName(const std::string& name)
{
    for (const SolverName& s : kSolverNames)
        if (s.name == name) return &s;
    return nullptr;
}

}  // namespace

int linearSolverCode(const std::string& name)
{
    const SolverName* s = findSolverName(name);
    return s ? s->code : -1;
}

void parseLinearSolverName(const std::string& name, int& code)
{
    if (const SolverName* s = findSolverName(name)) {
        code = s->code;
        return;
    }
    refuseChoice(name, RefusalHeading::Colon,
                 {"\tPARDISO(_TRANSPOSE)\n", "\tSUPERLU(_TRANSPOSE)\n", "\tGMRES(_BILU#/CPR#/CPRS#/CPRNF/CPRCNF)\n"});
}

bool tryParseLinearSolverName(const std::string& name, int& kind)
{
    const SolverName* s = findSolverName(name);
    if (!s) return false;
    kind = s->kind;
    return true;
}
