#include "Optimization/Keywords/OptimizationKeywords.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/DeckKeywords.h"
#include "Input/KeywordStream.h"
#include "Input/OptimizationInputReader.h"
#include "Input/TokenConversion.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Problem/Regularization.h"

namespace {

const char* const kDashes = "--------------------------------------------------\n";

// Well-control words of OPTPARS; a word is one when " WORD " occurs here.
const std::string kWellControlWords = " WBHP WOPR WWPR WWIR WGPR WGIR WLPR ";

// Quantity words of OPTCONS; a word is one when " WORD " occurs here.
const std::string kConstraintQuantities =
    " WOPR WWPR WWIR WGPR WGIR FOPR FWPR FWIR FGPR FGIR WGOR FGOR WWCT FWCT WLPR FLPR WBHP"
    " FGIT FWIT FGPT FOPT FWPT ";

bool isListedWord(const std::string& list, const std::string& word)
{
    return list.find(" " + word + " ") != std::string::npos;
}

struct ObjectiveTerm {
    std::string_view word;
    int type;  // optimisation type the word belongs to
    std::string_view phase;
    bool injection;
};

constexpr ObjectiveTerm kObjectiveTerms[] = {
    {"FOPT", OptimizationSettings::kProductionOptimization, "OIL", false},
    {"FWPT", OptimizationSettings::kProductionOptimization, "WATER", false},
    {"FWIT", OptimizationSettings::kProductionOptimization, "WATER", true},
    {"FGPT", OptimizationSettings::kProductionOptimization, "GAS", false},
    {"FGIT", OptimizationSettings::kProductionOptimization, "GAS", true},
    {"HMOP", OptimizationSettings::kHistoryMatching, "OIL", false},
    {"HMWP", OptimizationSettings::kHistoryMatching, "WATER", false},
    {"HMGP", OptimizationSettings::kHistoryMatching, "GAS", false},
    {"HMWI", OptimizationSettings::kHistoryMatching, "WATER", true},
    {"HMGI", OptimizationSettings::kHistoryMatching, "GAS", true},
    {"HMPP", OptimizationSettings::kHistoryMatching, "PRESSURE", false},
    {"HMPI", OptimizationSettings::kHistoryMatching, "PRESSURE", true},
    {"HMSG", OptimizationSettings::kHistoryMatching, "SATGAS", false},
    {"HMSO", OptimizationSettings::kHistoryMatching, "SATOIL", false},
    {"HMSW", OptimizationSettings::kHistoryMatching, "SATWATER", false},
};

const ObjectiveTerm* findObjectiveTerm(const std::string& word, int type)
{
    for (const ObjectiveTerm& term : kObjectiveTerms)
        if (term.type == type && term.word == word) return &term;
    return nullptr;
}

int wellControlCode(const std::string& word)
{
    if (word == "WBHP") return kControlWBHP;
    if (word == "WOPR") return kControlWOPR;
    if (word == "WWPR") return kControlWWPR;
    if (word == "WGPR") return kControlWGPR;
    if (word == "WGIR") return kControlWGIR;
    if (word == "WWIR") return kControlWWIR;
    return kControlWLPR;
}

// Appends the integers first, first + 1, ..., last (nothing when first > last).
void appendRange(std::vector<int>& list, int first, int last)
{
    for (long long v = first; v <= last; ++v) list.push_back(static_cast<int>(v));
}

// Appends one control with the default name, range, bounds and steps.
void appendControl(OptimizationSettings& s, int code, const std::string& name, int rangeDefault)
{
    s.controlKinds.push_back(code);
    s.controlNames.push_back(name);
    s.controlRangeStart.push_back(rangeDefault);
    s.controlRangeEnd.push_back(rangeDefault);
    s.controlLowerBounds.push_back(s.defaultLowerBound);
    s.controlUpperBounds.push_back(s.defaultUpperBound);
    s.controlFirstSteps.push_back(0);
    s.controlLastSteps.push_back(OptimizationSettings::kLastStep);
}

// Range token of OPTPARS: "i" gives i..i, "i:j" gives i..j, a token holding
// '*' without ':' keeps the range.  Each index keeps its value when refused.
void readRangeToken(const std::string& token, int& start, int& end)
{
    const std::size_t colon = token.find(':');
    if (colon != std::string::npos) {
        convertIntToken(token.substr(0, colon), start, true, true);
        convertIntToken(token.substr(colon + 1), end, true, true);
        return;
    }
    if (token.find('*') != std::string::npos) return;
    int index = start;
    if (convertIntToken(token, index, true, true)) {
        start = index;
        end = index;
    }
}

}  // namespace

