/*
 * Connects keyword names in the simulator deck to the functions that read them, and holds the
 * checks and small parsers those functions share. Six section lists are built once, on first use,
 * and stay constant; each section dispatcher looks a keyword up in its own list and runs the
 * handler. Registration hands the dispatchers and their keyword names to a reader's table before
 * reading starts. The shared checks end the run through fatalError, while surplus array values
 * only cause a warning.
 */
#include "Input/DeckKeywords.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>

#include "Common/ChoiceRefusal.h"
#include "Common/FatalError.h"
#include "Common/Logger.h"

bool DeckKeywordList::dispatch(SimulatorInputReader& reader, const std::string& keyword) const
{
    for (const Entry& e : entries_) {
        if (e.keyword == keyword) {
            e.handler(reader);
            return true;
        }
    }
    return false;
}

bool DeckKeywordList::contains(std::string_view keyword) const
{
    for (const Entry& e : entries_)
        if (e.keyword == keyword) return true;
    return false;
}

std::vector<std::string> DeckKeywordList::keywords() const
{
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (const Entry& e : entries_) names.push_back(e.keyword);
    return names;
}

// Each filler gets its own list, so the order of these calls has no effect on dispatch: well comes
// before fluid here, yet fluid is registered first. registerDeckKeywords() sets that order.
DeckKeywordLists buildDeckKeywordLists()
{
    DeckKeywordLists lists;
    addGridKeywords(lists.grid);
    addRockKeywords(lists.rock);
    addWellKeywords(lists.well);
    addFluidKeywords(lists.fluid);
    addControlKeywords(lists.control);
    addThermalKeywords(lists.thermal);
    return lists;
}

const DeckKeywordLists& deckKeywordLists()
{
    // Initialisation of a local static runs once, even if several threads arrive together, and the
    // reference stays valid until the program ends.
    static const DeckKeywordLists lists = buildDeckKeywordLists();
    return lists;
}

bool readGridKeyword(SimulatorInputReader& reader, const std::string& keyword)
{
    return deckKeywordLists().grid.dispatch(reader, keyword);
}

bool readRockKeyword(SimulatorInputReader& reader, const std::string& keyword)
{
    return deckKeywordLists().rock.dispatch(reader, keyword);
}

bool readFluidKeyword(SimulatorInputReader& reader, const std::string& keyword)
{
    return deckKeywordLists().fluid.dispatch(reader, keyword);
}

bool readWellKeyword(SimulatorInputReader& reader, const std::string& keyword)
{
    return deckKeywordLists().well.dispatch(reader, keyword);
}

bool readControlKeyword(SimulatorInputReader& reader, const std::string& keyword)
{
    return deckKeywordLists().control.dispatch(reader, keyword);
}

bool readThermalKeyword(SimulatorInputReader& reader, const std::string& keyword)
{
    return deckKeywordLists().thermal.dispatch(reader, keyword);
}

void registerDeckKeywords(SimulatorKeywordTable& table)
{
    const DeckKeywordLists& lists = deckKeywordLists();
    table.addGroup(readGridKeyword, lists.grid.keywords());
    table.addGroup(readRockKeyword, lists.rock.keywords());
    table.addGroup(readFluidKeyword, lists.fluid.keywords());
    table.addGroup(readWellKeyword, lists.well.keywords());
    table.addGroup(readControlKeyword, lists.control.keywords());
    table.addGroup(readThermalKeyword, lists.thermal.keywords());
}

namespace {

constexpr const char* kNegativeInputMessage = "Input data for the current keyword must be greater than zero. Exit...\n";

// "File F, line L, keyword K: " of the keyword being read; empty without a
// stream.
std::string placeOf(const KeywordStream* where)
{
    if (where == nullptr) return std::string();
    // The message names its place itself.
    clearFatalErrorContext();
    const std::string place = where->place();
    return place.empty() ? place : place + ": ";
}

// "File F, line L: " of the keyword being read, for messages that name the
// keyword themselves.
std::string fileAndLineOf(const KeywordStream* where)
{
    if (where == nullptr || where->fileName().empty()) return std::string();
    clearFatalErrorContext();
    std::string text = "File " + where->fileName();
    const long long line = where->keywordLine();
    if (line > 0) text += ", line " + std::to_string(line);
    return text + ": ";
}

// The limit is exclusive: a value equal to `below` passes. The first value under it ends the run,
// so later ones are not reported; its position is counted from 1.
template <class T>
void checkNonNegative(const std::vector<T>& values, const KeywordStream* where, T below)
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!(values[i] < below)) continue;
        if (where == nullptr) fatalError(kNegativeInputMessage, kExitInputError);
        fatalError(kExitInputError, "ERROR! ", placeOf(where), "value ", i + 1, " is ", values[i], ". ",
                   kNegativeInputMessage);
    }
}

}  // namespace

