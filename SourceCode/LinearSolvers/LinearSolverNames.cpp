#include "LinearSolvers/LinearSolverNames.h"

#include <cstdlib>
#include <ostream>
#include <string_view>

#include "Common/ChoiceRefusal.h"
#include "Common/Logger.h"

namespace {

struct SolverName {
    std::string_view name;
    int code;
    int kind;
};

// Compared in this order: the four direct solvers, then the GMRES variants.
constexpr SolverName kSolverNames[] = {
    {"PARDISO", 0, CsrLinearSystem},
    {"SUPERLU", 2, CsrLinearSystem},
    {"PARDISO_TRANSPOSE", 1, CsrLinearSystem},
    {"SUPERLU_TRANSPOSE", 3, CsrLinearSystem},
    {"GMRES_BILU0", 4, BlockLinearSystem},
    {"GMRES_CPR0", 5, BlockLinearSystem},
    {"GMRES_CPRS0", 6, BlockLinearSystem},
    {"GMRES_BILU1", 7, BlockLinearSystem},
    {"GMRES_CPR1", 8, BlockLinearSystem},
    {"GMRES_CPRS1", 9, BlockLinearSystem},
    {"GMRES_CPRNF", 10, BlockLinearSystem},
    {"GMRES_CPRCNF", 11, BlockLinearSystem},
};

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
