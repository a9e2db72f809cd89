/*
 * Turns the keywords of an optimization input into values held by the OptimizationSettings and
 * Regularization singletons. registerOptimizationKeywords ties each word to a reader, and the
 * readers here take a word, a record or a table of rows from reader.stream, pass number tokens
 * through the convert functions and store the results. The readers share the optimization type:
 * the first keyword that implies one sets it, and later ones accept, ignore or reject their rows
 * by it, so the order of keywords in the input matters. Controls, constraints and objectives are
 * kept as parallel vectors, in which one index means the same item throughout.
 */
#include "Optimization/Keywords/OptimizationKeywords.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <type_traits>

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

// The blanks around the word stop partial matches: "OPR" becomes " OPR ", which does not occur in
// " WBHP WOPR ". A list must therefore begin and end with a blank and hold a blank between its
// words.
bool isListedWord(const std::string& list, const std::string& word)
{
    return list.find(" " + word + " ") != std::string::npos;
}

// One accepted word of OPTFUNC with what it stands for. The views point at string literals, which
// live as long as the program, so the table needs no storage of its own.
struct ObjectiveTerm {
    std::string_view word;
    int type;  // optimisation type the word belongs to
    std::string_view phase;
    // Copied by readOptfunc into objectiveInjection beside the phase; it is what tells FWPT from
    // FWIT, which share the phase WATER.
    bool injection;
};

// A new row here is enough for readOptfunc to accept a word. A new history-matching word should
// also begin with HM, because readOptfunc goes by that prefix when the first row has to settle the
// type.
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

// Both the word and the type must match, so FOPT gives null during history matching. The pointer
// leads into the static table and stays valid.
const ObjectiveTerm* findObjectiveTerm(const std::string& word, int type)
{
    for (const ObjectiveTerm& term : kObjectiveTerms)
        if (term.type == type && term.word == word) return &term;
    return nullptr;
}

// The last return takes whatever the tests above it let through, so the caller must have checked
// the word against kWellControlWords first. A word added to that list needs its own test here, or
// it would be coded as WLPR.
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
    // The counter is wider than int because last may be the largest int: an int counter would
    // overflow on the step past it instead of ending the loop. For 3 and 5 the loop appends 3, 4,
    // 5.
    for (long long v = first; v <= last; ++v) list.push_back(static_cast<int>(v));
}

// Appends one control with the default name, range, bounds and steps.
void appendControl(OptimizationSettings& s, int code, const std::string& name, int rangeDefault)
{
    // These eight vectors grow together, so that index i describes one control in all of them.
    // Callers rely on this: they take size() - 1 after the call and overwrite the defaults with
    // what their row gives.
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
void readRangeToken(const KeywordStream& where, const std::string& token, int& start, int& end)
{
    // For "2:5" the colon is at 1, so "2" goes to start and "5" to end. The two halves are
    // converted separately, so one may change while the other keeps its value.
    const std::size_t colon = token.find(':');
    if (colon != std::string::npos) {
        convertIntToken(where, token.substr(0, colon), start, true, true);
        convertIntToken(where, token.substr(colon + 1), end, true, true);
        return;
    }
    // Going on from here would set end to the same number as start and lose a stored range whose
    // ends differ.
    if (token.find('*') != std::string::npos) return;
    // The conversion works on a copy so that start and end change together, and only when the
    // token is accepted.
    int index = start;
    if (convertIntToken(where, token, index, true, true)) {
        start = index;
        end = index;
    }
}

}  // namespace

// ---------------------------------------------------------------- helpers

