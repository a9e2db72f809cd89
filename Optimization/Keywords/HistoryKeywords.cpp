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

// Ends the run on an entry that its row does not fill: the entry's message,
// then the keyword's place and the values read (rows whose '/' is missing
// run into one entry, and each of their measurements would be lost).
[[noreturn]] void refuseEntryData(const KeywordStream& where, const std::string& message, std::size_t tokens,
                                  const std::string& expected)
{
    Logger::instance().channel(kErrorLevel) << message << std::flush;
    where.refuse(0, "the entry holds " + std::to_string(tokens) + " values, " + expected +
                        "; a row without the '/' that ends it runs on into the next one.");
}

void readSaturationEntry(const KeywordStream& where, OptimizationSettings& s, const KeywordTokens& row, std::size_t i,
                         int& positiveDeviations)
{
    const std::size_t tokens = row.size();
    if (tokens < 4) fatalError(kExitInternalError, "Error: saturation history entry #", i, " is broken!\n\n");
    const std::size_t k = s.historySaturationNames.size();
    const std::size_t m = tokens - 4;
    int count = 0;
    if (!convertIntToken(where, row[3], count, false, false))
        fatalError(kExitInternalError, "Error: saturation history entry #", i, " has no valid cell count!\n\n");
    s.historySaturationNames.push_back(row[2] + "@" + row[1]);
    if (m == 0) return;  // the count alone: no data for this entry
    if (count < 0 || 3 * static_cast<std::size_t>(count) != m)
        refuseEntryData(where, "\nError: saturation history entry #" + std::to_string(i) +
                                   " does not contain enough data!\n\n",
                        tokens,
                        count < 0 ? "and its cell count " + std::to_string(count) + " is negative"
                                  : "where its cell count " + std::to_string(count) + " asks for " +
                                        std::to_string(4 + 3 * static_cast<long long>(count)) +
                                        " (SAT, region, name, the count, then cell, value and deviation per cell)");

    const std::size_t n = static_cast<std::size_t>(count);
    // Earlier entries without data get places of n zeros as well.
    s.historySaturationCells.resize(k + 1, std::vector<int>(n, 0));
    s.historySaturationValues.resize(k + 1, std::vector<double>(n, 0.0));
    s.historySaturationDeviations.resize(k + 1, std::vector<double>(n, 0.0));
    std::vector<int>& cells = s.historySaturationCells[k];
    std::vector<double>& values = s.historySaturationValues[k];
    std::vector<double>& deviations = s.historySaturationDeviations[k];
    for (std::size_t j = 0; j < n; ++j) {
        convertIntToken(where, row[4 + 3 * j], cells[j], true, false);
        convertRealToken(where, row[5 + 3 * j], values[j], true, false);
        convertRealToken(where, row[6 + 3 * j], deviations[j], true, false);
        if (deviations[j] > 0.0) ++positiveDeviations;
    }
}

// The rate/BHP measurements of an entry, counted as the history making
// counts them: a gas, oil or water rate that is not 0 and not the rate the
// well was held at, and the bottom-hole pressure of a well not held at it.
int measurementsOf(const std::string& status, const std::vector<double>& values)
{
    static constexpr const char* kRateControls[3] = {"GAS_RATE", "OIL_RATE", "WATER_RATE"};
    int count = 0;
    for (std::size_t q = 0; q < 3; ++q)
        if (values[q] != 0.0 && status != kRateControls[q]) ++count;
    if (status != "BHP") ++count;
    return count;
}

void readRateEntry(const KeywordStream& where, OptimizationSettings& s, const KeywordTokens& row, std::size_t i,
                   int& measurements)
{
    const std::size_t tokens = row.size();
    if (tokens < 3) fatalError(kExitInternalError, "Error: rate/BHP history entry #", i, " is broken!\n\n");
    s.historyRateNames.push_back(row[0] + "@" + row[1]);
    s.historyRateStatus.push_back(row[2]);
    s.historyRateValues.emplace_back(4, 0.0);
    s.historyRateDeviations.emplace_back(4, 0.0);
    if (row[2] == "NON_ACTIVE") return;
    if (tokens != 11)
        refuseEntryData(where, "Error: history entry #" + std::to_string(i) + " does not contain enough data!\n\n",
                        tokens,
                        "where a rate/BHP entry holds 11 (well, region, control, then the gas, oil and water rates and "
                        "the BHP, each with its deviation)");
    std::vector<double>& values = s.historyRateValues.back();
    std::vector<double>& deviations = s.historyRateDeviations.back();
    for (std::size_t q = 0; q < 4; ++q) {
        convertRealToken(where, row[3 + 2 * q], values[q], true, false);
        convertRealToken(where, row[4 + 2 * q], deviations[q], true, false);
    }
    measurements += measurementsOf(row[2], values);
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

    int& stated = Regularization::instance().measurementCount;
    const bool countGiven = !rows[0].empty() && rows[0][0] != "*";
    if (!rows[0].empty()) convertIntToken(reader.stream, rows[0][0], stated, true, false);

    int positiveDeviations = 0;
    int measurements = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const KeywordTokens& row = rows[i];
        if (!row.empty() && row[0] == "SAT")
            readSaturationEntry(reader.stream, s, row, i, positiveDeviations);
        else
            readRateEntry(reader.stream, s, row, i, measurements);
    }
    if (positiveDeviations > 0) s.saturationDeviationsGiven = true;
    // The count normalises the misfit: one that the entries do not bear out
    // tells of entries lost on the way (rows whose '/' is missing).
    if (countGiven && stated != measurements)
        reader.stream.refuse(0, "the first row gives " + std::to_string(stated) +
                                    " rate/BHP measurements, but the entries hold " + std::to_string(measurements) +
                                    " (a gas, oil or water rate that is not 0 and not the well's control, and the "
                                    "BHP of a well not held at its BHP, count one each).");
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
        for (std::size_t c = 0; c < 6; ++c) convertIntToken(reader.stream, row[1 + c], box[c], true, false);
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
        convertRealToken(reader.stream, row[1], multiplier, true, false);
        s.faultMultipliers[i] = multiplier;
        if (row.size() == 2) {
            warn("Warning: fault " + name + " is assigned to opt_status = nonactive!\n\n");
            continue;
        }
        // The status has no value to keep: "*" is refused like a non-number.
        int status = 0;
        if (!convertIntToken(reader.stream, row[2], status, false, false))
            fatalError(kExitInternalError, "Error: fault ", name, " has unknown opt_status = ", row[2], "!\n\n");
        if (status == 1)
            s.faultMultiplierActive[i] = true;
        else if (status != 0)
            fatalError(kExitInternalError, "Error: fault ", name, " has unknown opt_status = ", status, "!\n\n");
    }
}
