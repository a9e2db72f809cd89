#pragma once
// Keywords of the simulator deck: the six section dispatchers, their keyword
// lists and the checks shared by the keyword handlers.
//
// Dispatch.  registerDeckKeywords() adds the six section dispatchers to a
// reader's keyword table in their fixed order:
//
//     readGridKeyword, readRockKeyword, readFluidKeyword,
//     readWellKeyword, readControlKeyword, readThermalKeyword
//
// Each dispatcher compares the (upper-cased) keyword exactly with the
// entries of its section list, in list order, runs the handler of the first
// match and returns true; without a match it returns false and the next
// section is asked.  A keyword that no section knows is reported by the
// reader ("****** Keyword not found ******") and skipped.
//
// Adding keywords.  A keyword handler is a plain function
//
//     void readFoo(SimulatorInputReader& reader);
//
// that reads its record(s) from reader.stream and writes into
// *reader.workingRegion (see deckRegion()).  Every section has one filler
// function that appends its entries, defined in the section's source file:
//
//     void addWellKeywords(DeckKeywordList& list)
//     {
//         list.add("WELSPECS", readWelspecs);
//         list.add("COMPDAT", readCompdat);
//     }
//
// To add a section's keywords: declare the filler below (section "Section
// fillers"), define it in the section's own source file (FluidKeywords.cpp,
// WellKeywords.cpp, ControlKeywords.cpp, ...) and call it in
// buildDeckKeywordLists() (DeckKeywords.cpp) on the list of its section.
// Entries of one list are compared in the order they were added; a keyword
// must stand in one list only.
//
// Errors.  A deck error writes one message at level 0 (as a rule ending
// "Exit...\n") and ends the process with exit code 1 (fatalError, Common/FatalError.h).  A
// warning begins "Warning: " and reading goes on.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/FatalError.h"
#include "Input/InputRegion.h"
#include "Input/SimulatorInputReader.h"

using DeckKeywordHandler = void (*)(SimulatorInputReader&);

// One section's keywords with their handlers, compared in the order added.
class DeckKeywordList {
public:
    void add(std::string_view keyword, DeckKeywordHandler handler)
    {
        entries_.push_back(Entry{std::string(keyword), handler});
    }
    // Runs the handler of the first entry equal to `keyword` (whole string)
    // and returns true; false when no entry matches.
    bool dispatch(SimulatorInputReader& reader, const std::string& keyword) const;
    bool contains(std::string_view keyword) const;
    std::size_t size() const { return entries_.size(); }
    // Keyword names in comparison order.
    std::vector<std::string> keywords() const;

private:
    struct Entry {
        std::string keyword;
        DeckKeywordHandler handler;
    };
    std::vector<Entry> entries_;
};

// The six section lists, in dispatch order.
struct DeckKeywordLists {
    DeckKeywordList grid;
    DeckKeywordList rock;
    DeckKeywordList fluid;
    DeckKeywordList well;
    DeckKeywordList control;
    DeckKeywordList thermal;
};

// The process-wide lists, built by buildDeckKeywordLists() on first use.
const DeckKeywordLists& deckKeywordLists();
DeckKeywordLists buildDeckKeywordLists();

// Section dispatchers: true when the keyword is one of the section's list,
// whatever its handler then did.
bool readGridKeyword(SimulatorInputReader& reader, const std::string& keyword);
bool readRockKeyword(SimulatorInputReader& reader, const std::string& keyword);
bool readFluidKeyword(SimulatorInputReader& reader, const std::string& keyword);
bool readWellKeyword(SimulatorInputReader& reader, const std::string& keyword);
bool readControlKeyword(SimulatorInputReader& reader, const std::string& keyword);
bool readThermalKeyword(SimulatorInputReader& reader, const std::string& keyword);

// Appends the six section dispatchers to `table`, in dispatch order.  Call it
// once per table, before the deck is read (the program entry does so for
// simulatorKeywordTable()).
void registerDeckKeywords(SimulatorKeywordTable& table);

// ---- Section fillers ------------------------------------------------------
// Grid section (GridKeywords.cpp; the connection lists in
// ConnectionKeywords.cpp, the multipliers in MultiplierKeywords.cpp).
void addGridKeywords(DeckKeywordList& list);
// Rock section (ArrayKeywords.cpp): DX ... PERMZ, MULTPERM.
void addRockKeywords(DeckKeywordList& list);
// Well section (WellKeywords.cpp): COMPDAT, WELSPECS, PSEUDOWELLS, WCONPROD,
// WCONINJE, WELLSTRE, WELL_RATES_AT, WELSEGS.
void addWellKeywords(DeckKeywordList& list);
// Fluid section (FluidKeywords.cpp): saturation functions, black-oil phase
// data, components and EOS with the per-component arrays PCRIT, TCRIT, ACF,
// MW, VCRIT and SSHIFT (readComponentArray), compositional-space
// tabulation.
void addFluidKeywords(DeckKeywordList& list);
// Control section (ControlKeywords.cpp): all of its keywords.
void addControlKeywords(DeckKeywordList& list);
// Thermal section (ThermalKeywords.cpp): the per-component thermal arrays
// and TEMR.
void addThermalKeywords(DeckKeywordList& list);
void readTemr(SimulatorInputReader& reader);