void checkPositiveInput(const std::vector<double>& values, const KeywordStream* where)
{
    // The margin tolerates tiny negatives: -5e-10 passes and keeps its value, while -2e-9 ends the
    // run.
    checkNonNegative(values, where, -1e-9);
}

void checkPositiveInput(const std::vector<int>& values, const KeywordStream* where)
{
    checkNonNegative(values, where, 0);
}

void requireParameterCount(std::size_t count, const std::string& keyword, int minimum, const KeywordStream* where)
{
    // A minimum of zero or less is settled before the cast, which would turn -1 into the largest
    // std::size_t.
    if (minimum <= 0 || count >= static_cast<std::size_t>(minimum)) return;
    fatalError(kExitInputError, fileAndLineOf(where), keyword, " keyword: At least ", minimum,
               " parameters have to be specified for this keyword. You have specified ", count,
               " parameters. Exit...\n");
}

void requireParameterCount(const std::vector<std::string>& tokens, const std::string& keyword, int minimum,
                           const KeywordStream* where)
{
    requireParameterCount(tokens.size(), keyword, minimum, where);
}

void readKeywordArray(std::vector<double>& values, int expected, const KeywordStream* where)
{
    const std::size_t n = values.size();
    // A negative count becomes 0 here instead of wrapping to a huge unsigned size; a single value
    // then leaves the vector empty.
    const std::size_t e = expected > 0 ? static_cast<std::size_t>(expected) : 0;
    if (n == 1) {
        // The copy is needed because assign() must not be given a reference to an element of the
        // vector it overwrites. With 0.25 and expected = 3 the result is 0.25, 0.25, 0.25.
        const double v = values[0];
        values.assign(e, v);
        return;
    }
    const std::string given = where == nullptr ? std::string() : std::to_string(n) + " values are given. ";
    if (n < e) {
        fatalError(kExitInputError, where ? "ERROR! " : "", placeOf(where), given,
                   "Number of elements for the current keyword must be either 1 or ", expected, ". Exit...");
    }
    if (n > e)
        Logger::instance().channel(kErrorLevel) << "Warning: " << placeOf(where) << given
                                                << "Number of elements for the current keyword is more than "
                                                << expected << ". \n";
}

int checkedCount(std::int64_t count, const char* what)
{
    // The range test has to come before the cast, and the caller has to form the product in 64
    // bits: 2000 * 2000 * 1000 = 4000000000 is refused here, but would already have overflowed as
    // a 32-bit int.
    if (count < 0 || count > std::numeric_limits<int>::max()) {
        fatalError(kExitInputError, what, " = ", count, " lies outside the range of a 32-bit integer (0 to ",
                   std::numeric_limits<int>::max(), "). Exit...\n");
    }
    return static_cast<int>(count);
}

bool readStreamReal(std::istream& in, double& value)
{
    double v = 0.0;
    if (!(in >> v)) return false;
    const int next = in.peek();
    // The Fortran exponent letter is consumed by hand: for 1.5D3, v is 1.5, the exponent 3, and
    // the result 1.5 * 1000 = 1500. A letter without an integer after it gives false, with the
    // letter already taken from the stream.
    if (next == 'd' || next == 'D') {
        in.get();
        int exponent = 0;
        if (!(in >> exponent)) return false;
        v *= std::pow(10.0, exponent);
    }
    value = v;
    return true;
}

bool readStreamInt(std::istream& in, int& value)
{
    // A failed extraction can store 0 in its target, so it goes to a local and the caller's value
    // survives.
    int v = 0;
    if (!(in >> v)) return false;
    value = v;
    return true;
}

void parseOptionWord(const std::string& word, std::span<const DeckOptionWord> options, int& code)
{
    for (const DeckOptionWord& option : options) {
        if (option.word == word) {
            code = option.code;
            return;
        }
    }
    std::vector<std::string> lines;
    for (const DeckOptionWord& option : options) lines.push_back("\t" + std::string(option.word) + "\n");
    refuseChoice(word, RefusalHeading::Colon, lines);
}

std::string optionWordsOf(int code, std::span<const DeckOptionWord> options)
{
    std::string words;
    // Several words may share a code, so the scan goes on past the first hit.
    for (const DeckOptionWord& option : options) {
        if (option.code != code) continue;
        if (!words.empty()) words += "/";
        words += option.word;
    }
    return words;
}
