/*
 * Builds the transposed solvers' settings in two layers: setDefaults gives the fields their
 * built-in values, then a parameter file, when one is read, replaces those it names. Reading takes
 * two steps, the base reader taking in the lines and lookUpKeys copying them into the typed
 * fields, so a field changes only at the look-up. newLibraryParameters picks the file or the bare
 * defaults for a run.
 */
#include "SchurSolvers/ParametersForLibrarySolvers.h"

#include <filesystem>
#include <iostream>


namespace schur {

namespace {

const char* const kReadingBanner = "####################################";

// The library keeps METIS's parallel ordering switched on by default; the
// other IPARM defaults are the simulator's.
constexpr int kParallelOrderingDefault = 1;

}  // namespace

std::string schurParameterFilePath(const std::string& programDirectory)
{
    // Plain joining, so the directory needs its trailing slash: "/opt/run/bin/" gives
    // "/opt/run/bin/../input/schur.parameters".
    return programDirectory + kSchurParameterFile;
}

ParametersForLibrarySolvers::ParametersForLibrarySolvers()
{
    setDefaults();
}

ParametersForLibrarySolvers::ParametersForLibrarySolvers(const char* fileName)
{
    // Has to come before any reading, so that a key absent from the file leaves its default
    // standing.
    setDefaults();
    if (std::string(fileName) == "DEFAULT")
        printParameters();
    else
        readFile(fileName);
}

void ParametersForLibrarySolvers::setDefaults()
{
    librarysolver = "PARDISO";
    verboselevel = 0;
    maxiterations = 100;
    tolerance = 1e-8;
    pardiso_maxfct = 1;
    pardiso_mnum = 1;
    pardiso_mtype = 11;
    pardiso_msglvl = 0;
    // Entries outside the table stay 0. Entry 28 is set after the loop, which would otherwise put
    // the table's own value back.
    pardiso_iparm.fill(0);
    for (const PardisoIparmDefault& d : kPardisoIparmDefaults) pardiso_iparm[d.number] = d.value;
    pardiso_iparm[28] = kParallelOrderingDefault;
}

void ParametersForLibrarySolvers::lookUpKeys()
{
    getValue("librarysolver", librarysolver);
    getValue("verboselevel", verboselevel);
    getValue("maxiterations", maxiterations);
    getValue("tolerance", tolerance);
    lookUpPardisoKeys(*this, {pardiso_maxfct, pardiso_mnum, pardiso_mtype, pardiso_msglvl, pardiso_iparm});
}

void ParametersForLibrarySolvers::readStream(std::istream& in)
{
    // The base version is named because an unqualified call would re-enter this override without
    // end.
    ReadData::readStream(in);
    lookUpKeys();
}

void ParametersForLibrarySolvers::readFile(const std::string& fileName)
{
    std::cout << kReadingBanner << "\n"
              << "reading data from " << fileName << "\n"
              << kReadingBanner << "\n";
    ReadData::readFile(fileName);
    lookUpKeys();
}

void ParametersForLibrarySolvers::printParameters()
{
    printParameterSheetTitle();
    std::cout << "# librarysolver may be\n"
              << kParameterSheetRule << "\n"
              << "# 1. PARDISO\n# 2. UMFPACK\n# 3. CHOLMOD\n# 4. ILUPACK\n#\n"
              << "# DEFAULT                                                      (PARDISO)\n"
              << kParameterSheetRule << "\n";
    printValue("librarysolver", librarysolver);
    printValue("verboselevel", verboselevel);
    printValue("maxiterations", maxiterations);
    printValue("tolerance", tolerance);
    printPardisoSheet(pardiso_maxfct, pardiso_mnum, pardiso_mtype, pardiso_msglvl, pardiso_iparm);
    std::cout << "\n\n" << std::flush;
}

std::unique_ptr<ParametersForLibrarySolvers> newLibraryParameters(const std::string& fileName)
{
    // With an error code passed in, a path that cannot be examined does not throw; exists returns
    // false and the defaults are used.
    std::error_code ignored;
    const std::filesystem::path path(fileName);
    if (std::filesystem::exists(path, ignored) && !std::filesystem::is_directory(path, ignored))
        return std::make_unique<ParametersForLibrarySolvers>(fileName.c_str());
    return std::make_unique<ParametersForLibrarySolvers>();
}

}  // namespace schur