// ---- Handlers shared between section files --------------------------------
void readDimens(SimulatorInputReader& reader);
void readActnum(SimulatorInputReader& reader);
void readActnumBox(SimulatorInputReader& reader);
void readTranX(SimulatorInputReader& reader);
void readTranY(SimulatorInputReader& reader);
void readTranZ(SimulatorInputReader& reader);
void readTpfaConnections(SimulatorInputReader& reader);
void readMpfaConnections(SimulatorInputReader& reader);
void readMultX(SimulatorInputReader& reader);
void readMultY(SimulatorInputReader& reader);
void readMultZ(SimulatorInputReader& reader);
void readMultXYZ(SimulatorInputReader& reader);
void readMultPerm(SimulatorInputReader& reader);
// Per-cell array keywords of the grid section (ArrayKeywords.cpp).
void readDepth(SimulatorInputReader& reader);
void readPoro(SimulatorInputReader& reader);
void readPressure(SimulatorInputReader& reader);
void readPbub(SimulatorInputReader& reader);
void readRs(SimulatorInputReader& reader);
void readSwat(SimulatorInputReader& reader);
void readSgas(SimulatorInputReader& reader);
void readZmf(SimulatorInputReader& reader);

// ---- Shared checks --------------------------------------------------------
// The region that the handlers of `reader` fill.
inline InputRegion& deckRegion(SimulatorInputReader& reader) { return *reader.workingRegion; }

// The shared checks below name the place of the keyword being read when
// they are given the reader's stream (`where`): "File F, line L, keyword K: "
// before their message, with the value or count that fails.

// Any value below -1e-9 writes "Input data for the current keyword must be
// greater than zero. Exit...\n" at level 0 (after the place, the value and
// its position in the record) and ends the process (exit code 1).
void checkPositiveInput(const std::vector<double>& values, const KeywordStream* where = nullptr);
void checkPositiveInput(const std::vector<int>& values, const KeywordStream* where = nullptr);

// Returns when `count` >= `minimum`; otherwise ends the run (exit code 1)
// with "<keyword> keyword: At least <minimum> parameters have to be
// specified for this keyword. You have specified <count> parameters.
// Exit...\n" (after the place of the keyword's line).
void requireParameterCount(std::size_t count, const std::string& keyword, int minimum,
                           const KeywordStream* where = nullptr);
void requireParameterCount(const std::vector<std::string>& tokens, const std::string& keyword, int minimum,
                           const KeywordStream* where = nullptr);

// The count rule of array keywords, n = values.size(), E = expected:
// n == 1 repeats the value E times; other n < E ends the process ("Number of
// elements for the current keyword must be either 1 or E. Exit...", exit
// code 1); n > E warns and keeps all n values.  Both messages give n.
void readKeywordArray(std::vector<double>& values, int expected, const KeywordStream* where = nullptr);

// A count formed from grid dimensions and component counts (nx*ny*nz,
// nc*nb, ...) as an int; a count outside [0, 2^31 - 1] ends the process with
// a message naming `what` (exit code 1).
int checkedCount(std::int64_t count, const char* what);

// Option words of a keyword and their codes, compared in the order given.
struct DeckOptionWord {
    std::string_view word;
    int code;
};

// Stores the code of `word` (compared exactly; the stream readers have
// upper-cased it).  A word not in the list writes "you should not enter
// <word> but one of the following:\n" and one line "\t<word>\n" per allowed
// word at level 0, and ends the process with exit code 1.  Parsers whose
// texts differ write their own message.
void parseOptionWord(const std::string& word, std::span<const DeckOptionWord> options, int& code);

// The words of `options` that stand for `code`, in table order, joined by
// "/" ("IMPES/IMPSAT"); empty when none does.
std::string optionWordsOf(int code, std::span<const DeckOptionWord> options);


// One value read straight from the stream (leading blanks and line ends
// skipped), not as a record: the rest of the record stays in the stream.
// A real may carry a Fortran exponent ("1.5D3").  False when no number
// could be read.
bool readStreamReal(std::istream& in, double& value);
bool readStreamInt(std::istream& in, int& value);

// Handler of a per-component array keyword (fluid and thermal sections): one
// record of reals into the input component data's vector, the count rule
// with E = FluidData::nc (negative values accepted), then the component
// data's nc becomes FluidData::nc.
template <std::vector<double> ComponentData::*Field>
void readComponentArray(SimulatorInputReader& reader)
{
    FluidData& fluid = deckRegion(reader).fluid;
    std::vector<double>& values = fluid.components.*Field;
    reader.stream >> values;
    readKeywordArray(values, fluid.nc, &reader.stream);
    fluid.components.nc = fluid.nc;
}
