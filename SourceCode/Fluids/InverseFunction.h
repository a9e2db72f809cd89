#pragma once
// Residual of the phase-equilibrium equations of a mixture whose phase split
// is known, with derivatives: the function whose implicit derivatives
// Fluid::compute_dz takes.
//
// With np present phases (the registered present-phase list) and nc
// components:
//   S (nc + 1): P, T, z_0 .. z_{nc-2}  (z_{nc-1} = 1 - the others)
//   X (np nc + np - 1): x_{k,i} of present phase k, then nu_0 .. nu_{np-2}
//                       (nu_{np-1} = 1 - the others)
//   R (np nc + np - 1):
//     rows i < nc:           z_i - sum_k nu_k x_{k,i}
//     rows nc (k+1) + i:     f_{0,i} - f_{k+1,i}, or the trace fraction
//                            x_{0,i} (or x_{k+1,i}) when it is below 1e-10
//     rows np nc + k:        sum_i x_{k,i} - sum_i x_{k+1,i}
// for k = 0 .. np - 2.  The fugacities f come from the cubic solves of the
// fluid's phase objects (EOSPhase) at the fluid's EOS coefficients for
// (P, T), which eval computes first.  A phase whose cubic solve fails gets
// NaN fugacities (never those of an earlier call, possibly another cell's)
// and eval reports the failure, so that no derivative is built on them.
// eval is meant for a converged split: the fugacities' pressure derivative
// leaves out the x_i phi_i term, which is the fugacity residual over P and
// so vanishes there.
//
// Threading: the fluid, its present-phase list and the fugacity store are
// per thread (thread_local); each thread registers its own context before
// it evaluates, and nothing else may use them in between.

#include <vector>

#include "ovrix/AD.h"

class Fluid;

class InverseFunction {
public:
    // Registers the calling thread's fluid and present-phase list and sizes
    // its fugacity store to `storeSize` zero entries.
    static void setContext(Fluid* fluid, const std::vector<int>* presentPhases, int storeSize);

    // R(S, X) of the registered fluid and present phases; R is sized by the
    // caller.  0, or -1 when the cubic solve of some present phase failed
    // (its fugacities are NaN then).
    static int eval(ovrix::ADvector_T& residuals, const ovrix::ADvector_T& independents,
                     const ovrix::ADvector_T& unknowns);

    // Fugacities of the last evaluation: nc entries per present phase, in
    // list order.  Defined beside the thread-local store: reached from
    // other files through the compiler's thread-local wrapper, the store
    // showed as a null object in the sanitizer build.
    static const ovrix::ADvector_T& fugacities();

private:
    static thread_local ovrix::ADvector_T fug;
    static thread_local Fluid* contextFluid;
    static thread_local const std::vector<int>* contextPhases;
};
