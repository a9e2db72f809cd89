/*
 * Copies a stored solution into a model's statuses and variables once the two are known to fit.
 * The record packs its values per block; the configuration row of a block's status names the
 * variables stored, and the index table gives each one's position in the packed row. The checks
 * all run before the first write, each relying on the ones before it, so a misfit is reported with
 * the model's data still unchanged and the parallel copy can index without tests.
 */
#include "Simulation/StoredSolution.h"

#include "Common/FatalError.h"
#include "Common/ParallelLoop.h"

namespace {

// The message of a stored solution that does not fit the model.
std::string storedSolutionMisfit(const std::string& fileName, int recordIndex, const std::string& reason)
{
    return "Stored solution " + std::to_string(recordIndex) + " of file " + fileName +
           " does not fit the model: " + reason + ". Exit...\n";
}

} // namespace

void applyStoredSolution(const StoredSolution& record, const std::string& fileName, int recordIndex,
                         ADvariableVector& variables, std::size_t width, std::vector<std::int32_t>& statuses,
                         int statusCount)
{
    auto misfit = [&](const std::string& reason) { return storedSolutionMisfit(fileName, recordIndex, reason); };
    const int nconf = record.nConfigurations;
    // Tested first because the count is the divisor in the checks that follow.
    if (nconf <= 0) fatalError(kExitInputError, misfit("it has " + std::to_string(nconf) + " configurations"));
    if (record.configTable.size() % static_cast<std::size_t>(nconf) != 0)
        fatalError(kExitInputError,
                   misfit("its configuration table of " + std::to_string(record.configTable.size()) +
                          " entries is not one row per each of its " + std::to_string(nconf) + " configurations"));
    // The row length serves twice: as entries per configuration row and as stored values per
    // block. A table of 12 entries for 3 configurations gives b = 4, so 40 values then make 10
    // blocks.
    const std::size_t b = record.configTable.size() / static_cast<std::size_t>(nconf);
    if (b == 0) fatalError(kExitInputError, misfit("its configuration rows are empty"));
    if (record.values.size() % b != 0)
        fatalError(kExitInputError, misfit(std::to_string(record.values.size()) + " stored values are not " +
                                           std::to_string(b) + " per block"));
    const std::size_t blocks = record.values.size() / b;
    if (blocks != record.statuses.size())
        fatalError(kExitInputError, misfit(std::to_string(blocks) + " rows of values for " +
                                           std::to_string(record.statuses.size()) + " statuses"));
    // A record with fewer blocks than the model is accepted, and the blocks beyond it keep their
    // state. The variables are checked as well because each block takes `width` of them.
    if (blocks > statuses.size() || blocks * width > variables.size())
        fatalError(kExitInputError,
                   misfit(std::to_string(blocks) + " blocks, the model has " + std::to_string(statuses.size())));

    // Every configuration row the stored statuses use, and every column and
    // position it names.
    for (std::size_t i = 0; i < blocks; ++i) {
        const int s = record.statuses[i];
        // The status must have a row in the record's configuration table and also be one the model
        // knows, as the two counts may differ.
        if (s < 0 || s >= nconf || s >= statusCount)
            fatalError(kExitInputError,
                       misfit("block " + std::to_string(i) + " has status " + std::to_string(s) + " (the record has " +
                              std::to_string(nconf) + " configurations, the model " + std::to_string(statusCount) +
                              " statuses)"));
    }
    // Covers every configuration, including those that no block's status selects.
    for (int s = 0; s < nconf; ++s) {
        const int* row = &record.configTable[static_cast<std::size_t>(s) * b];
        const int c = row[0];
        // Entry 0 holds the number of variables listed after it, so a row of 4 can name at most 3.
        if (c < 0 || static_cast<std::size_t>(c) >= b)
            fatalError(kExitInputError, misfit("configuration " + std::to_string(s) + " lists " + std::to_string(c) +
                                               " variables in a row of " + std::to_string(b)));
        for (int j = 1; j <= c; ++j) {
            const int v = row[j];
            // The bound by `width` keeps the write inside the block's own row of variables; the
            // bound by the index table's size protects the lookup just below.
            if (v < 0 || static_cast<std::size_t>(v) >= width || static_cast<std::size_t>(v) >= record.indexTable.size())
                fatalError(kExitInputError, misfit("configuration " + std::to_string(s) + " names variable " +
                                                   std::to_string(v) + " of a row of " + std::to_string(width)));
            const int position = record.indexTable[static_cast<std::size_t>(v)];
            if (position < 0 || static_cast<std::size_t>(position) >= b)
                fatalError(kExitInputError, misfit("variable " + std::to_string(v) + " is stored at position " +
                                                   std::to_string(position) + " of " + std::to_string(b)));
        }
    }

    // Each block writes its own status and variables.
    const long long blockCount = static_cast<long long>(blocks);
#pragma omp parallel for schedule(static) num_threads(loopThreads(blockCount, omp_get_max_threads(), kCellLoopWeight))
    for (long long block = 0; block < blockCount; ++block) {
        const std::size_t i = static_cast<std::size_t>(block);
        const int s = record.statuses[i];
        statuses[i] = s;
        const int* row = &record.configTable[static_cast<std::size_t>(s) * b];
        // Variables that the configuration does not list keep their former values, so a caller
        // that needs them consistent has to clear or rebuild them afterwards.
        for (int j = 1; j <= row[0]; ++j) {
            const std::size_t v = static_cast<std::size_t>(row[j]);
            ovrix::ADscalar& x = variables[i * width + v];
            // With width 10 and b = 4, variable 5 of block 2 stored at position 1 goes from
            // values[9] to variables[25].
            x.value = record.values[i * b + static_cast<std::size_t>(record.indexTable[v])];
            // The old derivatives belong to the value just replaced; the unknowns have to be
            // seeded again before derivatives are taken.
            x.clearDerivatives();
        }
    }
}