// ---------------------------------------------------------------- helpers

void registerOptimizationKeywords(OptimizationKeywordTable& table)
{
    if (table.knows("SIMULATOR")) return;
    // The settings record exists before the first keyword is compared.
    table.addGroup([](OptimizationInputReader&, const std::string&) {
        OptimizationSettings::instance();
        return false;
    });
    table.add("SIMULATOR", readSimulator);
    table.add("MAKEHIST", readMakehist);
    table.add("MAKESMPL", readMakesmpl);
    table.add("MAKENOISE", readMakenoise);
    table.add("OPTCONS", readOptcons);
    table.add("OPTFUNC", readOptfunc);
    table.add("OPTMCDM", readOptmcdm);
    table.add("OPTPARS", readOptpars);
    table.add("OPTMAP", readOptmap);
    table.add("OPTTUNE", readOpttune);
    table.add("OPTDIMS", readOptdims);
    table.add("OPTOPTS", readOptopts);
    table.add("OPTCHCK", readOptchck);
    table.add("OPTFOUT", readOptfout);
    table.add("OPTLOAD", readOptload);
    table.add("HISTORY", readHistory);
    table.add("OPTREG", readOptreg);
    table.add("FAULTS", readFaults);
    table.add("MULTFAULTS", readMultfaults);
    // Last: a keyword of the simulator deck is noted (and still reported as
    // unknown), so that a deck given in place of this file can be named.
    table.addGroup([](OptimizationInputReader&, const std::string& keyword) {
        if (isDeckKeyword(keyword)) OptimizationSettings::instance().deckKeywordsInInput.push_back(keyword);
        return false;
    });
}

bool isDeckKeyword(const std::string& keyword)
{
    const DeckKeywordLists& lists = deckKeywordLists();
    for (const DeckKeywordList* list : {&lists.grid, &lists.rock, &lists.fluid, &lists.well, &lists.control,
                                        &lists.thermal})
        if (list->contains(keyword)) return true;
    return false;
}

void announceHistoryMatching()
{
    OptimizationSettings::instance().optimizationType = OptimizationSettings::kHistoryMatching;
    Logger::instance().channel(kErrorLevel) << "\nPerforming History Matching Optimization . . . \n"
                                  << kDashes << std::endl;
}

void announceProductionOptimization()
{
    OptimizationSettings::instance().optimizationType = OptimizationSettings::kProductionOptimization;
    Logger::instance().channel(kErrorLevel) << "\nPerforming Production Optimization . . . \n"
                                  << kDashes << std::endl;
}

void checkRunModeType(const std::string& keyword)
{
    const int type = OptimizationSettings::instance().optimizationType;
    if (type == OptimizationSettings::kTypeUnknown)
        announceHistoryMatching();
    else if (type == OptimizationSettings::kProductionOptimization)
        fatalError(kExitInternalError, "Wrong keyword ", keyword, " for Production Optimization!\n");
}

bool convertIntToken(const std::string& token, int& target, bool allowDefault, bool nonNegative)
{
    int value = target;
    if (!parseIntToken(token, value, allowDefault, nonNegative)) return false;
    target = value;
    return true;
}

