/*
 * Holds the settings of a direct sparse solver: gives them defaults, overwrites them from keyword
 * = value input and prints them as a commented sheet that uses the same keys. Defaults are set
 * first, then the base class ReadData takes in the input, and only then are the typed fields
 * looked up by key. The table kPardisoIparmDefaults drives the defaults, the look-ups and the
 * printing of the IPARM entries, so these stay in step when the table changes. The look-up and
 * sheet functions outside the class take plain fields, which lets another parameter class share
 * them.
 */
#include "LinearSolvers/ParametersForLibrarySolvers.h"

#include <iostream>
#include <iterator>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"

namespace {

const char* const kBanner =
    "########################################################################";
const char* const kRule =
    "# ----------------------------------------------------------------------";

// Reading and printing both build the key here, so a printed entry carries the name that the
// look-up asks for. Number 10 gives "pardiso_iparm[10]"; the number is PARDISO's 1-based one, not
// a position in the defaults table.
std::string iparmKey(int number)
{
    return "pardiso_iparm[" + std::to_string(number) + "]";
}

// Title and comment lines of one block of the sheet.
struct SheetBlock {
    const char* title;
    // Lines are printed exactly as stored, so each non-empty one must bring its own '#'; without
    // it the text would no longer be a comment in the sheet. An empty string gives an empty line.
    std::vector<const char*> comments;
};

const SheetBlock kMaxfctBlock = {
    "# MAXFCT           (Do not change it unless you know what you are doing)",
    {"# MAXFCT is the maximal number of factorizations with an identical",
     "# nonzero structure that the solver keeps in memory at the same time.",
     "# In most applications this value is 1.", "#",
     "# Several matrices with the same nonzero structure can be factorized",
     "# and kept in memory together; MNUM then selects one of them.",
     "# Matrices with another nonzero structure use another solver handle.",
     "#", "# Default: 1", "#"}};

const SheetBlock kMnumBlock = {
    "# MNUM             (Do not change it unless you know what you are doing)",
    {"# MNUM selects the matrix that a phase factorizes or solves with.",
     "# It must satisfy 1 <= MNUM <= MAXFCT.", "# In most applications this value is 1.",
     "# Default: 1"}};

const SheetBlock kMtypeBlock = {
    "# MTYPE",
    {"#  1. real and structurally symmetric", "#  2. real and symmetric positive definite",
     "# -2. real and symmetric indefinite", "#  3. complex and structurally symmetric",
     "#  4. complex and Hermitian positive definite", "# -4. complex and Hermitian indefinite",
     "#  6. complex and symmetric", "# 11. real and nonsymmetric matrix",
     "# 13. complex and nonsymmetric"}};

const SheetBlock kMsglvlBlock = {
    "# MSGLVL",
    {"# MSGLVL sets the messages of the solver itself.", "# 0  The solver writes nothing.",
     "# 1  The solver prints statistics on the screen."}};

const SheetBlock kIparmIntroduction = {
    "# IPARM",
    {"# IPARM is an integer array of 64 entries that passes options to the",
     "# solver and returns information from it.",
     "# PARDISOINIT fills every entry but IPARM(3) with default values.",
     "# IPARM(3), the number of processors, must always be supplied.", "#",
     "# Only the entries listed below are read from this file; every other",
     "# entry keeps the value that PARDISOINIT gave it.",
     "# A star (*) marks the default value of an entry."}};

// The blocks of the sixteen IPARM entries, in the order of
// kPardisoIparmDefaults.
const SheetBlock kIparmBlocks[] = {
    {"# IPARM(1) Use default options.",
     {"# 0* Set all entries to their default values except IPARM(3)"}},
    {"# IPARM(2) Use METIS reordering.",
     {"# 0  Do not use METIS.", "# 2* Use METIS nested dissection reordering"}},
    {"# IPARM(3) Number of processors.",
     {"# p Number of OPENMP threads. This must be identical to the",
      "#   environment variable OMP NUM THREADS."}},
    {"# IPARM(4) Do preconditioned CGS iterations. Default is 0.",
     {"",
      "# IPARM(4) controls preconditioned CGS iterations for nonsymmetric or",
      "# structurally symmetric matrices and CG iterations for symmetric",
      "# matrices. It has the form",
      "# IPARM(4) = 10 * L + K.",
      "",
      "#################",
      "# K Description #",
      "#################",
      "# 0 The factorization is always computed as the phase requires.",
      "# 1 CGS iteration replaces the computation of LU. The preconditioner",
      "#   is the LU factorization of an earlier step (for example the",
      "#   previous Newton step) of a sequence of matrices with identical",
      "#   sparsity pattern.",
      "# 2 CG iteration replaces the computation of LU for symmetric",
      "#   matrices. The preconditioner is the LU factorization of an",
      "#   earlier step of a sequence of matrices with identical sparsity",
      "#   pattern.",
      "",
      "#################",
      "# L Description #",
      "#################",
      "# L sets the stopping criterion of the Krylov-subspace iteration:",
      "#   eps = 10^(-L)",
      "# The iteration stops when |dx_i| / |dx_1| < eps, where dx_i and",
      "# dx_1 are the preconditioned updates of iteration i and of the",
      "# first iteration.",
      "",
      "############",
      "# Strategy #",
      "############",
      "# The Krylov-subspace iteration makes at most 150 iterations.",
      "# When it does not converge, the direct method takes over:",
      "#   phase 23: the factorization is recomputed and the solution",
      "#             is computed with it;",
      "#   phase 33: the iteration failed; an error is returned and the",
      "#             caller must recompute the factorization.",
      "# IPARM(20) reports the outcome of the iteration:",
      "#   > 0 the number of iterations made;",
      "#   < 0 the iteration failed; -IPARM(20) tells why.",
      "#",
      "# The default is IPARM(4) = 0 (no iterations).",
      "# IPARM(4) must not be negative.",
      "#"}},
    {"# IPARM(5) Use user permutation",
     {"# 0* Do not use user permutation.",
      "# 1  Use  the user permutation provided in argument PERM"}},
    {"# IPARM(8) Max. numbers of iterative refinement steps.",
     {"# 0* Do at most k steps of iterative refinement for all matrices."}},
    {"# IPARM(10) eps pivot (perturbation 10^-k)",
     {"# 13* Default for nonsymmetric matrices.",
      "#  8* Default for symmetric indefinite matrices."}},
    {"# IPARM(11) Use (non-) symmetric scaling vectors.",
     {"#   0  Do not use", "# > 1* Use (nonsymmetric matrices)",
      "#   0* Do not use (symmetric matrices)."}},
    {"# IPARM(12) solve a system A^T x = b using the factorization of A",
     {"# 0* Solve Ax = b", "# 1  Solve A^T x = b"}},
    {"# IPARM(13) Improved accuracy using (non-)symmetric matchings",
     {"#  0 Do not use", "# 1* Use (nonsymmetric matrices).",
      "# 0* Do not use (symmetric matrices)."}},
    {"# IPARM(18) Number of nonzeros in LU.",
     {"#  0* Do not determine.", "# -1  Will only be determined if -1 on entry."}},
    {"# IPARM(19) Mflops for LU factorization.",
     {"#  0* Do not determine.",
      "# -1  Will only be determined if -1 on entry. Increases ordering time."}},
    {"# IPARM(21) Pivoting for symmetric indefinite matrices. Default is 1.",
     {"#   0  1x1 Diagonal Pivoting.", "# > 1* 1x1 and 2x2 Bunch and Kaufman Pivoting."}},
    {"# IPARM(28) Parallel Reordering for METIS.",
     {"#   0* execute METIS sequentially.", "#   1* execute METIS in parallel."}},
    {"# IPARM(29) Solve in 32bit mode Real*4 or float instead of double.",
     {"# 0*   REAL*8 (double precision)", "# 1    REAL*4 (single precision)"}},
    {"# IPARM(32) Use the multirecursive iterative solver in pardiso.",
     {"# 0*   Use the sparse direct solver in pardiso (standard choice)",
      "# 1    Use the multi-recursive iterative solver in pardiso"}},
};

// This compares only the two lengths. The pairing itself is by position, so a new IPARM entry must
// be inserted at the same place in both arrays; two swapped blocks would still compile and print
// the wrong explanation above a value.
static_assert(std::size(kIparmBlocks) == std::size(kPardisoIparmDefaults));

// Prints the title, a rule, the comments and a closing rule. The caller prints the key and value
// right after it, so the value stands directly below its explanation.
void printBlock(const SheetBlock& block)
{
    std::cout << block.title << "\n" << kRule << "\n";
    for (const char* line : block.comments) std::cout << line << "\n";
    std::cout << kRule << "\n";
}

} // namespace

