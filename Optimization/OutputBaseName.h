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
