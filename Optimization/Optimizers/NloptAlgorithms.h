#pragma once
// The NLopt back-end's vocabulary: the algorithm names an OPTOPTS word may
// give after "NLOPT_" (a name's position is NLopt's algorithm code), the
// local optimiser some algorithms need, the one-number encoding of a
// constraint's bounds, and the words for NLopt's result codes.

#include <string>

namespace nlopt_backend {

constexpr int kAlgorithmCount = 42;
constexpr int kNoAlgorithm = -1;
constexpr int kLocalGradientOptimizer = 24;     // LD_MMA
constexpr int kLocalDerivativeFreeOptimizer = 25;  // LN_COBYLA

// Name of the algorithm of a code (0 .. kAlgorithmCount - 1).
const char* algorithmName(int code);

// The code of an optimiser name "NLOPT_<name>" (exact match), or
// kNoAlgorithm.
int algorithmCode(const std::string& optimizerName);

// The code of an optimiser name, after checking it: a name outside the
// table, or an algorithm the NLopt library was built without, ends the run
// with its message (exit code -1).
int checkedAlgorithmCode(const std::string& optimizerName);

// The local optimiser a code needs, or kNoAlgorithm.
int localOptimizerCode(int code);

// A constraint l <= g <= u as one signed bound b: -l when l > 0 (only the
// lower bound is kept), otherwise u.  Its NLopt form is c <= 0 with
// c = g - b for b >= 0 and c = -b - g for b < 0.
double signedBound(double lower, double upper);
double constraintValue(double g, double bound);

// The text of a result code, which "bjective value: " completes.
const char* resultText(int result);

} // namespace nlopt_backend

// NLopt's callbacks over the installed problem object (ActiveNLPsolver.h).
// The objective: its value, and its gradient when asked.  The constraints:
// c(i) <= 0 from the signed bounds in `data` (signedBound), and their
// gradients, the rows of lower bounds negated.  Every non-finite gradient
// entry is written at the debug level as "grad[<index>] = <value>" and
// becomes 0.
double nloptObjective(unsigned n, const double* x, double* gradient, void* data);
void nloptConstraint(unsigned m, double* result, unsigned n, const double* x, double* gradient, void* data);