// kRule is local to this source file; this constant hands the same separator to other sources. The
// extern declaration in the header is what gives it external linkage, since a const object at
// namespace scope is otherwise local to its file.
const char* const kParameterSheetRule = kRule;

// The members of fields are references, so results land directly in the caller's own variables and
// nothing is returned. The data object must already have taken in its input when this is called.
void lookUpPardisoKeys(const ReadData& data, const PardisoKeyFields& fields)
{
    data.getValue("pardiso_maxfct", fields.maxfct);
    data.getValue("pardiso_mnum", fields.mnum);
    data.getValue("pardiso_mtype", fields.mtype);
    data.getValue("pardiso_msglvl", fields.msglvl);
    // The table's number is both the key's index and the array index: {10, 13} looks up
    // "pardiso_iparm[10]" into entry 10. A number in the table must therefore stay within 0 to 64,
    // the bounds of PardisoIparmValues.
    for (const PardisoIparmDefault& d : kPardisoIparmDefaults)
        data.getValue(iparmKey(d.number), fields.iparm[d.number]);
}

// Of the five line breaks at the end, the first closes the banner line and the other four make the
// empty lines.
void printParameterSheetTitle()
{
    std::cout << kBanner << "\n" << kBanner << "\n"
              << "# Library Sparse Linear Solvers Parameters                             #\n"
              << kBanner << "\n" << kBanner << "\n\n\n\n\n";
}

