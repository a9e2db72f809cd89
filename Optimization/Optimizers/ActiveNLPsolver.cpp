// The installed problem object of the optimisers' callbacks.

#include "Optimization/Optimizers/ActiveNLPsolver.h"

#include "IpSmartPtr.hpp"
#include "Optimization/Optimizers/NLPsolver.h"

namespace {

// Keeps the one installed problem object in a function-local static smart pointer that the
// install, query and release functions share; dropping its last reference deletes the object.
Ipopt::SmartPtr<NLPsolver>& installed()
{
    static Ipopt::SmartPtr<NLPsolver> solver;
    return solver;
}

} // namespace

void installNLPsolver(NLPsolver* solver)
{
    installed() = nullptr;
    installed() = solver;
}

NLPsolver* activeNLPsolver() { return Ipopt::GetRawPtr(installed()); }

void releaseActiveNLPsolver() { installed() = nullptr; }