bool convertRealToken(const std::string& token, double& target, bool allowDefault, bool nonNegative)
{
    double value = target;
    if (!parseRealToken(token, value, allowDefault, nonNegative)) return false;
    target = value;
    return true;
}

namespace {

template <class T, class Parse>
bool keepNegative(const std::string& token, T& target, Parse parse)
{
    T value = target;
    if (!parse(token, value, true, false)) return false;
    target = value;
    if (value < T(0)) {
        Logger::instance().channel(kErrorLevel) << kNegativeParameterMessage << std::flush;
        return false;
    }
    return true;
}

} // namespace

bool convertTokenKeepingNegative(const std::string& token, int& target)
{
    return keepNegative(token, target, parseIntToken);
}

bool convertTokenKeepingNegative(const std::string& token, double& target)
{
    return keepNegative(token, target, parseRealToken);
}

// ------------------------------------------------------- run-mode keywords

void readSimulator(OptimizationInputReader& reader)
{
    // One word with its case kept; the '/' after it is met by the reader as
    // an empty keyword.
    std::string word;
    reader.stream.readWord(word);
    OptimizationSettings::instance().simulatorInputPath = reader.resolvePath(word);
}

void readMakehist(OptimizationInputReader& reader)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    Regularization& reg = Regularization::instance();
    checkRunModeType("MAKEHIST");
    KeywordRows rows;
    readTableKeepCase(reader.stream, rows);

    if (rows.empty()) fatalError("Error: parameters for MAKEHIST keyword are not defined!\n", kExitInternalError);

    if (s.makeSamples) {
        Logger::instance().channel(kErrorLevel) << "Warning: keyword MAKEHIST is used in presence of MAKESMPL!"
                                      << std::endl;
        s.makeHistory = false;
    } else {
        s.makeHistory = true;
    }

    for (const KeywordTokens& row : rows) {
        const std::size_t n = row.size();
        if (n == 0) fatalError("Error: history file name is not specified in MAKEHIST!\n", kExitInternalError);
        const std::string word = upperCased(row[0]);

        if (word == "NOISE") {
            if (n > 1) convertRealToken(row[1], reg.rateNoiseStdMin, true, false);
            if (n > 2) convertRealToken(row[2], reg.rateNoiseStdMax, true, false);
            if (n > 3) convertRealToken(row[3], reg.rateNoiseStd, true, false);
            if (n > 4) convertRealToken(row[4], reg.pressureNoiseStd, true, false);
            if (n > 5) s.productionNoiseFileName = row[5];
            if (reg.rateNoiseStd != 0.0 || reg.pressureNoiseStd != 0.0)
                s.addProductionNoise = true;
            else
                Logger::instance().channel(kErrorLevel)
                    << "Warning: parameters for NOISE keyword are not defined, noise will not be added!"
                    << std::endl;
        } else if (word == "NOISESAT") {
            if (n > 1) convertRealToken(row[1], reg.gasSaturationNoiseStd, true, false);
            if (n > 2) convertRealToken(row[2], reg.liquidSaturationNoiseStd, true, false);
            if (n > 3) reg.saturationNoiseModel = upperCased(row[3]);
            if (n > 4 && upperCased(row[4]) == "YES") reg.saturationFilterActive = true;
            if (n > 5) s.saturationNoiseFileName = row[5];
            if (reg.gasSaturationNoiseStd != 0.0 || reg.liquidSaturationNoiseStd != 0.0)
                s.addSaturationNoise = true;
            else
                Logger::instance().channel(kErrorLevel)
                    << "Warning: parameters for NOISESAT keyword are not defined, noise will not be added!"
                    << std::endl;
        } else if (word == "SAT") {
            s.saturationHistory = true;
            // Region numbers have no stored value to fall back on: "*" is
            // refused like any other unusable token, and a refused number
            // appends nothing.
            if (n == 2) {
                int region = 0;
                if (convertIntToken(row[1], region, false, false)) s.saturationRegions.push_back(region);
            } else if (n == 3) {
                int first = 0;
                int last = 0;
                const bool firstOk = convertIntToken(row[1], first, false, false);
                const bool lastOk = convertIntToken(row[2], last, false, false);
                if (firstOk && lastOk) appendRange(s.saturationRegions, first, last);
            }
        } else {
            s.historyFileName = reader.resolvePath(row[0]);
            if (n > 1 && row[1] != "*") s.simulatorInputPath = reader.resolvePath(row[1]);
        }
    }
    // The announcement names the history-matching family; say what this run
    // mode does.
    if (s.makeHistory) Logger::instance().channel(kErrorLevel) << kMakehistMeaning << std::endl;
}

