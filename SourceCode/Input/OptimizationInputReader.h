#pragma once
// Reader of the optimisation input file.  Its processKeyword dispatches
// through a table of optimisation keyword handlers; the optimisation module
// registers its handlers in optimizationKeywordTable() before the file is
// read, e.g.
//
//     optimizationKeywordTable().add("SIMULATOR", readSimulator);
//
// with `void readSimulator(OptimizationInputReader& reader)` reading through
// reader.stream and resolving file names with reader.resolvePath(name).

#include <string>

#include "Input/InputFileReader.h"
#include "Input/KeywordTable.h"

class OptimizationInputReader;
using OptimizationKeywordTable = KeywordTable<OptimizationInputReader>;

// The process-wide table of optimisation keywords (empty until filled).
OptimizationKeywordTable& optimizationKeywordTable();

class OptimizationInputReader : public InputFileReader {
public:
    explicit OptimizationInputReader(const OptimizationKeywordTable& table = optimizationKeywordTable())
        : table_(&table)
    {
        stream.setErrorStyle(InputErrorStyle::Optimization);
    }
    // The reader keeps a reference to its table: a temporary table is refused.
    explicit OptimizationInputReader(OptimizationKeywordTable&&) = delete;

    bool processKeyword(const std::string& keyword) override;
    bool tableKnows(std::string_view keyword) const override { return table_->knows(keyword); }

    const OptimizationKeywordTable& table() const { return *table_; }

private:
    const OptimizationKeywordTable* table_;
};
