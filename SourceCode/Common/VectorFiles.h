#pragma once
// Plain vectors of doubles to the log and to files.
//
// Text format: one line per element, the index right-aligned in 8 columns and
// the value in scientific notation with 16 digits after the point
// right-aligned in 30 columns.  Binary format: the raw 8-byte doubles in the
// machine's byte order, nothing else.  A file that cannot be opened (or a
// text file that does not hold the requested values) is reported at log
// level 0 and ends the process with exit code 1.

#include <string>
#include <vector>

// Banner with the title centred between runs of `fill`, one value per line in
// scientific notation with 16 digits after the point, and a closing line of
// 72 fill characters, written at the logger's message level pair.  The float
// format stays set on the streams it reached.
void printVector(char fill, const std::string& title, int n, const double* values);
void printVector(char fill, const std::string& title, const std::vector<double>& values);

void saveVectorToFile(const std::string& fileName, int n, const double* values);
void saveVectorToFile(const std::string& fileName, const std::vector<double>& values);
void saveVectorToBinaryFile(const std::string& fileName, const std::vector<double>& values);

// Reads n values of the text format into values[0 .. n-1]; the file may hold
// more lines than that.
void loadVectorFromFile(const std::string& fileName, int n, double* values);