void readMakesmpl(OptimizationInputReader& reader)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    Regularization& reg = Regularization::instance();
    checkRunModeType("MAKESMPL");

    if (s.makeHistory)
        fatalError("Error: keywords MAKEHIST and MAKESMPL cannot be used simultaneously!\n", kExitInternalError);
    s.makeSamples = true;
    KeywordTokens record;
    readRecordKeepCase(reader.stream, record);

    const std::size_t n = record.size();
    if (n == 0) fatalError("Error: parameters for MAKESMPL keyword are not defined!\n", kExitInternalError);
    if (n == 1) fatalError("Keyword MAKESMPL: file path(s) not specified!\n", kExitInternalError);

    reg.sampleInputRoot = reader.resolvePath(record[0]);
    reg.sampleOutputRoot = reader.resolvePath(record[1]);
    if (n > 2 && record[2] != "*") convertIntToken(record[2], reg.firstSampleNumber, true, false);
    if (n > 3 && record[3] != "*") convertIntToken(record[3], reg.sampleCount, true, false);
    if (n > 4 && upperCased(record[4]) == "NO") reg.samplesInLogScale = false;
    if (n > 5 && upperCased(record[5]) == "NO") reg.saveSamplesInLogScale = false;
    if (n > 6 && upperCased(record[6]) == "YES") s.simulateSamples = true;
}

void readMakenoise(OptimizationInputReader& reader)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    checkRunModeType("MAKENOISE");
    KeywordTokens record;
    readRecordKeepCase(reader.stream, record);

    if (s.makeHistory)
        Logger::instance().channel(kErrorLevel) << "Warning: keyword MAKEHIST will be ignored as MAKENOISE is found!"
                                      << std::endl;
    s.makeHistory = true;
    s.makeNoise = true;

    const std::size_t n = record.size();
    if (n != 4) fatalError(kExitInternalError, "Error: keyword MAKENOISE has ", n, " instead of 4 parameters!\n");

    if (record[0] != "*") s.productionNoiseFileName = reader.resolvePath(record[0]);
    if (record[1] != "*") s.saturationNoiseFileName = reader.resolvePath(record[1]);
    if (record[2] != "*") s.simulatorInputPath = reader.resolvePath(record[2]);
    convertIntToken(record[3], s.noiseRealizations, true, false);
    Logger::instance().channel(kErrorLevel) << kMakenoiseMeaning << std::endl;
}

// ------------------------------------------- objective and constraint keywords

namespace {

// True when the whole token reads as a real number.
bool isNumberToken(const std::string& token)
{
    if (token.empty()) return false;
    char* end = nullptr;
    std::strtod(token.c_str(), &end);
    return end == token.c_str() + token.size();
}

}  // namespace

