#pragma once
// Whether an input file that a setting names is there: the IPOPT options
// file, the SNOPT specs file of OPTTUNE and the transposed-system
// library's parameter file are read only when they exist.

#include <string>

// True when `path` names an existing file system entry that is not a
// directory.
bool fileExists(std::string path);
