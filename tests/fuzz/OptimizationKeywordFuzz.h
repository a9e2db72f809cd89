#pragma once
// The optimisation keyword table that the fuzz targets reading optimisation
// input share, built once per process.

#include "Optimization/Keywords/OptimizationKeywords.h"

namespace trux_fuzz {

inline const OptimizationKeywordTable& optimizationTable()
{
    static const OptimizationKeywordTable table = [] {
        OptimizationKeywordTable t;
        registerOptimizationKeywords(t);
        return t;
    }();
    return table;
}

}  // namespace trux_fuzz