void readOptcons(OptimizationInputReader& reader)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    KeywordRows rows;
    reader.stream >> rows;

    if (s.optimizationType == OptimizationSettings::kHistoryMatching) {
        s.hasConstraints = false;
        if (!rows.empty())
            Logger::instance().channel(kErrorLevel)
                << "All constraints in OPTCONS ignored. Performing History Matching . . . " << std::endl;
        return;
    }
    if (s.optimizationType != OptimizationSettings::kProductionOptimization)
        fatalError("Error: no existing type of optimization is defined.\n", kExitInternalError);
    if (rows.empty()) {
        Logger::instance().channel(kErrorLevel) << "Warning: no constraints specified\n" << std::flush;
        return;
    }

    s.hasConstraints = true;
    for (const KeywordTokens& row : rows) {
        const std::size_t n = row.size();
        if (n < 2 || !isListedWord(kConstraintQuantities, row[0])) continue;

        const bool lower = n > 2 && (row[2] == ">" || row[2] == "GE");
        if (n > 2 && isNumberToken(row[2])) {
            Logger::instance().channel(kErrorLevel)
                << "Warning: OPTCONS keyword: in the row for " << row[0] << " at " << row[1] << " the number "
                << row[2] << " stands where the sense (<, LE, > or GE) is expected; it is not taken as a bound, "
                << "and the row gives an upper bound" << (n > 3 ? "" : " of the default value") << ".\n";
        }
        const std::string name = std::string(lower ? "MIN " : "MAX ") + row[0] + " @ " + row[1];

        std::size_t k = 0;
        while (k < s.constraintNames.size() && s.constraintNames[k] != name) ++k;
        if (k == s.constraintNames.size()) {
            s.constraintNames.push_back(name);
            s.constraintBounds.push_back(lower ? 0.0 : s.defaultConstraintBound);
            s.constraintFirstSteps.push_back(0);
            s.constraintSteps.emplace_back();
        }

        if (n > 3 && row[3] != "*") {
            // Only a bound read from this row is negated; "*" keeps the stored
            // bound, which for a lower bound is negated already.
            double bound = 0.0;
            if (convertRealToken(row[3], bound, false, true))
                s.constraintBounds[k] = lower ? -bound : bound;
        }

        // Step numbers have no stored value to fall back on: "*" is refused
        // and a refused step number changes nothing.
        if (n == 5) {
            int step = 0;
            if (convertIntToken(row[4], step, false, true) && step != 0) {
                int& first = s.constraintFirstSteps[k];
                first = (first == 0) ? step : std::min(first, step);
            }
        } else if (n >= 6) {
            int a = 0;
            int b = 0;
            const bool aOk = convertIntToken(row[4], a, false, true);
            const bool bOk = convertIntToken(row[5], b, false, true);
            if (aOk && bOk) {
                std::vector<int>& steps = s.constraintSteps[k];
                appendRange(steps, a, b);
                steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
            }
        }
    }
}

