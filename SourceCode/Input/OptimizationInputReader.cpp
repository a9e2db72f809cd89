/*
 * Hands each keyword to the reader's handler table.
 */
#include "Input/OptimizationInputReader.h"

OptimizationKeywordTable& optimizationKeywordTable()
{
    // Built on first call, whatever the static initialisation order.
    static OptimizationKeywordTable table;
    return table;
}

bool OptimizationInputReader::processKeyword(const std::string& keyword)
{
    return table_->dispatch(*this, keyword);
}
