#pragma once
// Name of a well's report file: "<base>.sim.<kind>_<well>.txt", the base
// being the logger's output base name and the kind "StdWell" or "GenWell".
//
// The well name comes from the deck.  Every character of it that could
// leave the output directory or break the file name ('/', '\\' and control
// characters) is written as '_'; with no separator left, a name such as
// ".." stays inside the file name.

#include <string>

// The report file name; `renamed` (when given) tells whether the well name
// had to be changed.
std::string wellReportFileName(const std::string& baseName, const char* kind, const std::string& wellName,
                               bool* renamed = nullptr);
