#pragma once
// Keywords of the well section of the simulator deck and their option-word
// parsers.
//
//   WELSPECS       creates (or replaces) a well's record in wellSpecs
//   COMPDAT        adds perforations to a well, or changes their status
//   WCONPROD       makes a well a producer: status, control, targets
//   WCONINJE       makes a well an injector: phase, status, control, targets
//   WELLSTRE       composition of a well's injected stream
//   WELSEGS        segments, segment connections and flow options of a
//                  multisegment well
//   PSEUDOWELLS    cells held at a given pressure, temperature, composition
//   WELL_RATES_AT  well rates at standard or at reservoir conditions
//
// Every handler writes into the WellOptions of the reader's working region.
// Deck errors write one message at level 0 and end the process with exit
// code 1.
//
// Beyond the plain conversions, the handlers refuse input that would let a
// bad index reach later writes: perforation and pseudo-well cells outside the
// grid of the region (and a WELSPECS column outside it), the producer
// controls LRAT and RESV (the wells know only BHP, GRAT, ORAT and WRAT),
// WELSEGS segment rows and connections outside the well's segments, an
// annulus whose outer diameter does not exceed its inner one (its flow area
// would not be positive), a connection row that repeats one segment with no
// step, a default marker in the first row of a WELSEGS table, a one-segment
// well whose depth is not known, perforations that name another segment
// than the single one, and a PSEUDOWELLS phase word that the fluid model has
// no index for.

#include <string>

#include "Input/DeckKeywords.h"

// A WELSPECS reference depth below this counts as not given: the well's
// first perforation (or its segment's cell) gives the depth.
constexpr double kNoReferenceDepth = 1e-12;

// ---- Option-word parsers ----------------------------------------------------
// Each stores the code of `word` or writes the list of allowed words at level
// 0 and ends the process with exit code 1 (parseSegmentFlowPath returns false
// instead).

// "OPEN" 0, "SHUT" -1.
void parseWellStatus(const std::string& word, int& status);
// "X" 0, "Y" 1, "Z" 2.
void parsePerforationDirection(const std::string& word, int& direction);
// "BHP" 0, "GRAT" 1, "ORAT" 2, "WRAT" 3, "LRAT" 4, "RESV" 5.
void parseProducerControl(const std::string& word, int& code);
// "WATER" 0, "GAS" 1, "STEAM-GAS" 2, "OIL" 3.
void parseInjectedPhase(const std::string& word, int& phase);
// "BHP" 0; "RATE" the rate control of the injected phase: WATER 3, GAS and
// STEAM-GAS 1, OIL 2 (any other phase leaves `code` unchanged).
void parseInjectorControl(const std::string& word, int phase, int& code);
// "H" (0, 0), "HF" (0, 1), "HFA" (1, 1), "HFV" (2, 1), "HFAV" (3, 1).
void parsePressureDropTerms(const std::string& word, int& terms, int& friction);
// "HO" 0, "DF" 1.
void parseSegmentFlowModel(const std::string& word, int& model);
// "NOACCU" 0, "ACCU" 1.
void parseSegmentAccumulation(const std::string& word, int& mode);
// "TUBING" 0, "ANNULUS" 1 and true; any other word writes the list and
// returns false with `path` unchanged.
bool parseSegmentFlowPath(const std::string& word, int& path);
// "WATER", "GAS", "OIL": the process-wide index of that phase (-1 when the
// fluid model has not given it one).
void parsePhaseIndex(const std::string& word, int& index);
// "STC" and "STANDARD_CONDITIONS" true, "RC" and "RESERVOIR_CONDITIONS" false.
bool parseRateConditions(const std::string& word);

// ---- Keyword handlers -------------------------------------------------------
void readWelspecs(SimulatorInputReader& reader);
void readCompdat(SimulatorInputReader& reader);
void readWconprod(SimulatorInputReader& reader);
void readWconinje(SimulatorInputReader& reader);
void readWellstre(SimulatorInputReader& reader);
void readWelsegs(SimulatorInputReader& reader);
void readPseudowells(SimulatorInputReader& reader);
void readWellRatesAt(SimulatorInputReader& reader);

// A perforation with the defaults of a COMPDAT row: no given well index
// (-1.0), diameter 0.3048, skin 0, no given Kh (-1.0), no cell (-1),
// segment 0, open, direction Z.
CompletionRecord defaultPerforation();
// True when two perforations are the same one: every member but the status
// equal (reals compared exactly).
bool samePerforation(const CompletionRecord& a, const CompletionRecord& b);

// addWellKeywords (DeckKeywords.h) appends the handlers above to the well
// section's list in their comparison order: COMPDAT, WELSPECS, PSEUDOWELLS,
// WCONPROD, WCONINJE, WELLSTRE, WELL_RATES_AT, WELSEGS.