void printPardisoSheet(int maxfct, int mnum, int mtype, int msglvl, const PardisoIparmValues& iparm)
{
    std::cout << kBanner << "\n"
              << "# PARDISO Parameters                                                   #\n"
              << kBanner << "\n\n\n\n";

    printBlock(kMaxfctBlock);
    ReadData::printValue("pardiso_maxfct", maxfct);
    printBlock(kMnumBlock);
    ReadData::printValue("pardiso_mnum", mnum);
    printBlock(kMtypeBlock);
    ReadData::printValue("pardiso_mtype", mtype);
    printBlock(kMsglvlBlock);
    ReadData::printValue("pardiso_msglvl", msglvl);

    // The introduction is written by hand instead of through printBlock because no value follows
    // it: it ends with an empty line, not with a closing rule.
    std::cout << kIparmIntroduction.title << "\n" << kRule << "\n";
    for (const char* line : kIparmIntroduction.comments) std::cout << line << "\n";
    std::cout << "\n";

    // Here i is the position in both arrays, while number is the IPARM index. For i = 5 the block
    // is the one for IPARM(8), number is 8, and the value printed is iparm[8], not iparm[5].
    for (std::size_t i = 0; i < std::size(kPardisoIparmDefaults); ++i) {
        printBlock(kIparmBlocks[i]);
        const int number = kPardisoIparmDefaults[i].number;
        ReadData::printValue(iparmKey(number), iparm[number]);
    }
}

