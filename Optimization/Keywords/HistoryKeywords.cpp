// History-matching data keywords: HISTORY (measured rates, bottom-hole
// pressures and saturations with their standard deviations), FAULTS (faults
// as boxes of cells with a face direction) and MULTFAULTS (starting
// multiplier of each fault and whether the optimiser may change it).
//
// All three read their table first and ignore it, with a warning, unless the
// run is a history match that does not make a history.  Numbers take the
// default marker "*" and negative values; a refused number leaves its value
// unchanged.  Numbers that size data or select a state have no value to
// keep, so for them "*" is refused like any other unusable token.

#include "Optimization/Keywords/OptimizationKeywords.h"

#include <cstddef>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/KeywordStream.h"
#include "Input/OptimizationInputReader.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Problem/Regularization.h"

namespace {

// True when the data of history-matching keywords are to be used.
bool historyDataWanted()
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    return s.optimizationType == OptimizationSettings::kHistoryMatching && !s.makeHistory;
}

void warn(const std::string& text)
{
    Logger::instance().channel(kErrorLevel) << text << std::flush;
}

void readSaturationEntry(OptimizationSettings& s, const KeywordTokens& row, std::size_t i,
                         int& positiveDeviations)
{
    const std::size_t tokens = row.size();
    if (tokens < 4) fatalError(kExitInternalError, "Error: saturation history entry #", i, " is broken!\n\n");
    const std::size_t k = s.historySaturationNames.size();
    const std::size_t m = tokens - 4;
    int count = 0;
    if (!convertIntToken(row[3], count, false, false))
        fatalError(kExitInternalError, "Error: saturation history entry #", i, " has no valid cell count!\n\n");
    s.historySaturationNames.push_back(row[2] + "@" + row[1]);
    if (m == 0) return;  // the count alone: no data for this entry
    if (count < 0 || 3 * static_cast<std::size_t>(count) != m)
        fatalError(kExitInternalError, "\nError: saturation history entry #", i, " does not contain enough data!\n\n");

    const std::size_t n = static_cast<std::size_t>(count);
    // Earlier entries without data get places of n zeros as well.
    s.historySaturationCells.resize(k + 1, std::vector<int>(n, 0));
    s.historySaturationValues.resize(k + 1, std::vector<double>(n, 0.0));
    s.historySaturationDeviations.resize(k + 1, std::vector<double>(n, 0.0));
    std::vector<int>& cells = s.historySaturationCells[k];
    std::vector<double>& values = s.historySaturationValues[k];
    std::vector<double>& deviations = s.historySaturationDeviations[k];
    for (std::size_t j = 0; j < n; ++j) {
        convertIntToken(row[4 + 3 * j], cells[j], true, false);
        convertRealToken(row[5 + 3 * j], values[j], true, false);
        convertRealToken(row[6 + 3 * j], deviations[j], true, false);
        if (deviations[j] > 0.0) ++positiveDeviations;
    }
}

void readRateEntry(OptimizationSettings& s, const KeywordTokens& row, std::size_t i)
{
    const std::size_t tokens = row.size();
    if (tokens < 3) fatalError(kExitInternalError, "Error: rate/BHP history entry #", i, " is broken!\n\n");
    s.historyRateNames.push_back(row[0] + "@" + row[1]);
    s.historyRateStatus.push_back(row[2]);
    s.historyRateValues.emplace_back(4, 0.0);
    s.historyRateDeviations.emplace_back(4, 0.0);
    if (row[2] == "NON_ACTIVE") return;
    if (tokens != 11) fatalError(kExitInternalError, "Error: history entry #", i, " does not contain enough data!\n\n");
    std::vector<double>& values = s.historyRateValues.back();
    std::vector<double>& deviations = s.historyRateDeviations.back();
    for (std::size_t q = 0; q < 4; ++q) {
        convertRealToken(row[3 + 2 * q], values[q], true, false);
        convertRealToken(row[4 + 2 * q], deviations[q], true, false);
    }
}

}  // namespace

