/*
 * Turns a formulation code into a newly made object of the matching class, returned through the
 * base type so that callers need no derived header.
 */
#include "Formulations/FormulationFactory.h"

#include <string>

#include "Common/FatalError.h"
#include "Formulations/DeadOilFormulation.h"
#include "Formulations/GammaVariableFormulation.h"
#include "Formulations/MolarVariableFormulation.h"
#include "Formulations/NaturalVariableFormulation.h"

namespace {

// The message of a formulation code that this program cannot build.
std::string wrongFormulation() { return "Wrong nonlinear formulation selected! TRUX exit...\n"; }

} // namespace

std::unique_ptr<NonlinearFormulation> createFormulation(int code)
{
    switch (code) {
    case kNaturalVariableFormulation:
        return std::make_unique<NaturalVariableFormulation>();
    case kMolarVariableFormulation:
        return std::make_unique<MolarVariableFormulation>();
    case kDeadOilFormulation:
        return std::make_unique<DeadOilFormulation>();
    case kGammaVariableFormulation:
        return std::make_unique<GammaVariableFormulation>();
    default:
        // No return follows because fatalError ends the run; if it came back, control would leave
        // a non-void function without a value, which is undefined.
        fatalError(kExitInternalError, wrongFormulation());
    }
}