// The two parts are joined without adding a separator. "bin/" gives
// "bin/../input/LibrarySolverParameters", whereas "bin" would give
// "bin../input/LibrarySolverParameters"; an empty directory leaves a path relative to the working
// directory.
std::string libraryParameterFilePath(const std::string& programDirectory)
{
    return programDirectory + kLibrarySolverParameterFile;
}

ParametersForLibrarySolvers::ParametersForLibrarySolvers()
{
    setDefaults();
}

// Defaults come first so that every field, librarysolver included, has a value before the sheet is
// printed or a file is read. The name is compared exactly, so "default" counts as a file name. The
// virtual methods called here resolve to this class's versions, even while an object of a derived
// class is being built.
ParametersForLibrarySolvers::ParametersForLibrarySolvers(const std::string& fileName)
{
    setDefaults();
    if (fileName == "DEFAULT")
        printParameters();
    else
        readFile(fileName);
}

// The body runs before the base destructor, which fixes the order of the log messages. It uses the
// Logger instance, so that must still exist when an object of this class is destroyed, static
// objects included.
ParametersForLibrarySolvers::~ParametersForLibrarySolvers()
{
    LogChannel& log = Logger::instance().channel(kDebugLevel);
    log << "entered ParametersForLibrarySolvers::~ParametersForLibrarySolvers()\n";
    log << "ParametersForLibrarySolvers object destroyed.\n\n";
}

void ParametersForLibrarySolvers::setDefaults()
{
    librarysolver = "PARDISO";
    pardiso_maxfct = 1;
    pardiso_mnum = 1;
    pardiso_mtype = 11;
    pardiso_msglvl = 0;
    // Clearing must precede the loop, which fills in only the numbers in the table; the other way
    // round the defaults would be wiped. Afterwards entry 10 holds 13, while entry 6, absent from
    // the table, holds 0.
    pardiso_iparm.fill(0);
    for (const PardisoIparmDefault& d : kPardisoIparmDefaults) pardiso_iparm[d.number] = d.value;
}

// The member has the same name as the free function and hides it inside the class, so the call
// needs the leading "::". The braces bind references to this object's fields, in the order in
// which PardisoKeyFields declares them.
void ParametersForLibrarySolvers::lookUpPardisoKeys()
{
    ::lookUpPardisoKeys(*this, {pardiso_maxfct, pardiso_mnum, pardiso_mtype, pardiso_msglvl, pardiso_iparm});
}

void ParametersForLibrarySolvers::readStream(std::istream& in)
{
    // The base class must take in the stream first, because the look-ups below ask it for the
    // values by key.
    ReadData::readStream(in);
    getValue("librarysolver", librarysolver);
    lookUpPardisoKeys();
}

void ParametersForLibrarySolvers::readFile(const std::string& fileName)
{
    LogChannel& log = Logger::instance().channel(kAllLevel);
    log << "####################################\n";
    log << "reading data from " << fileName << "\n";
    log << "####################################\n";
    ReadData::readFile(fileName);
    getValue("librarysolver", librarysolver);
    // The solver name has to be looked up before this test, which depends on it. The comparison is
    // exact and case-sensitive; for any other name this method skips its look-up of the PARDISO
    // keys.
    if (librarysolver == "PARDISO" || librarysolver == "PARDISO_TRANSPOSE") lookUpPardisoKeys();
}

// The PARDISO part is printed whatever librarysolver holds, and the values are the current fields,
// not the defaults. The final flush pushes the whole sheet out before the method returns.
void ParametersForLibrarySolvers::printParameters()
{
    printParameterSheetTitle();
    std::cout << "# librarysolver may be\n" << kRule << "\n"
              << "# 1. PARDISO\n#\n"
              << "# DEFAULT                                                      (PARDISO)\n"
              << kRule << "\n";
    printValue("librarysolver", librarysolver);
    printPardisoSheet(pardiso_maxfct, pardiso_mnum, pardiso_mtype, pardiso_msglvl, pardiso_iparm);
    std::cout << "\n\n" << std::flush;
}
