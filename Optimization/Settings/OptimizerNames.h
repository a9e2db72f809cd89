#pragma once
// The optimiser words of OPTOPTS: which back-end a settings' optimizer name
// stands for.  Names are compared as the reader stores them (upper case,
// "OPT_ML"'s suffix removed): IPOPT, SNOPT and STEEPEST_DESCENT exactly;
// any name containing NLOPT is an NLopt algorithm (its part after "NLOPT_"
// is checked by the NLopt back-end).

#include <string>

enum class OptimizerKind {
    kIpopt,
    kSnopt,
    kNlopt,
    kSteepestDescent,
    kUnknown,
};

inline constexpr const char* kIpoptName = "IPOPT";
inline constexpr const char* kSnoptName = "SNOPT";
inline constexpr const char* kSteepestDescentName = "STEEPEST_DESCENT";
inline constexpr const char* kNloptFamilyWord = "NLOPT";

// The kind of `name`; kUnknown when it names no back-end.
OptimizerKind optimizerKind(const std::string& name);