void readHistory(OptimizationInputReader& reader)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    KeywordRows rows;
    reader.stream >> rows;
    if (!historyDataWanted()) {
        warn("Warning: Keyword HISTORY is defined but ignored as we are making history!\n"
             "         History file will be re-written if the same name is chosen!\n\n");
        return;
    }
    if (rows.empty()) fatalError("Error: HISTORY does not contain any non-empty entry!\n\n", kExitInternalError);

    if (!rows[0].empty()) convertIntToken(rows[0][0], Regularization::instance().measurementCount, true, false);

    int positiveDeviations = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const KeywordTokens& row = rows[i];
        if (!row.empty() && row[0] == "SAT")
            readSaturationEntry(s, row, i, positiveDeviations);
        else
            readRateEntry(s, row, i);
    }
    if (positiveDeviations > 0) s.saturationDeviationsGiven = true;
}

void readFaults(OptimizationInputReader& reader)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    KeywordRows rows;
    reader.stream >> rows;
    if (!historyDataWanted()) {
        warn("Warning: Keyword FAULTS is defined but ignored as we are making history!\n");
        return;
    }
    if (rows.empty()) fatalError("Error: FAULTS does not contain any non-empty entry!\n\n", kExitInternalError);

    // A later FAULTS keyword replaces the earlier list.
    const std::size_t n = rows.size();
    s.faultNames.resize(n);
    s.faultBoxes.resize(n, std::vector<int>(6, 0));
    s.faultFaces.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const KeywordTokens& row = rows[i];
        const std::string entry = "Error: fault entry #" + std::to_string(i + 1);
        if (row.size() < 8) fatalError(kExitInternalError, entry, " is broken!\n\n");
        s.faultNames[i] = row[0];
        std::vector<int>& box = s.faultBoxes[i];
        box.resize(6, 0);
        for (std::size_t c = 0; c < 6; ++c) convertIntToken(row[1 + c], box[c], true, false);
        if (row[7] == "X")
            s.faultFaces[i] = 0;
        else if (row[7] == "Y")
            s.faultFaces[i] = 1;
        else if (row[7] == "Z")
            s.faultFaces[i] = 2;
        else
            fatalError(kExitInternalError, entry, " has incorrect face!\n\n");
    }
}

void readMultfaults(OptimizationInputReader& reader)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    KeywordRows rows;
    reader.stream >> rows;
    if (!historyDataWanted()) {
        warn("Warning: Keyword MULTFAULTS is defined but ignored as we are making history!\n");
        return;
    }
    if (rows.empty())
        warn("Warning: MULTFAULTS does not contain any non-empty entry,\n"
             "all multipliers for FAULTS will be set to value 1.0!\n\n");

    const std::size_t n = rows.size();
    s.multiplierFaultNames.resize(n);
    s.faultMultipliers.resize(n);
    s.faultMultiplierActive.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const KeywordTokens& row = rows[i];
        const std::string name = row.empty() ? std::string() : row[0];
        s.multiplierFaultNames[i] = name;
        s.faultMultipliers[i] = 1.0;
        s.faultMultiplierActive[i] = false;
        if (row.size() <= 1) {
            warn("Warning: fault " + name + " is assigned to multiplier 1.0 and opt_status = nonactive!\n\n");
            continue;
        }
        double multiplier = 1.0;
        convertRealToken(row[1], multiplier, true, false);
        s.faultMultipliers[i] = multiplier;
        if (row.size() == 2) {
            warn("Warning: fault " + name + " is assigned to opt_status = nonactive!\n\n");
            continue;
        }
        // The status has no value to keep: "*" is refused like a non-number.
        int status = 0;
        if (!convertIntToken(row[2], status, false, false))
            fatalError(kExitInternalError, "Error: fault ", name, " has unknown opt_status = ", row[2], "!\n\n");
        if (status == 1)
            s.faultMultiplierActive[i] = true;
        else if (status != 0)
            fatalError(kExitInternalError, "Error: fault ", name, " has unknown opt_status = ", status, "!\n\n");
    }
}
