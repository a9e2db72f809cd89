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
    table.addGroup(readGridKeyword);
    table.addGroup(readRockKeyword);
    table.addGroup(readFluidKeyword);
    table.addGroup(readWellKeyword);
    table.addGroup(readControlKeyword);
    table.addGroup(readThermalKeyword);
}

namespace {

constexpr const char* kNegativeInputMessage = "Input data for the current keyword must be greater than zero. Exit...\n";

}  // namespace

void checkPositiveInput(const std::vector<double>& values)
{
    for (double v : values)
        if (v < -1e-9) fatalError(kNegativeInputMessage, kExitInputError);
}

void checkPositiveInput(const std::vector<int>& values)
{
    for (int v : values)
        if (v < 0) fatalError(kNegativeInputMessage, kExitInputError);
}

void requireParameterCount(std::size_t count, const std::string& keyword, int minimum)
{
    if (minimum <= 0 || count >= static_cast<std::size_t>(minimum)) return;
    fatalError(kExitInputError, keyword, " keyword: At least ", minimum,
               " parameters have to be specified for this keyword. You have specified ", count,
               " parameters. Exit...\n");
}

void requireParameterCount(const std::vector<std::string>& tokens, const std::string& keyword, int minimum)
{
    requireParameterCount(tokens.size(), keyword, minimum);
}

void readKeywordArray(std::vector<double>& values, int expected)
{
    const std::size_t n = values.size();
    const std::size_t e = expected > 0 ? static_cast<std::size_t>(expected) : 0;
    if (n == 1) {
        const double v = values[0];
        values.assign(e, v);
        return;
    }
    if (n < e) {
        fatalError(kExitInputError, "Number of elements for the current keyword must be either 1 or ", expected,
                   ". Exit...");
    }
    if (n > e)
        Logger::instance().channel(kErrorLevel) << "Warning: Number of elements for the current keyword is more than "
                                      << expected << ". \n";
}

int checkedCount(std::int64_t count, const char* what)
{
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
    for (const DeckOptionWord& option : options) {
        if (option.code != code) continue;
        if (!words.empty()) words += "/";
        words += option.word;
    }
    return words;
}
