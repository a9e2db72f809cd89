#pragma once
// Settings of the direct library solver of the CSR linear system.
//
// Read from the keyword = value file "../input/LibrarySolverParameters"
// relative to the program's directory (syntax and conversions of ReadData).
// Keys, each the name of its field, with their defaults:
//   librarysolver      "PARDISO"  the library solver the file is written for;
//                                 only "PARDISO" and "PARDISO_TRANSPOSE" make
//                                 readFile read the PARDISO keys
//   pardiso_maxfct     1          MAXFCT: factorizations of one pattern kept
//   pardiso_mnum       1          MNUM: the factorization a phase works on
//   pardiso_mtype      11         MTYPE: matrix type, 11 real nonsymmetric
//   pardiso_msglvl     0          MSGLVL: 1 lets the solver print statistics
//   pardiso_iparm[k]   see kPardisoIparmDefaults: IPARM(k) for the sixteen
//                      k of that table; other entries are not used.
// Which solver runs is decided by the linear-solver name of the run, not by
// this file.  Nothing checks a value's range.
//
// The object can print its parameter sheet (printParameters), which is
// itself a valid parameter file.  Built once per CSR linear system and not
// changed afterwards; one thread.

#include <array>
#include <istream>
#include <string>

#include "LinearSolvers/ReadData.h"

// The file's place relative to the program's directory.
inline constexpr const char* kLibrarySolverParameterFile = "../input/LibrarySolverParameters";

// programDirectory (with its trailing '/', or empty) followed by
// kLibrarySolverParameterFile.
std::string libraryParameterFilePath(const std::string& programDirectory);

// The IPARM numbers that the file sets, with their defaults, in sheet order.
struct PardisoIparmDefault {
    int number;
    int value;
};
inline constexpr PardisoIparmDefault kPardisoIparmDefaults[] = {
    {1, 1},   {2, 2},   {3, 1},  {4, 0},  {5, 0},  {8, 0},  {10, 13}, {11, 1},
    {12, 0},  {13, 0},  {18, 0}, {19, 0}, {21, 1}, {28, 0}, {29, 0},  {32, 0},
};

// IPARM values by PARDISO's 1-based number: entry k is IPARM(k), k = 1..64.
using PardisoIparmValues = std::array<int, 65>;

// The PARDISO part of a parameter file, shared by every parameter class that
// configures a PARDISO solver: the look-ups of pardiso_maxfct, pardiso_mnum,
// pardiso_mtype, pardiso_msglvl and pardiso_iparm[k] (k of
// kPardisoIparmDefaults), and the sheet's lines from the "PARDISO Parameters"
// banner to the last IPARM entry.
struct PardisoKeyFields {
    int& maxfct;
    int& mnum;
    int& mtype;
    int& msglvl;
    PardisoIparmValues& iparm;
};
void lookUpPardisoKeys(const ReadData& data, const PardisoKeyFields& fields);
void printPardisoSheet(int maxfct, int mnum, int mtype, int msglvl, const PardisoIparmValues& iparm);
// The sheet's title block: two banner lines, the title, two banner lines and
// four empty lines.
void printParameterSheetTitle();
// The separator line of the sheet's comment blocks ("# " and 70 '-').
extern const char* const kParameterSheetRule;

class ParametersForLibrarySolvers : public ReadData {
public:
    // The defaults; reads nothing and prints nothing.
    ParametersForLibrarySolvers();
    // The defaults, then: for the name "DEFAULT" the sheet is printed on
    // standard output and no file is read; otherwise readFile(fileName).
    explicit ParametersForLibrarySolvers(const std::string& fileName);
    // Writes "entered ParametersForLibrarySolvers::~ParametersForLibrarySolvers()\n"
    // and "ParametersForLibrarySolvers object destroyed.\n\n" at log level 3
    // before ReadData's messages.
    ~ParametersForLibrarySolvers() override;

    void printParameters() override;
    void setDefaults() override;
    // ReadData's reading, then every key looked up (librarysolver as text,
    // the others as int) whatever librarysolver holds.  Prints no banner.
    void readStream(std::istream& in) override;
    // Writes the reading banner at log level 2, reads the file (a missing file
    // ends the run with exit code 1), looks up librarysolver and, when it is
    // "PARDISO" or "PARDISO_TRANSPOSE", the PARDISO keys.
    void readFile(const std::string& fileName) override;

    std::string librarysolver;
    int pardiso_maxfct = 1;
    int pardiso_mnum = 1;
    int pardiso_mtype = 11;
    int pardiso_msglvl = 0;
    // By IPARM number: pardiso_iparm[k] is IPARM(k), k = 1..64; entry 0 and
    // the numbers outside kPardisoIparmDefaults are 0 and unused.
    PardisoIparmValues pardiso_iparm{};

private:
    void lookUpPardisoKeys();
};