void readOptfunc(OptimizationInputReader& reader)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    KeywordRows rows;
    reader.stream >> rows;

    if (rows.empty()) fatalError("Error: parameters for OPTFUNC keyword are not defined!\n", kExitInternalError);

    if (s.optimizationType == OptimizationSettings::kTypeUnknown) {
        const KeywordTokens& first = rows.front();
        if (!first.empty() && first[0].compare(0, 2, "HM") == 0)
            announceHistoryMatching();
        else
            announceProductionOptimization();
    }

    const bool history = s.optimizationType == OptimizationSettings::kHistoryMatching;
    s.objectivePhases.emplace_back();
    s.objectiveInjection.emplace_back();
    s.objectiveWells.emplace_back();
    s.objectiveWeights.emplace_back();
    s.objectiveFirstSteps.push_back(0);
    s.objectiveLastSteps.push_back(OptimizationSettings::kLastStep);
    const std::size_t b = s.objectiveWeights.size() - 1;

    if (history) {
        s.objectiveTypes.push_back("FLSM");
    } else {
        s.objectiveTypes.push_back("FNPV");
        s.objectiveDiscounts.emplace_back();
    }
    s.objectiveDomains.push_back("FIELD");
    const char* const ignored = history
        ? " in OPTFUNC found and ignored. Performing History Matching . . . "
        : " in OPTFUNC found and ignored. Performing Production Optimization . . . ";

    for (const KeywordTokens& row : rows) {
        const std::size_t n = row.size();
        if (n == 0) {
            Logger::instance().channel(kErrorLevel) << "Warning: empty row in OPTFUNC ignored!" << std::endl;
            continue;
        }
        KeywordTokens t = row;
        if (t.size() == 1) t.push_back("FIELD");
        if (t.size() == 2) t.push_back("1.0");
        if (!history && t.size() == 3) t.push_back("0.0");
        if (t[1] == "*") t[1] = "FIELD";

        // A weight, price or discount has no stored value to fall back on:
        // "*" is refused, and a refused token keeps the value that an absent
        // token gives (weight and price 1.0, discount 0.0).
        double weight = 1.0;
        double discount = 0.0;
        convertRealToken(t[2], weight, false, false);
        if (!history) convertRealToken(t[3], discount, false, false);

        const ObjectiveTerm* term = findObjectiveTerm(t[0], s.optimizationType);
        if (!term) {
            Logger::instance().channel(kErrorLevel) << "Wrong parameter " << t[0] << ignored << std::endl;
            continue;
        }
        s.objectivePhases[b].emplace_back(term->phase);
        s.objectiveInjection[b].push_back(term->injection);
        if (t[0] == "HMSG" || t[0] == "HMSO" || t[0] == "HMSW") t[1] = "FIELD";
        s.objectiveWells[b].push_back(t[1]);
        s.objectiveWeights[b].push_back(weight);
        if (!history) s.objectiveDiscounts.back().push_back(discount);

        // Step limits have no stored value either: "*" is refused, and a
        // refused step changes nothing.
        const std::size_t firstIndex = history ? 3 : 4;
        if (n > firstIndex) {
            int step = 0;
            if (convertIntToken(t[firstIndex], step, false, true) && step > s.objectiveFirstSteps[b])
                s.objectiveFirstSteps[b] = step;
        }
        if (n > firstIndex + 1) {
            int step = 0;
            if (convertIntToken(t[firstIndex + 1], step, false, true) && step < s.objectiveLastSteps[b])
                s.objectiveLastSteps[b] = step;
        }
    }

    double sum = 0.0;
    for (double w : s.objectiveWeights[b]) sum += std::fabs(w);
    if (s.objectiveWeights[b].empty() || sum == 0.0)
        fatalError("Error: components for NPV or LSM objective function are not defined!\n", kExitInternalError);
}

void readOptmcdm(OptimizationInputReader& reader)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    KeywordTokens record;
    reader.stream >> record;
    const std::size_t n = record.size();
    if (n == 0) fatalError("Error: parameters for OPTMCDM keyword are not defined!\n", kExitInternalError);

    s.decisionMaker = record[0];
    if (n > 1) {
        s.decisionMakerParameters.resize(n - 1, 0.0);
        for (std::size_t i = 1; i < n; ++i)
            convertRealToken(record[i], s.decisionMakerParameters[i - 1], true, true);
    }
}

// --------------------------------------------------------- control keyword

