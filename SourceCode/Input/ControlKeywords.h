#pragma once
// Simulation-control keywords of the simulator deck: model and solver choice
// (MODEL, LINEAR, NONLINEAR, FACILITY, IMPLICIT), time stepping, input
// regions and start (TUNING, TSTEP, RESTART, INPUTSOLUTION, ACTIVEWINDOW) and
// output and diagnostics (OUTPUT, VERBOSE, EXTRACTPROPERTIES, STREAMLINES,
// DEBUG_JACOBIAN).  Every handler reads its data from reader.stream and
// writes into the working region; TSTEP closes the working region and opens
// the next.  Deck errors end the process with exit code 1.
//
// The option-word parsers store the code of their word; a word outside their
// table is reported ("you should not enter <word> but one of the
// following:\n" and the allowed words) and ends the process with exit code 1,
// except where noted.

#include <string>

#include "Input/DeckKeywords.h"

// Appends the keywords above to the control section list.
void addControlKeywords(DeckKeywordList& list);

void readModelKeyword(SimulatorInputReader& reader);
void readLinearKeyword(SimulatorInputReader& reader);
void readNonlinearKeyword(SimulatorInputReader& reader);
void readFacilityKeyword(SimulatorInputReader& reader);
void readImplicitKeyword(SimulatorInputReader& reader);
void readTuningKeyword(SimulatorInputReader& reader);
void readTstepKeyword(SimulatorInputReader& reader);
void readRestartKeyword(SimulatorInputReader& reader);
void readInputSolutionKeyword(SimulatorInputReader& reader);
void readActiveWindowKeyword(SimulatorInputReader& reader);
void readOutputKeyword(SimulatorInputReader& reader);
void readVerboseKeyword(SimulatorInputReader& reader);
void readExtractPropertiesKeyword(SimulatorInputReader& reader);
void readStreamlinesKeyword(SimulatorInputReader& reader);
void readDebugJacobianKeyword(SimulatorInputReader& reader);

// BLACK_OIL 0, COMPOSITIONAL 1, COMPOSITIONAL_KVALUE 2, GAMMA 3, DEAD_OIL 4.
void parseFluidModel(const std::string& word, int& code);
// NATURAL 0, MOLAR 1, GAMMA 2, DEAD_OIL 3.
void parseFormulation(const std::string& word, int& code);
// True only for "THERMAL"; writes nothing.
bool parseThermalOption(const std::string& word);
// APPL 0, TRUSTREGION 1, STD -1.
void parseNonlinearTreatment(const std::string& word, int& code);
// INFLOW 0, OUTFLOW 1, MAXFLOW 2.  Another word writes its message and
// returns false without ending the process.
bool parseAimCriterion(const std::string& word, int& code);
// ASCII 0, HDF5 1, NO 2.
void parseOutputFormat(const std::string& word, int& code);
// TIME 1, REPORT 2, NEWTON 3.
void parseOutputFrequency(const std::string& word, int& code);
// SILENT 0, BRIEF 1, ALL 2, DEBUG 3.
void parseVerboseLevel(const std::string& word, int& level);
// AUTO 2, MANUAL 1.
void parseActiveWindowMode(const std::string& word, int& code);

// The deck words of an implicit-scheme, output-format and output-frequency
// code, for messages that name a deck's choice ("AIM", "IMPES/IMPSAT",
// "ASCII", "REPORT"); empty for a code no word stands for.
std::string implicitSchemeWord(int code);
std::string outputFormatWord(int code);
std::string outputFrequencyWord(int code);
