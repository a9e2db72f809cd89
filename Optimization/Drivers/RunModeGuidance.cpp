/*
 * Detects an optimisation input that selects nothing to run and builds the text that tells the
 * user what to add. The wording follows deckKeywordsInInput: when it holds keywords the file is
 * treated as a deck and a whole new input is shown, otherwise only the lines to add.
 */
#include "Optimization/Drivers/RunModeGuidance.h"

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "Input/InputFileReader.h"
#include "Optimization/Drivers/OptimizationDriver.h"
#include "Optimization/Settings/OptimizationSettings.h"

bool selectsNoRunMode(const OptimizationSettings& s)
{
    // The consistency check mode alone does not decide: one objective, constraint or control is
    // enough to give the check something to do.
    return selectRunMode(s) == RunMode::kConsistencyCheck && s.objectiveTypes.empty() &&
           s.constraintNames.empty() && s.controlKinds.empty();
}

std::string noRunModeMessage(const OptimizationSettings& s, const std::string& inputName)
{
    std::ostringstream m;
    const std::vector<std::string>& deck = s.deckKeywordsInInput;
    std::string deckName = s.simulatorInputPath;
    if (!deck.empty()) {
        m << "Error: " << inputName << " is a simulator deck (it holds the deck keywords";
        // At most four keywords are named; a fifth only adds the dots.
        for (std::size_t i = 0; i < deck.size() && i < 4; ++i) m << (i == 0 ? " " : ", ") << deck[i];
        if (deck.size() > 4) m << ", ...";
        m << "), not an optimisation input file.\n"
          << "trux reads an optimisation input file that names the deck (SIMULATOR) and selects a run mode.\n";
        // The example input is to lie beside the deck, so the directory is dropped.
        deckName = inputName.find('/') == std::string::npos ? inputName : fileNameOfPath(inputName);
    } else {
        m << "Error: the optimisation input file " << inputName
          << " selects no run mode: it has none of MAKEHIST, MAKENOISE, MAKESMPL, OPTDIMS with a non-zero\n"
          << "number of iterations (optimisation), or OPTFUNC, OPTCONS and OPTPARS (consistency check).\n";
    }
    m << "To simulate the deck once and write its well rates and bottom-hole pressures to HISTORY.TXT,\n"
      << (deck.empty() ? "add to " + inputName : "write an optimisation input file, for example OPT.txt beside the deck")
      << ":\n\n";
    if (!deck.empty()) m << "SIMULATOR\n  " << deckName << "\n/\n";
    m << "MAKEHIST\n  HISTORY.TXT /\n/\n\n";
    if (!deck.empty()) m << "and run trux OPT.txt.  ";
    m << "The README's \"Run modes\" shows every run mode with its example.\n";
    return m.str();
}