void readOptpars(OptimizationInputReader& reader)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    ControlSpaceReduction::instance();
    KeywordRows rows;
    reader.stream >> rows;

    if (rows.empty()) fatalError("Error: parameters for OPTPARS keyword are not defined!\n", kExitInternalError);

    if (s.optimizationType == OptimizationSettings::kTypeUnknown) {
        const KeywordTokens& first = rows.front();
        if (!first.empty() && (first[0].find("PERM") != std::string::npos ||
                               first[0].find("TRAN") != std::string::npos))
            announceHistoryMatching();
        else
            announceProductionOptimization();
    }
    const bool history = s.optimizationType == OptimizationSettings::kHistoryMatching;

    for (const KeywordTokens& row : rows) {
        const std::size_t n = row.size();
        if (n == 0) {
            Logger::instance().channel(kErrorLevel) << "Warning: empty row in OPTPARS ignored!" << std::endl;
            continue;
        }
        const std::string& word = row[0];

        if (isListedWord(kWellControlWords, word)) {
            if (history) {
                Logger::instance().channel(kErrorLevel)
                    << word << " control in OPTPARS ignored. Performing History Matching . . . " << std::endl;
                continue;
            }
            appendControl(s, wellControlCode(word), n < 2 ? std::string("*") : row[1],
                          s.defaultWellControlIndex);
            const std::size_t i = s.controlKinds.size() - 1;
            if (n > 2) convertTokenKeepingNegative(row[2], s.controlLowerBounds[i]);
            if (n > 3) convertTokenKeepingNegative(row[3], s.controlUpperBounds[i]);
            if (n > 4) convertIntToken(row[4], s.controlFirstSteps[i], true, true);
            if (n > 5) convertIntToken(row[5], s.controlLastSteps[i], true, true);
        } else if (word == "CWIN") {
            if (history) {
                Logger::instance().channel(kErrorLevel)
                    << "CWIN control in OPTPARS ignored. Performing History Matching . . . " << std::endl;
                continue;
            }
            if (n < 2) {
                Logger::instance().channel(kErrorLevel)
                    << "Warning: CWIN control in OPTPARS without a well name ignored!" << std::endl;
                continue;
            }
            appendControl(s, kControlCWIN, row[1], s.defaultWellControlIndex);
            const std::size_t i = s.controlKinds.size() - 1;
            if (n > 2) readRangeToken(row[2], s.controlRangeStart[i], s.controlRangeEnd[i]);
            if (n > 3) convertTokenKeepingNegative(row[3], s.controlLowerBounds[i]);
            if (n > 4) convertTokenKeepingNegative(row[4], s.controlUpperBounds[i]);
            if (n > 5) convertIntToken(row[5], s.controlFirstSteps[i], true, true);
            if (n > 6) convertIntToken(row[6], s.controlLastSteps[i], true, true);
        } else if (word == "PERM" || word == "TRAN") {
            if (!history) {
                Logger::instance().channel(kErrorLevel)
                    << word << " control in OPTPARS ignored. Performing Production Optimization . . . \n"
                    << std::flush;
                continue;
            }
            const int code = word == "PERM" ? kControlPERM
                                            : kControlTRAN;
            if (s.propertyControlKind == OptimizationSettings::kNoPropertyControl) {
                s.propertyControlKind = code;
            } else if (s.propertyControlKind != code) {
                Logger::instance().channel(kErrorLevel) << " " << word << " control in OPTPARS ignored . . . \n"
                                              << std::flush;
                continue;
            }
            appendControl(s, code, std::string(), s.defaultPropertyControlIndex);
            const std::size_t i = s.controlKinds.size() - 1;
            if (n > 1) readRangeToken(row[1], s.controlRangeStart[i], s.controlRangeEnd[i]);
            if (n > 2) convertTokenKeepingNegative(row[2], s.controlLowerBounds[i]);
            if (n > 3) convertTokenKeepingNegative(row[3], s.controlUpperBounds[i]);
        } else if (word == "NORMOBJ" && history && !s.makeHistory) {
            s.normalizeObjective = true;
            Logger::instance().channel(kErrorLevel)
                << "Objective function is subject to normalization by phase relative density!\n" << std::flush;
        } else {
            Logger::instance().channel(kErrorLevel) << "Warning: unknown control of type " << word
                                          << " in OPTPARS ignored!\n" << std::flush;
        }
    }

    if (s.controlKinds.empty()) {
        fatalError(kExitInternalError,
                   "Error: no one known control is implemented!\nKnown controls are: ", kWellControlWords,
                   "CWIN PERM TRAN\n");
    }
}
