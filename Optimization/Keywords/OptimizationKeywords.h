#pragma once
// Optimisation input keywords: registration in the optimisation keyword
// table and the handlers of the run-mode keywords (SIMULATOR, MAKEHIST,
// MAKESMPL, MAKENOISE), the objective and constraint keywords (OPTFUNC,
// OPTCONS, OPTMCDM), the control keyword (OPTPARS), the mapping and
// regularisation keywords (OPTMAP, OPTREG), the optimiser keywords (OPTDIMS,
// OPTOPTS, OPTTUNE, OPTCHCK, OPTFOUT, OPTLOAD) and the history-matching data
// keywords (HISTORY, FAULTS, MULTFAULTS).
//
// Handlers read their keyword's data through the reader's stream and write
// OptimizationSettings (and, for noise and samples, Regularization).  They
// write errors and warnings on the logger's level-0 channel; an error ends
// the process with exit code -1, a warning lets reading go on.  Numbers go
// through convertIntToken / convertRealToken: a token that is no number ends
// the run, a default marker without a default leaves the setting it was
// meant for unchanged (the OPTPARS bounds and the OPTDIMS budgets keep a
// negative number, with a warning).  The optimisation type is set by the
// first keyword that implies it, so keyword order matters.
//
// File names keep the case the user wrote; a relative name is joined to the
// directory of the optimisation input file, an absolute one is kept as it
// stands (InputFileReader::resolvePath).

#include <string>
#include <vector>

#include "Input/OptimizationInputReader.h"

class KeywordStream;

// One record or one table row, split into tokens.
using KeywordTokens = std::vector<std::string>;
using KeywordRows = std::vector<KeywordTokens>;

// Adds the optimisation keywords to the table in their fixed order (once;
// a table that knows SIMULATOR already is left alone).  The first entry makes
// sure the settings record exists before any keyword is compared; the last
// notes deck keywords in OptimizationSettings::deckKeywordsInInput.
void registerOptimizationKeywords(OptimizationKeywordTable& table = optimizationKeywordTable());
// True for a keyword of the simulator deck's six sections.
bool isDeckKeyword(const std::string& keyword);

// ---- Helpers shared by the optimisation keyword handlers ----

// Sets the optimisation type to history matching (2) and announces it.
void announceHistoryMatching();
// What the history run modes do, written (with an end of line) when MAKEHIST
// sets history making and when MAKENOISE is read: the announcement above
// names only the family of problems.
inline constexpr const char* kMakehistMeaning =
    "MAKEHIST: history making: the deck is simulated once and its well rates and bottom-hole pressures are "
    "written to the history file as a HISTORY keyword; nothing is matched or optimised.";
inline constexpr const char* kMakenoiseMeaning =
    "MAKENOISE: noise-template making: files of Gaussian deviates are written for a later history making; the "
    "deck is not simulated and nothing is matched or optimised.";
// Sets the optimisation type to production optimisation (1) and announces it.
void announceProductionOptimization();
// Type check of MAKEHIST, MAKESMPL and MAKENOISE: an unknown type becomes
// history matching; a production optimisation ends the process (-1).
void checkRunModeType(const std::string& keyword);
// Token conversions that change `target` only when the token is accepted.
// A default marker "*" without a default is refused with the conversion's
// message, "No default value is available", and the handler goes on with
// the value in force.  A token that is no number, or a negative one where
// `nonNegative`, ends the run after the conversion's own message
// ("Conversion to Numerical type error", "Parameter is negative"), naming
// the file, the keyword's line, the keyword and the token:
//   "Error: File F, line L, keyword K: 'NAN' is not a number.\n"
// (exit code -1): a run on a value the input does not hold would give a
// wrong result.  `where` is the stream of the keyword being read.
bool convertIntToken(const KeywordStream& where, const std::string& token, int& target, bool allowDefault,
                     bool nonNegative);
bool convertRealToken(const KeywordStream& where, const std::string& token, double& target, bool allowDefault,
                      bool nonNegative);
// The same with the default marker, for the OPTPARS bounds and the OPTDIMS
// budgets: a negative number is stored with the warning "Parameter is
// negative" (result false).  Injection rates are stored negative, so an
// injection-rate control takes negative bounds; a negative budget is kept
// as read and refused by the optimisation that would use it.
bool convertTokenKeepingNegative(const KeywordStream& where, const std::string& token, int& target);
bool convertTokenKeepingNegative(const KeywordStream& where, const std::string& token, double& target);

// ---- Handlers of the optimisation keyword table ----

void readSimulator(OptimizationInputReader& reader);
void readMakehist(OptimizationInputReader& reader);
void readMakesmpl(OptimizationInputReader& reader);
void readMakenoise(OptimizationInputReader& reader);
void readOptcons(OptimizationInputReader& reader);
void readOptfunc(OptimizationInputReader& reader);
void readOptmcdm(OptimizationInputReader& reader);
void readOptpars(OptimizationInputReader& reader);
// Control-space mapping and regularisation (ControlSpaceReduction,
// Regularization and the settings flag useRegularization).
void readOptmap(OptimizationInputReader& reader);
void readOptreg(OptimizationInputReader& reader);
// Optimiser choice, budgets and tuning; derivative checks, output switches
// and starting variables.
void readOpttune(OptimizationInputReader& reader);
void readOptdims(OptimizationInputReader& reader);
void readOptopts(OptimizationInputReader& reader);
void readOptchck(OptimizationInputReader& reader);
void readOptfout(OptimizationInputReader& reader);
void readOptload(OptimizationInputReader& reader);
// History-matching data: measurements, faults and fault multipliers.
void readHistory(OptimizationInputReader& reader);
void readFaults(OptimizationInputReader& reader);
void readMultfaults(OptimizationInputReader& reader);
