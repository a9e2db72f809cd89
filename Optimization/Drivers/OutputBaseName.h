#pragma once
// The base name of a run's output files, formed from the optimisation input
// file name: the name cut before the first '.' of its file-name part (the
// text after the last '/'), the directory part kept whole.  A leading '.' of
// the file name does not count, so a hidden file keeps its name; a file name
// without a further '.' is kept whole.
//   "OPT.txt" -> "OPT", "./OPT.txt" -> "./OPT", "../case.2/OPT.txt" ->
//   "../case.2/OPT", "OPT" -> "OPT", "runs/opt.v2.txt" -> "runs/opt".

#include <string>

std::string outputBaseName(const std::string& inputName);

// The output prefix of a simulator deck that gives none in OUTPUT: the
// deck's file name (directory left out, so the files stay where the run
// writes the others) cut as above: "../decks/TRUX.txt" -> "TRUX".  Two
// decks run in one folder then write files of their own names.
std::string deckOutputPrefix(const std::string& deckPath);