void registerOptimizationKeywords(OptimizationKeywordTable& table)
{
    // SIMULATOR stands for the whole set: if it is known, the rest was registered with it, and a
    // second call adds nothing twice.
    if (table.knows("SIMULATOR")) return;
    // The settings record exists before the first keyword is compared.
    table.addGroup([](OptimizationInputReader&, const std::string&) {
        // The call is made for its effect of creating the record. Returning false leaves the
        // keyword unclaimed, so the entries added below still get it.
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

// True as soon as one of the six deck lists holds the word. The loop runs over pointers, so none
// of the lists is copied.
bool isDeckKeyword(const std::string& keyword)
{
    const DeckKeywordLists& lists = deckKeywordLists();
    for (const DeckKeywordList* list : {&lists.grid, &lists.rock, &lists.fluid, &lists.well, &lists.control,
                                        &lists.thermal})
        if (list->contains(keyword)) return true;
    return false;
}

// Changes state as well as printing: readOptcons, readOptfunc and readOptpars branch on the type
// stored here.
void announceHistoryMatching()
{
    OptimizationSettings::instance().optimizationType = OptimizationSettings::kHistoryMatching;
    Logger::instance().channel(kErrorLevel) << "\nPerforming History Matching Optimization . . . \n"
                                  << kDashes << std::endl;
}

// Overwrites the type without looking at the old one. The callers, readOptfunc and readOptpars,
// first make sure that it is still unknown.
void announceProductionOptimization()
{
    OptimizationSettings::instance().optimizationType = OptimizationSettings::kProductionOptimization;
    Logger::instance().channel(kErrorLevel) << "\nPerforming Production Optimization . . . \n"
                                  << kDashes << std::endl;
}

// Used by the MAKE keywords, which belong to history matching. An unknown type is settled as
// history matching, a production type is a fatal error, and a type that is history matching
// already passes silently, so the banner is not repeated.
void checkRunModeType(const std::string& keyword)
{
    const int type = OptimizationSettings::instance().optimizationType;
    if (type == OptimizationSettings::kTypeUnknown)
        announceHistoryMatching();
    else if (type == OptimizationSettings::kProductionOptimization)
        fatalError(kExitInternalError, "Wrong keyword ", keyword, " for Production Optimization!\n");
}

namespace {

// Ends the run on a token that the conversion refused as no number or as a
// negative number (its message is written already).
void refuseToken(const KeywordStream& where, const std::string& token, TokenCheck check)
{
    // A table row keeps its line ends: a row that runs over its line holds
    // tokens with a line end inside.
    const std::size_t lineEnd = token.find_first_of("\r\n");
    // Tested ahead of the plain message because it can name the likely cause. For the token
    // "5\r\nWOPR" the line end is found at 1 and the next text at 3, so the message quotes '5' and
    // then 'WOPR'.
    if (check == TokenCheck::NotANumber && lineEnd != std::string::npos) {
        // Skips the whole run of line-end characters, so "\r\n" counts as one break. If nothing
        // follows it, the second quoted part is empty.
        const std::size_t next = token.find_first_not_of("\r\n", lineEnd);
        where.refuse(0, "a row runs on over its line ('" + token.substr(0, lineEnd) + "', then '" +
                            (next == std::string::npos ? std::string() : token.substr(next)) +
                            "' on the next line): the '/' that ends each row on its line is missing.");
    }
    if (check == TokenCheck::NotANumber) where.refuse(0, "'" + token + "' is not a number.");
    if (check == TokenCheck::Negative) where.refuse(0, "'" + token + "' is negative; the value must not be below zero.");
}

// Common path of the integer and real conversions. The check runs on a copy and the target is
// written only when the token is accepted, so a caller's default survives a refusal. A refused
// token is then run through the parse function as well, just for the message that function writes.
template <class T, class Check>
bool convertToken(const KeywordStream& where, const std::string& token, T& target, bool allowDefault,
                  bool nonNegative, Check check)
{
    T value = target;
    const TokenCheck result = check(token, value, allowDefault, nonNegative);
    // A second scratch copy, so that whatever the parse function stores on a refused token does
    // not reach the target.
    T again = target;
    if (result == TokenCheck::Accepted) {
        target = value;
        return true;
    }
    // The conversion writes its own message.
    if constexpr (std::is_same_v<T, int>)
        parseIntToken(token, again, allowDefault, nonNegative);
    else
        parseRealToken(token, again, allowDefault, nonNegative);
    refuseToken(where, token, result);
    return false;
}

// A negative number is accepted and stored, then reported with a message and a false result. False
// therefore does not mean that the target is unchanged: for "-5" the target holds -5, while for a
// token that is no number it holds its old value.
template <class T, class Check>
bool keepNegative(const KeywordStream& where, const std::string& token, T& target, Check check)
{
    if (!convertToken(where, token, target, true, false, check)) return false;
    if (target < T(0)) {
        Logger::instance().channel(kErrorLevel) << kNegativeParameterMessage << std::flush;
        return false;
    }
    return true;
}

} // namespace

// With allowDefault, the target must already hold a usable value, since that is what a default
// token falls back on. With nonNegative, a number below zero is refused instead of stored.
bool convertIntToken(const KeywordStream& where, const std::string& token, int& target, bool allowDefault,
                     bool nonNegative)
{
    return convertToken(where, token, target, allowDefault, nonNegative, checkIntToken);
}

bool convertRealToken(const KeywordStream& where, const std::string& token, double& target, bool allowDefault,
                      bool nonNegative)
{
    return convertToken(where, token, target, allowDefault, nonNegative, checkRealToken);
}

// The type of the target picks between this overload and the one for double, so callers can pass a
// vector element without naming the type.
bool convertTokenKeepingNegative(const KeywordStream& where, const std::string& token, int& target)
{
    return keepNegative(where, token, target, checkIntToken);
}

bool convertTokenKeepingNegative(const KeywordStream& where, const std::string& token, double& target)
{
    return keepNegative(where, token, target, checkRealToken);
}

// ------------------------------------------------------- run-mode keywords

void readSimulator(OptimizationInputReader& reader)
{
    // One word with its case kept; the '/' after it is met by the reader as
    // an empty keyword.
    std::string word;
    reader.stream.readWord(word);
    // The second name in a MAKEHIST row and the third token of MAKENOISE write the same setting,
    // so the keyword read last decides the path.
    OptimizationSettings::instance().simulatorInputPath = reader.resolvePath(word);
}

void readMakehist(OptimizationInputReader& reader)
{
    // The first token of a row decides its meaning: NOISE, NOISESAT and SAT introduce parameters,
    // and any other word is the name of the history file. Rows are independent and may come in any
    // order; a later row overwrites single values, while SAT rows add to the region list.
    OptimizationSettings& s = OptimizationSettings::instance();
    Regularization& reg = Regularization::instance();
    checkRunModeType("MAKEHIST");
    KeywordRows rows;
    // Case is kept because rows can hold file names. Words to be compared are converted to upper
    // case one by one below.
    readTableKeepCase(reader.stream, rows);

    if (rows.empty()) fatalError("Error: parameters for MAKEHIST keyword are not defined!\n", kExitInternalError);

    // MAKESMPL wins when it came first: the history flag is cleared, yet the rows are still read
    // and their noise, region and file settings stored. In the opposite order readMakesmpl ends
    // with a fatal error.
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
            // The tokens are positional and may stop early; a value that is left out keeps what is
            // stored.
            if (n > 1) convertRealToken(reader.stream, row[1], reg.rateNoiseStdMin, true, false);
            if (n > 2) convertRealToken(reader.stream, row[2], reg.rateNoiseStdMax, true, false);
            if (n > 3) convertRealToken(reader.stream, row[3], reg.rateNoiseStd, true, false);
            if (n > 4) convertRealToken(reader.stream, row[4], reg.pressureNoiseStd, true, false);
            if (n > 5) s.productionNoiseFileName = row[5];
            // The test looks at the stored deviations, not at the number of tokens. With both
            // still zero, "NOISE 0.01 0.05" fills only the minimum and maximum and leads to the
            // warning; a third token of 0.02 would switch the noise on.
            if (reg.rateNoiseStd != 0.0 || reg.pressureNoiseStd != 0.0)
                s.addProductionNoise = true;
            else
                Logger::instance().channel(kErrorLevel)
                    << "Warning: parameters for NOISE keyword are not defined, noise will not be added!"
                    << std::endl;
        } else if (word == "NOISESAT") {
            if (n > 1) convertRealToken(reader.stream, row[1], reg.gasSaturationNoiseStd, true, false);
            if (n > 2) convertRealToken(reader.stream, row[2], reg.liquidSaturationNoiseStd, true, false);
            if (n > 3) reg.saturationNoiseModel = upperCased(row[3]);
            // Only YES acts here. Another word leaves the flag as it was and does not clear it.
            if (n > 4 && upperCased(row[4]) == "YES") reg.saturationFilterActive = true;
            if (n > 5) s.saturationNoiseFileName = row[5];
            if (reg.gasSaturationNoiseStd != 0.0 || reg.liquidSaturationNoiseStd != 0.0)
                s.addSaturationNoise = true;
            else
                Logger::instance().channel(kErrorLevel)
                    << "Warning: parameters for NOISESAT keyword are not defined, noise will not be added!"
                    << std::endl;
        } else if (word == "SAT") {
            // Set before the tokens are looked at, so a bare SAT asks for the saturation history
            // without adding a region.
            s.saturationHistory = true;
            // Region numbers have no stored value to fall back on: "*" is
            // refused like any other unusable token, and a refused number
            // appends nothing.
            if (n == 2) {
                int region = 0;
                if (convertIntToken(reader.stream, row[1], region, false, false)) s.saturationRegions.push_back(region);
            } else if (n == 3) {
                int first = 0;
                int last = 0;
                const bool firstOk = convertIntToken(reader.stream, row[1], first, false, false);
                const bool lastOk = convertIntToken(reader.stream, row[2], last, false, false);
                // Both ends must be accepted before anything is added. "SAT 3 6" appends 3, 4, 5
                // and 6, and "SAT 6 3" appends nothing.
                if (firstOk && lastOk) appendRange(s.saturationRegions, first, last);
            }
        } else {
            // This branch takes every first word not tested above, so a new row word has to be
            // tested before it or it will be read as a file name. The path uses row[0] and not the
            // upper-case copy, since case can matter in file names.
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
    // Reads one positional record: two required paths, then optional number, count and switches. A
    // "*" in the number or count place is skipped and keeps the stored value.
    OptimizationSettings& s = OptimizationSettings::instance();
    Regularization& reg = Regularization::instance();
    checkRunModeType("MAKESMPL");

    // readMakenoise sets makeHistory too, so a MAKENOISE ahead of MAKESMPL also stops here.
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
    if (n > 2 && record[2] != "*") convertIntToken(reader.stream, record[2], reg.firstSampleNumber, true, false);
    if (n > 3 && record[3] != "*") convertIntToken(reader.stream, record[3], reg.sampleCount, true, false);
    // Each of these switches moves one way only: NO clears the two log-scale flags and YES sets
    // simulateSamples. Any other word, "*" included, works as a placeholder that keeps the
    // setting.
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
    // Noise making runs as a form of history making, so both flags are set. With makeHistory on, a
    // later MAKESMPL is a fatal error and readOptpars no longer accepts NORMOBJ.
    s.makeHistory = true;
    s.makeNoise = true;

    const std::size_t n = record.size();
    // The count is exact because each place has a fixed meaning; a path that should stay as it is
    // must be written as "*".
    if (n != 4) fatalError(kExitInternalError, "Error: keyword MAKENOISE has ", n, " instead of 4 parameters!\n");

    if (record[0] != "*") s.productionNoiseFileName = reader.resolvePath(record[0]);
    if (record[1] != "*") s.saturationNoiseFileName = reader.resolvePath(record[1]);
    if (record[2] != "*") s.simulatorInputPath = reader.resolvePath(record[2]);
    convertIntToken(reader.stream, record[3], s.noiseRealizations, true, false);
    Logger::instance().channel(kErrorLevel) << kMakenoiseMeaning << std::endl;
}

// ------------------------------------------- objective and constraint keywords

namespace {

// True when the whole token reads as a real number.
bool isNumberToken(const std::string& token)
{
    // Without this test an empty token would pass: strtod converts nothing and leaves end at the
    // start, which is also the end of an empty string.
    if (token.empty()) return false;
    char* end = nullptr;
    std::strtod(token.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12x" leaves end short of the token's
    // end and fails, while "1e3" is used up and passes.
    return end == token.c_str() + token.size();
}

}  // namespace

void readOptcons(OptimizationInputReader& reader)
{
    // A row holds quantity, well, sense, bound and then one step or a step range. The type must be
    // settled by an earlier keyword: under history matching the rows are read and dropped, and
    // with no type the run stops.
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
        // A row without a well or with a quantity that is not listed is passed over without a
        // message.
        if (n < 2 || !isListedWord(kConstraintQuantities, row[0])) continue;

        // Only ">" and "GE" make a lower bound; any other sense, or none, gives an upper bound.
        const bool lower = n > 2 && (row[2] == ">" || row[2] == "GE");
        if (n > 2 && isNumberToken(row[2])) {
            Logger::instance().channel(kErrorLevel)
                << "Warning: OPTCONS keyword: in the row for " << row[0] << " at " << row[1] << " the number "
                << row[2] << " stands where the sense (<, LE, > or GE) is expected; it is not taken as a bound, "
                << "and the row gives an upper bound" << (n > 3 ? "" : " of the default value") << ".\n";
        }
        // The name is the identity of a constraint. "WOPR P1 < 200" becomes "MAX WOPR @ P1" and
        // "WOPR P1 > 50" becomes "MIN WOPR @ P1", so the two limits of one well are separate
        // entries.
        const std::string name = std::string(lower ? "MIN " : "MAX ") + row[0] + " @ " + row[1];

        // A row whose name is known updates that entry instead of adding another. Either way k
        // ends up as the index into all the constraint vectors, which is why the four of them are
        // extended together below.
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
            // Lower bounds are stored negated: "WOPR P1 > 50" is kept as -50, which turns q >= 50
            // into -q <= -50. The token itself must not be negative, so the sign of the stored
            // value comes from the sense alone.
            if (convertRealToken(reader.stream, row[3], bound, false, true))
                s.constraintBounds[k] = lower ? -bound : bound;
        }

        // Step numbers have no stored value to fall back on: "*" is refused
        // and a refused step number changes nothing.
        if (n == 5) {
            int step = 0;
            if (convertIntToken(reader.stream, row[4], step, false, true) && step != 0) {
                int& first = s.constraintFirstSteps[k];
                // Zero means that no first step has been given, so it cannot take part in the
                // minimum. Rows for the same constraint with steps 12 and 8 leave 8.
                first = (first == 0) ? step : std::min(first, step);
            }
        } else if (n >= 6) {
            int a = 0;
            int b = 0;
            const bool aOk = convertIntToken(reader.stream, row[4], a, false, true);
            const bool bOk = convertIntToken(reader.stream, row[5], b, false, true);
            // A range is expanded into its steps: one longer than any record
            // may be is refused before it takes the memory (the schedule,
            // which the range must lie in, is read after this file).
            if (aOk && bOk && static_cast<long long>(b) - a >= static_cast<long long>(kDefaultRecordValueLimit)) {
                // The range a to b holds b - a + 1 steps, so b - a >= limit means more steps than
                // the limit. The difference is taken in long long, where it cannot overflow.
                reader.stream.refuse(0, "the step range " + row[4] + " to " + row[5] + " of " + name + " holds more than " +
                                            std::to_string(kDefaultRecordValueLimit) +
                                            " steps, more than any schedule; steps are counted from 0 in the "
                                            "order of the deck's TSTEP keywords.");
            }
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
    // Each OPTFUNC keyword adds one objective, and its rows are the weighted terms of that
    // objective. The type has to be known before the vectors grow, because it decides which words
    // are accepted and whether a row has a discount.
    OptimizationSettings& s = OptimizationSettings::instance();
    KeywordRows rows;
    reader.stream >> rows;

    if (rows.empty()) fatalError("Error: parameters for OPTFUNC keyword are not defined!\n", kExitInternalError);

    if (s.optimizationType == OptimizationSettings::kTypeUnknown) {
        const KeywordTokens& first = rows.front();
        // The first row alone decides: HMOP selects history matching, FOPT production. compare
        // copes with words shorter than two letters, which simply do not match.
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
    // Index of the objective just opened; the rows below add to this entry and leave those of
    // earlier OPTFUNC keywords alone.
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
        // The copy is padded so that t[2], and for production t[3], can be read without further
        // tests: "FOPT" alone becomes FOPT FIELD 1.0 0.0. The count n stays that of the row as
        // written, which the step tests below depend on.
        if (t.size() == 1) t.push_back("FIELD");
        if (t.size() == 2) t.push_back("1.0");
        if (!history && t.size() == 3) t.push_back("0.0");
        if (t[1] == "*") t[1] = "FIELD";

        // A weight, price or discount has no stored value to fall back on:
        // "*" is refused, and a refused token keeps the value that an absent
        // token gives (weight and price 1.0, discount 0.0).
        double weight = 1.0;
        double discount = 0.0;
        convertRealToken(reader.stream, t[2], weight, false, false);
        if (!history) convertRealToken(reader.stream, t[3], discount, false, false);
        // The net present value divides by powers of 1 + discount.
        if (!history && !(discount > -1.0)) {
            // Because the condition is written as not above -1, it also catches a NaN, for which
            // the comparison is false.
            std::ostringstream what;
            what << "the discount " << t[3] << " of " << t[0] << " " << t[1]
                 << " must be above -1: the net present value divides by powers of 1 + discount.";
            reader.stream.refuse(0, what.str());
        }

        // The numbers are converted before the word is looked up, so a bad weight is refused even
        // in a row that would be ignored for its word.
        const ObjectiveTerm* term = findObjectiveTerm(t[0], s.optimizationType);
        if (!term) {
            Logger::instance().channel(kErrorLevel) << "Wrong parameter " << t[0] << ignored << std::endl;
            continue;
        }
        // From here on the row counts: each list of this objective gains one entry, so that one
        // position describes one term in all of them. An ignored row must leave before this point.
        s.objectivePhases[b].emplace_back(term->phase);
        s.objectiveInjection[b].push_back(term->injection);
        // Saturation terms are stored for the whole field, whatever well the row names.
        if (t[0] == "HMSG" || t[0] == "HMSO" || t[0] == "HMSW") t[1] = "FIELD";
        s.objectiveWells[b].push_back(t[1]);
        s.objectiveWeights[b].push_back(weight);
        // Discounts exist only for production objectives, so this list is addressed by its last
        // entry and not by b.
        if (!history) s.objectiveDiscounts.back().push_back(discount);

        // Step limits have no stored value either: "*" is refused, and a
        // refused step changes nothing.
        const std::size_t firstIndex = history ? 3 : 4;
        if (n > firstIndex) {
            int step = 0;
            // The first step can only rise and the last step below can only fall, so the objective
            // keeps the overlap of its rows. Steps 5 to 20 in one row and 8 to 15 in another give
            // 8 to 15, provided kLastStep lies above them.
            if (convertIntToken(reader.stream, t[firstIndex], step, false, true) && step > s.objectiveFirstSteps[b])
                s.objectiveFirstSteps[b] = step;
        }
        if (n > firstIndex + 1) {
            int step = 0;
            if (convertIntToken(reader.stream, t[firstIndex + 1], step, false, true) && step < s.objectiveLastSteps[b])
                s.objectiveLastSteps[b] = step;
        }
    }

    double sum = 0.0;
    // Absolute values keep weights of opposite sign from cancelling: 1 and -1 sum to 2 here, not
    // to 0. The check below therefore fires only when no term was accepted or all weights are
    // zero.
    for (double w : s.objectiveWeights[b]) sum += std::fabs(w);
    if (s.objectiveWeights[b].empty() || sum == 0.0)
        fatalError("Error: components for NPV or LSM objective function are not defined!\n", kExitInternalError);
}

void readOptmcdm(OptimizationInputReader& reader)
{
    // The first token names the decision maker and the rest are its parameters, which must not be
    // negative.
    OptimizationSettings& s = OptimizationSettings::instance();
    KeywordTokens record;
    reader.stream >> record;
    const std::size_t n = record.size();
    if (n == 0) fatalError("Error: parameters for OPTMCDM keyword are not defined!\n", kExitInternalError);

    s.decisionMaker = record[0];
    if (n > 1) {
        // Sized before the conversions, which write into the elements directly. Values from an
        // earlier OPTMCDM stay in place and new places start at 0.0, so a default token has
        // something to fall back on. A record with only a name leaves the old parameters
        // untouched.
        s.decisionMakerParameters.resize(n - 1, 0.0);
        for (std::size_t i = 1; i < n; ++i)
            convertRealToken(reader.stream, record[i], s.decisionMakerParameters[i - 1], true, true);
    }
}

// --------------------------------------------------------- control keyword

void readOptpars(OptimizationInputReader& reader)
{
    // Every accepted row adds one control with appendControl and then overwrites its defaults in
    // place. Which words are accepted depends on the type: well controls and CWIN for production,
    // PERM and TRAN for history matching; the others are ignored with a message.
    OptimizationSettings& s = OptimizationSettings::instance();
    // The returned object is not used; the call makes sure it exists once controls are being read.
    ControlSpaceReduction::instance();
    KeywordRows rows;
    reader.stream >> rows;

    if (rows.empty()) fatalError("Error: parameters for OPTPARS keyword are not defined!\n", kExitInternalError);

    if (s.optimizationType == OptimizationSettings::kTypeUnknown) {
        // Only the first row is consulted for the type. If NORMOBJ stands there, production is
        // chosen, and NORMOBJ is then reported as unknown.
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
        // Compared with the size later to tell whether this row added a control, so that an older
        // control is not blamed for it.
        const std::size_t controlsBefore = s.controlKinds.size();
        // A control of this row whose bounds leave no value to choose.
        const auto refuseCrossedBounds = [&] {
            if (s.controlKinds.size() == controlsBefore) return;
            const std::size_t i = s.controlKinds.size() - 1;
            // Equal bounds pass. The test sees the final values, defaults included, so a row that
            // gives only a lower bound is refused if it exceeds the default upper bound; it must
            // run after both bounds are read.
            if (!(s.controlLowerBounds[i] > s.controlUpperBounds[i])) return;
            std::ostringstream what;
            what << "the control " << word << (s.controlNames[i].empty() ? "" : " " + s.controlNames[i])
                 << " has the lower bound " << s.controlLowerBounds[i] << " above its upper bound "
                 << s.controlUpperBounds[i] << ".";
            reader.stream.refuse(0, what.str());
        };

        if (isListedWord(kWellControlWords, word)) {
            if (history) {
                Logger::instance().channel(kErrorLevel)
                    << word << " control in OPTPARS ignored. Performing History Matching . . . " << std::endl;
                continue;
            }
            // The places are word, well, lower bound, upper bound, first and last step: "WBHP P1
            // 100 250 0 10" bounds P1 by 100 and 250 over steps 0 to 10. Without a well the name
            // is "*".
            appendControl(s, wellControlCode(word), n < 2 ? std::string("*") : row[1],
                          s.defaultWellControlIndex);
            const std::size_t i = s.controlKinds.size() - 1;
            if (n > 2) convertTokenKeepingNegative(reader.stream, row[2], s.controlLowerBounds[i]);
            if (n > 3) convertTokenKeepingNegative(reader.stream, row[3], s.controlUpperBounds[i]);
            if (n > 4) convertIntToken(reader.stream, row[4], s.controlFirstSteps[i], true, true);
            if (n > 5) convertIntToken(reader.stream, row[5], s.controlLastSteps[i], true, true);
            refuseCrossedBounds();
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
            // CWIN has a range token in third place, which moves the bounds and steps one place on
            // from those of the other well controls: "CWIN P1 3:8 0 1" gives the range 3 to 8 with
            // bounds 0 and 1.
            appendControl(s, kControlCWIN, row[1], s.defaultWellControlIndex);
            const std::size_t i = s.controlKinds.size() - 1;
            if (n > 2) readRangeToken(reader.stream, row[2], s.controlRangeStart[i], s.controlRangeEnd[i]);
            if (n > 3) convertTokenKeepingNegative(reader.stream, row[3], s.controlLowerBounds[i]);
            if (n > 4) convertTokenKeepingNegative(reader.stream, row[4], s.controlUpperBounds[i]);
            if (n > 5) convertIntToken(reader.stream, row[5], s.controlFirstSteps[i], true, true);
            if (n > 6) convertIntToken(reader.stream, row[6], s.controlLastSteps[i], true, true);
            refuseCrossedBounds();
        } else if (word == "PERM" || word == "TRAN") {
            if (!history) {
                Logger::instance().channel(kErrorLevel)
                    << word << " control in OPTPARS ignored. Performing Production Optimization . . . \n"
                    << std::flush;
                continue;
            }
            const int code = word == "PERM" ? kControlPERM
                                            : kControlTRAN;
            // PERM and TRAN exclude each other over the whole input, not just in this keyword: the
            // first one accepted fixes the kind, and rows of the other kind are ignored.
            if (s.propertyControlKind == OptimizationSettings::kNoPropertyControl) {
                s.propertyControlKind = code;
            } else if (s.propertyControlKind != code) {
                Logger::instance().channel(kErrorLevel) << " " << word << " control in OPTPARS ignored . . . \n"
                                              << std::flush;
                continue;
            }
            // Property controls have no well, so the name is empty and the range comes straight
            // after the word: "PERM 2:6 0.1 10". No step tokens are read, so the steps stay at the
            // defaults of appendControl.
            appendControl(s, code, std::string(), s.defaultPropertyControlIndex);
            const std::size_t i = s.controlKinds.size() - 1;
            if (n > 1) readRangeToken(reader.stream, row[1], s.controlRangeStart[i], s.controlRangeEnd[i]);
            if (n > 2) convertTokenKeepingNegative(reader.stream, row[2], s.controlLowerBounds[i]);
            if (n > 3) convertTokenKeepingNegative(reader.stream, row[3], s.controlUpperBounds[i]);
            refuseCrossedBounds();
        } else if (word == "NORMOBJ" && history && !s.makeHistory) {
            // Reached only under history matching with makeHistory off at this moment; otherwise
            // the word falls through to the unknown-control warning. A MAKEHIST or MAKENOISE read
            // earlier therefore changes the outcome.
            s.normalizeObjective = true;
            Logger::instance().channel(kErrorLevel)
                << "Objective function is subject to normalization by phase relative density!\n" << std::flush;
        } else {
            Logger::instance().channel(kErrorLevel) << "Warning: unknown control of type " << word
                                          << " in OPTPARS ignored!\n" << std::flush;
        }
    }

    // Looks at all controls gathered so far, so an OPTPARS whose rows were all ignored passes if
    // an earlier one added a control.
    if (s.controlKinds.empty()) {
        fatalError(kExitInternalError,
                   "Error: no one known control is implemented!\nKnown controls are: ", kWellControlWords,
                   "CWIN PERM TRAN\n");
    }
}
