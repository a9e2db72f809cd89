// The optimiser words of OPTOPTS.

#include "Optimization/Settings/OptimizerNames.h"

// The exact names are tested before the substring search, so "NLOPT_LD_MMA" gives kNlopt, while a
// lower-case "ipopt" matches nothing and gives kUnknown.
OptimizerKind optimizerKind(const std::string& name)
{
    if (name == kIpoptName) return OptimizerKind::kIpopt;
    if (name == kSnoptName) return OptimizerKind::kSnopt;
    if (name.find(kNloptFamilyWord) != std::string::npos) return OptimizerKind::kNlopt;
    if (name == kSteepestDescentName) return OptimizerKind::kSteepestDescent;
    return OptimizerKind::kUnknown;
}
