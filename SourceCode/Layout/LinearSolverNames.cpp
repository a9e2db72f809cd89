/*
 * Answers every question about a solver name from one constant table, so code, system kind and use
 * of a name cannot drift apart. The public functions share one lookup and differ in how they treat
 * an unknown name: a return value, an untouched output or a refusal.
 */
#include "Layout/LinearSolverNames.h"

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
    LinearSolverUse use;
};

using enum LinearSolverUse;

// Compared in this order: the four direct solvers, then the GMRES variants.
constexpr SolverName kSolverNames[] = {
    {"PARDISO", kPardisoSolverCode, kCsrLinearSystem, kSimulation},
    {"SUPERLU", kSuperLUSolverCode, kCsrLinearSystem, kSimulation},
    {"PARDISO_TRANSPOSE", kPardisoTransposeSolverCode, kCsrLinearSystem, kTransposedSystems},
    {"SUPERLU_TRANSPOSE", kSuperLUTransposeSolverCode, kCsrLinearSystem, kTransposedSystems},
    {"GMRES_BILU0", kGmresBilu0SolverCode, kBlockLinearSystem, kSimulation},
    {"GMRES_CPR0", kGmresCpr0SolverCode, kBlockLinearSystem, kSimulation},
    {"GMRES_CPRS0", kGmresCprs0SolverCode, kBlockLinearSystem, kSimulation},
    {"GMRES_BILU1", kGmresBilu1SolverCode, kBlockLinearSystem, kSimulation},
    {"GMRES_CPR1", kGmresCpr1SolverCode, kBlockLinearSystem, kSimulation},
    {"GMRES_CPRS1", kGmresCprs1SolverCode, kBlockLinearSystem, kSimulation},
    {"GMRES_CPRNF", kGmresCprnfSolverCode, kBlockLinearSystem, kSimulation},
    // The GPU nested-factorisation pressure stage is not built.
    {"GMRES_CPRCNF", kGmresCprcnfSolverCode, kBlockLinearSystem, kSimulation},
};

const SolverName* findSolverName(const std::string& name)
{
    // Whole strings are compared, so "PARDISO" does not match "PARDISO_TRANSPOSE" and row order
    // does not affect the result. The returned pointer stays valid because the table is static.
    for (const SolverName& s : kSolverNames)
        if (s.name == name) return &s;
    return nullptr;
}

}  // namespace

int linearSolverCode(const std::string& name)
{
    const SolverName* s = findSolverName(name);
    // Table codes start at 0, so -1 cannot be mistaken for a solver.
    return s ? s->code : -1;
}

void parseLinearSolverName(const std::string& name, int& code)
{
    if (const SolverName* s = findSolverName(name)) {
        code = s->code;
        return;
    }
    // These families are written by hand, not derived from the table; a new solver name may need a
    // change here too.
    refuseChoice(name, RefusalHeading::Colon,
                 {"\tPARDISO(_TRANSPOSE)\n", "\tSUPERLU(_TRANSPOSE)\n", "\tGMRES(_BILU#/CPR#/CPRS#/CPRNF/CPRCNF)\n"});
}

LinearSolverUse linearSolverUse(const std::string& name)
{
    const SolverName* s = findSolverName(name);
    // An unknown name and a row marked kNotBuilt give the same answer; linearSolverCode tells them
    // apart.
    return s != nullptr ? s->use : kNotBuilt;
}

bool tryParseLinearSolverName(const std::string& name, int& kind)
{
    const SolverName* s = findSolverName(name);
    if (!s) return false;
    // Written only after a match: "SUPERLU" gives 0, "GMRES_CPR0" gives 1.
    kind = s->kind;
    return true;
}
