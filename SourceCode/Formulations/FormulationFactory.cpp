#include "Formulations/FormulationFactory.h"

#include <string>

#include "Common/FatalError.h"
#include "Formulations/DeadOilFormulation.h"
#include "Formulations/MolarVariableFormulation.h"
#include "Formulations/NaturalVariableFormulation.h"

namespace {

// The message of a formulation code that this program cannot build;
// `missing` names the formulation when it is a known one.
std::string wrongFormulation(const std::string& missing)
{
    std::string message;
    if (!missing.empty()) message = "Nonlinear formulation " + missing + " is not available in this program\n";
    return message + "Wrong nonlinear formulation selected! TRUX exit...\n";
}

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
        fatalError(kExitInternalError, wrongFormulation("GAMMA (GammaVariableFormulation)"));
    default:
        fatalError(kExitInternalError, wrongFormulation(""));
    }
}
