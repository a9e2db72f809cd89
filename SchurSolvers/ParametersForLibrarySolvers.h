#pragma once
// Settings of the transposed-system library's solvers.
//
// Read from the keyword = value file "../input/schur.parameters" relative to
// the program's directory, with the reader of the simulator's parameter files
// (::ReadData: one key and one value per line, first line of a key wins,
// '#' comments, int values in decimal, 0x hexadecimal or 0 octal).  Keys, each
// the name of its field, with their defaults:
//   librarysolver      "PARDISO"  set by the SchurComplementSolver to its
//                                 option text when it is built
//   verboselevel       0          read and printed only (the library's
//                                 messages follow libraryVerboseLevel)
//   maxiterations      100        iteration limit of the Krylov solver
//   tolerance          1e-8       tolerance of the Krylov solver
//   pardiso_maxfct     1          PARDISO MAXFCT
//   pardiso_mnum       1          PARDISO MNUM
//   pardiso_mtype      11         PARDISO MTYPE (real nonsymmetric)
//   pardiso_msglvl     0          PARDISO MSGLVL
//   pardiso_iparm[k]   IPARM(k) for the sixteen k of kPardisoIparmDefaults,
//                      with those defaults except IPARM(28) = 1.
// All keys are looked up whatever librarysolver holds; keys the table does
// not name are kept and ignored; no value is range-checked.
//
// Messages (the reading banner, the sheet, the reader's notes on lines
// without a key or a value) go to standard output, which the adjoint code
// files in the log.  A file that cannot be opened: "couldn't open file:
// <name>" and exit code 1.
//
// Owned by the adjoint context; every solver given it keeps a pointer and
// only reads it after construction.  One thread.

#include <istream>
#include <memory>
#include <string>

#include "LinearSolvers/ParametersForLibrarySolvers.h"
#include "LinearSolvers/ReadData.h"

namespace schur {

// The library shares the simulator's keyword = value reader.
using ReadData = ::ReadData;

// The file's place relative to the program's directory.
inline constexpr const char* kSchurParameterFile = "../input/schur.parameters";

// programDirectory (the directory of /proc/self/exe with its trailing '/',
// see Platform/ProgramDirectory.h) followed by kSchurParameterFile.
std::string schurParameterFilePath(const std::string& programDirectory);

class ParametersForLibrarySolvers : public ReadData {
public:
    // The defaults; reads nothing and prints nothing.
    ParametersForLibrarySolvers();
    // The defaults, then: for the name "DEFAULT" (exactly) the sheet is
    // printed and no file is read; otherwise readFile(fileName).
    explicit ParametersForLibrarySolvers(const char* fileName);

    // The parameter sheet with the current values; it reads back as a
    // parameter file giving the same values.
    void printParameters() override;
    // Every keyed field back to its default; the read keys stay.
    void setDefaults() override;
    // Reads the stream's lines, then looks every key up.
    void readStream(std::istream& in) override;
    // "####################################" (36), "reading data from
    // <name>", the 36 '#' again, then the file's lines, then the look-ups.
    void readFile(const std::string& fileName) override;

    std::string librarysolver;
    int verboselevel = 0;
    int maxiterations = 100;
    double tolerance = 1e-8;
    int pardiso_maxfct = 1;
    int pardiso_mnum = 1;
    int pardiso_mtype = 11;
    int pardiso_msglvl = 0;
    PardisoIparmValues pardiso_iparm{};

private:
    void lookUpKeys();
};

// The parameters of a run: read from `fileName` when it names a file,
// otherwise the built-in defaults (without the sheet).
std::unique_ptr<ParametersForLibrarySolvers> newLibraryParameters(const std::string& fileName);

}  // namespace schur
