// Names, local optimisers, bound encoding and result texts of the NLopt
// back-end.

#include "Optimization/Optimizers/NloptAlgorithms.h"

namespace nlopt_backend {

namespace {

// In NLopt's own order: the position is the algorithm code.
const char* const kNames[kAlgorithmCount] = {
    "GN_DIRECT", "GN_DIRECT_L", "GN_DIRECT_L_RAND", "GN_DIRECT_NOSCAL", "GN_DIRECT_L_NOSCAL",
    "GN_DIRECT_L_RAND_NOSCAL", "GN_ORIG_DIRECT", "GN_ORIG_DIRECT_L", "GD_STOGO", "GD_STOGO_RAND",
    "LD_LBFGS_NOCEDAL", "LD_LBFGS", "LN_PRAXIS", "LD_VAR1", "LD_VAR2", "LD_TNEWTON", "LD_TNEWTON_RESTART",
    "LD_TNEWTON_PRECOND", "LD_TNEWTON_PRECOND_RESTART", "GN_CRS2_LM", "GN_MLSL", "GD_MLSL", "GN_MLSL_LDS",
    "GD_MLSL_LDS", "LD_MMA", "LN_COBYLA", "LN_NEWUOA", "LN_NEWUOA_BOUND", "LN_NELDERMEAD", "LN_SBPLX",
    "LN_AUGLAG", "LD_AUGLAG", "LN_AUGLAG_EQ", "LD_AUGLAG_EQ", "LN_BOBYQA", "GN_ISRES", "AUGLAG", "AUGLAG_EQ",
    "G_MLSL", "G_MLSL_LDS", "LD_SLSQP", "LD_CCSAQ",
};

constexpr const char* kPrefix = "NLOPT_";

} // namespace

// An out-of-range code gives an empty string rather than a null pointer, so callers such as
// localOptimizerCode can build a std::string from it without a check.
const char* algorithmName(int code) { return code >= 0 && code < kAlgorithmCount ? kNames[code] : ""; }

// The match is exact and case-sensitive, prefix included: "NLOPT_LD_MMA" gives 24, its position in
// kNames, while "LD_MMA" alone gives kNoAlgorithm.
int algorithmCode(const std::string& optimizerName)
{
    for (int code = 0; code < kAlgorithmCount; ++code)
        if (optimizerName == std::string(kPrefix) + kNames[code]) return code;
    return kNoAlgorithm;
}

int localOptimizerCode(int code)
{
    // Held as a std::string so that the comparisons below test the characters, not the pointers.
    const std::string name = algorithmName(code);
    // These algorithms delegate to a subsidiary optimiser. The names that don't say whether
    // derivatives are used (AUGLAG, G_MLSL and their variants) get the gradient-based one too.
    for (const char* n : {"GD_MLSL", "GD_MLSL_LDS", "LD_AUGLAG", "LD_AUGLAG_EQ", "AUGLAG", "AUGLAG_EQ", "G_MLSL",
                          "G_MLSL_LDS"})
        if (name == n) return kLocalGradientOptimizer;
    for (const char* n : {"GN_MLSL", "GN_MLSL_LDS", "LN_AUGLAG", "LN_AUGLAG_EQ"})
        if (name == n) return kLocalDerivativeFreeOptimizer;
    return kNoAlgorithm;
}

// Packs a bound pair into one number whose sign tells constraintValue the side: lower 5 becomes
// -5, while lower 0 with upper 8 stays 8. A positive lower bound takes precedence over the upper.
double signedBound(double lower, double upper) { return lower > 0.0 ? -lower : upper; }

// NLopt treats an inequality as satisfied when its value is at most zero. With bound -5, g = 7
// gives -2 (met) and g = 3 gives 2 (violated); with bound 8, g = 7 gives -1.
double constraintValue(double g, double bound) { return bound >= 0.0 ? g - bound : -bound - g; }

// Each text breaks off after the first letter of a word, so the output that follows must complete
// it.
const char* resultText(int result)
{
    switch (result) {
    case 1: return "    Finished successfully\n    Optimal o";
    case 2: return "    Finished successfully (stopval was reached)\n    Optimal o";
    case 3: return "    Finished successfully (ftol_rel or ftol_abs was reached)\n    Optimal o";
    case 4: return "    Finished successfully (xtol_rel or xtol_abs was reached)\n    Optimal o";
    case 5: return "    Finished successfully (maxeval was reached)\n    Optimal o";
    case 6: return "    Finished successfully (maxtime was reached)\n    Optimal o";
    case -2: return "    Invalid arguments (e.g. lower bounds > upper bounds, unknown algorithm, etcetera)\n    O";
    case -3: return "    Ran out of memory\n    O";
    case -4: return "    Roundoff errors led to a breakdown of the optimization algorithm\n    O";
    // Also takes -1, 0 and any other code without a case above.
    default: return "    Generic failure\n    O";
    }
}

} // namespace nlopt_backend
