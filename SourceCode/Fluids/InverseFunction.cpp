/*
 * Builds the residual of a known phase split, with derivatives carried along by the ADscalar
 * arithmetic. setContext stores the fluid and the phase list and sizes the fugacity store; eval
 * then sets the EOS coefficients, solves the cubic of each listed phase into that store and
 * assembles the balance, equilibrium and sum rows from it. fugacities() exposes what the latest
 * eval left there. These calls belong on one thread, setContext first, because eval dereferences
 * the registered pointers.
 */
#include "Fluids/InverseFunction.h"

#include <limits>

#include "Common/FatalError.h"
#include "Fluids/EOSPhase.h"
#include "Fluids/Fluid.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;

namespace {

// Mole fractions below this are traces: their equilibrium row is the
// fraction itself.
constexpr double kTrace = 1e-10;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Scratch {
    ADscalar pressure, temperature, lastFraction;
};
thread_local Scratch scratch;

} // namespace

thread_local ovrix::ADvector_T InverseFunction::fug;
thread_local Fluid* InverseFunction::contextFluid = nullptr;
thread_local const std::vector<int>* InverseFunction::contextPhases = nullptr;

const ovrix::ADvector_T& InverseFunction::fugacities() { return fug; }

void InverseFunction::setContext(Fluid* fluid, const std::vector<int>* presentPhases, int storeSize)
{
    contextFluid = fluid;
    contextPhases = presentPhases;
    // eval writes nc entries per listed phase, so storeSize must be at least np * nc.
    fug.resize(static_cast<std::size_t>(storeSize));
    for (std::size_t k = 0; k < fug.size(); ++k) fug[k] = 0.0;
}

int InverseFunction::eval(ovrix::ADvector_T& R, const ovrix::ADvector_T& S, const ovrix::ADvector_T& X)
{
    Fluid& fluid = *contextFluid;
    const std::vector<int>& list = *contextPhases;
    const int nc = GlobalCounts::nc;
    const int np = static_cast<int>(list.size());
    Scratch& w = scratch;

    int status = 0;
    w.pressure = S[0];
    w.temperature = S[1];
    fluid.computeEOSCoefficients(&w.pressure, &w.temperature);
    for (int k = 0; k < np; ++k) {
        auto* phase = dynamic_cast<EOSPhase*>(fluid.phaseProperties[static_cast<std::size_t>(list[k])].get());
        if (phase == nullptr)
            fatalError("Flash derivatives need the phase objects of an equation-of-state fluid\n",
                       kExitInternalError);
        // Blocks follow the position in the list, not the phase number: for the list {0, 2} and nc
        // = 3, phase 2 fills entries 3 to 5.
        ADscalar* phaseFugacities = &fug[static_cast<std::size_t>(k * nc)];
        if (solveEOS(*phase, &X[static_cast<std::size_t>(k * nc)], w.pressure, phaseFugacities) != 0) {
            for (int i = 0; i < nc; ++i) phaseFugacities[i] = kNaN;
            status = -1;
        }
    }

    // Component balances start from z_i.
    R[nc - 1] = 1.0;
    for (int j = 0; j + 1 < nc; ++j) {
        R[j] = S[2 + j];
        R[nc - 1] -= S[2 + j];
    }
    auto x = [&](int k, int i) -> const ADscalar& { return X[static_cast<std::size_t>(k * nc + i)]; };
    w.lastFraction = 1.0;
    // The last phase's share of the balances waits until lastFraction is complete. With one phase
    // this loop is empty and lastFraction stays 1.
    for (int k = 0; k + 1 < np; ++k) {
        const ADscalar& nu = X[static_cast<std::size_t>(np * nc + k)];
        ADscalar& sumRow = R[np * nc + k];
        sumRow = 0.0;
        w.lastFraction -= nu;
        for (int i = 0; i < nc; ++i) {
            R[i] -= nu * x(k, i);
            ADscalar& equilibrium = R[nc * (k + 1) + i];
            // Phase 0 is tested first, so where both fractions are traces the row is x_{0,i}.
            if (x(0, i).value < kTrace) equilibrium = x(0, i);
            else if (x(k + 1, i).value < kTrace) equilibrium = x(k + 1, i);
            else equilibrium = fug[static_cast<std::size_t>(i)] - fug[static_cast<std::size_t>((k + 1) * nc + i)];
            sumRow += x(k, i);
            sumRow -= x(k + 1, i);
        }
    }
    for (int i = 0; i < nc; ++i) R[i] -= w.lastFraction * x(np - 1, i);
    return status;
}
