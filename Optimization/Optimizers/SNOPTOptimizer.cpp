// The SNOPT back-end's handle on the SQP kit.

#include "Optimization/Optimizers/SNOPTOptimizer.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Optimization/Settings/FileExists.h"

namespace {

using snopt::kNoUnit;
using snopt::kReadMode;
using snopt::kReplaceMode;
using snopt::kSpecsRead;

// Starting length of all three workspaces; setMemory and computeJac enlarge them once the
// problem's size is known.
constexpr int kInitialWorkspace = snopt::kMinimumWorkspace;
// The kit counts character workspace in words of eight characters, so a lencw of 500 means 4000
// chars in cw.
constexpr int kCharactersPerName = 8;
// Must differ from the specs unit, since both can be open at the same time.
constexpr int kPrintUnit = 12;
constexpr int kSummaryUnit = snopt::kStandardOutputUnit;
constexpr int kSpecsUnit = 15;

// Gives null for a code without a fixed text, which readSpecs then reports as a number of errors.
const char* specsMessage(int inform)
{
    switch (inform) {
    case snopt::kSpecsRead: return "-- SNOPT: Specs file read successfully ! \n";
    case snopt::kSpecsNoUnit: return "-- SNOPT: Specs file specified\n";
    case snopt::kSpecsBeginMissing: return "-- SNOPT: End-of-file encountered while looking for Specs file\n";
    case snopt::kSpecsEndMissing: return "-- SNOPT: End-of-file encountered before finding End\n";
    case snopt::kSpecsEndrunFirst: return "-- SNOPT: Endrun found before any valid sets of options\n";
    default: return nullptr;
    }
}

} // namespace

// The order matters: the workspaces must have their size before init hands them to the kit, and
// init must come before the specs file is read, because the options read are kept in those
// workspaces.
SNOPTOptimizer::SNOPTOptimizer(const std::string& printFile, const std::string& specsFile)
{
    initCalled = false;
    clear();
    objRowConverted = false;
    indicesConverted = false;

    lencw = leniw = lenrw = kInitialWorkspace;
    cw.assign(static_cast<std::size_t>(lencw) * kCharactersPerName, ' ');
    iw.assign(static_cast<std::size_t>(leniw), 0);
    rw.assign(static_cast<std::size_t>(lenrw), 0.0);

    iPrint = kPrintUnit;
    printFileName = printFile;
    int mode = kReplaceMode;
    int length = static_cast<int>(printFileName.size());
    snopt::snOpenUnit(iPrint, printFileName.c_str(), mode, length);
    iSumm = kSummaryUnit;
    init();

    Logger& log = Logger::instance();
    if (!fileExists(specsFile)) {
        specsFileFound = false;
        log.channel(kDebugLevel) << "-- SNOPT: Couldn't open file: " << specsFile << "\n";
        log.channel(kDebugLevel) << "-- SNOPT: Using default options for SNOPT\n";
        // Tells the destructor that no specs unit was opened.
        iSpecs = kNoUnit;
        return;
    }
    // Set before readSpecs, which opens the file on this unit; after a failed read the destructor
    // still closes it.
    iSpecs = kSpecsUnit;
    // A specs file that exists but does not read counts as none, so that
    // the defaults (the direction of the optimisation among them) are set.
    specsFileFound = readSpecs(specsFile);
}

// Closes the units the constructor opened. The summary unit is left alone while it is standard
// output, which belongs to the whole program.
SNOPTOptimizer::~SNOPTOptimizer()
{
    if (iPrint != kNoUnit) snopt::snCloseUnit(iPrint);
    if (iSumm != kNoUnit && iSumm != kSummaryUnit) snopt::snCloseUnit(iSumm);
    if (iSpecs != kNoUnit) snopt::snCloseUnit(iSpecs);
}

// Starts the kit afresh on the present workspaces, so options set earlier are lost and have to be
// set again.
void SNOPTOptimizer::init()
{
    initCalled = true;
    snopt::sninit(iPrint, iSumm, cw.data(), lencw, iw.data(), leniw, rw.data(), lenrw);
}

// The lengths and counts of A and G become -1, not 0: zero is a valid value meaning no entries,
// and checkSet and solve look for -1 as not set. Workspaces, options and problem name are not
// touched.
void SNOPTOptimizer::clear()
{
    n = 0;
    neF = 0;
    ObjRow = 0;
    ObjAdd = 0.0;
    lenA = neA = -1;
    iAfun = jAvar = nullptr;
    A = nullptr;
    lenG = neG = -1;
    iGfun = jGvar = nullptr;
    x = xlow = xupp = xmul = nullptr;
    F = Flow = Fupp = Fmul = nullptr;
    xstate = Fstate = nullptr;
    nxnames = nFnames = 0;
    usrfun = nullptr;
}

bool SNOPTOptimizer::readSpecs(const std::string& fileName)
{
    specsFileName = fileName;
    int mode = kReadMode;
    int length = static_cast<int>(specsFileName.size());
    snopt::snOpenUnit(iSpecs, specsFileName.c_str(), mode, length);
    snopt::snspec(iSpecs, inform, cw.data(), lencw, iw.data(), leniw, rw.data(), lenrw);
    Logger& log = Logger::instance();
    // Codes above kSpecsEndrunFirst carry a count: three above it is reported as 3 errors.
    if (const char* text = specsMessage(inform)) log.channel(kBriefLevel) << text;
    else
        log.channel(kBriefLevel) << "-- SNOPT: There were " << static_cast<std::uint32_t>(inform - snopt::kSpecsEndrunFirst)
                                 << " errors while reading Specs\n";
    if (inform == kSpecsRead) return true;
    log.channel(kBriefLevel) << "-- SNOPT: Warning: unable to find specs file " << fileName << "\n" << "\n";
    return false;
}

// Takes a whole option line, keyword and any value together, for options without a separate
// number. Like the two setters below, it stores the option in the workspaces and leaves the kit's
// outcome in inform, where the next call overwrites it.
void SNOPTOptimizer::setParameter(const char* optionLine)
{
    int none = 0;
    snopt::snset(optionLine, none, none, inform, cw.data(), lencw, iw.data(), leniw, rw.data(), lenrw);
}

void SNOPTOptimizer::setIntParameter(const char* option, int value)
{
    int none = 0;
    snopt::snseti(option, value, none, none, inform, cw.data(), lencw, iw.data(), leniw, rw.data(), lenrw);
}

void SNOPTOptimizer::setRealParameter(const char* option, double value)
{
    int none = 0;
    snopt::snsetr(option, value, none, none, inform, cw.data(), lencw, iw.data(), leniw, rw.data(), lenrw);
}

void SNOPTOptimizer::setProblemName(const char* name)
{
    // At least eight characters, right-aligned, as the kit prints names.
    probName = name;
    // "Opt" gets five leading blanks; a name of eight characters or more is kept whole.
    if (probName.size() < kCharactersPerName) probName.insert(0, kCharactersPerName - probName.size(), ' ');
}

void SNOPTOptimizer::errMsgExit(const char* name)
{
    const std::string stars(52, '*');
    fatalErrorOnStandardError((stars + "\nError: " + name + " must be set prior to call to \n" +
                                  "SNOPTOptimizer::solve() or SNOPTOptimizer::computeJac()!\n" + stars + "\n").c_str(),
                              kExitInputError);
}

void SNOPTOptimizer::checkSet() const
{
    if (n == 0) errMsgExit("n");
    if (neF == 0) errMsgExit("neF");
    // Checked in this order, so the first null pointer is the one named in the message.
    const struct {
        const void* pointer;
        const char* name;
    } arrays[] = {{x, "x"},       {xlow, "xlow"}, {xupp, "xupp"}, {xmul, "xmul"},     {F, "F"},
                  {Flow, "Flow"}, {Fupp, "Fupp"}, {Fmul, "Fmul"}, {xnames, "xnames"}, {Fnames, "Fnames"}};
    for (const auto& a : arrays)
        if (a.pointer == nullptr) errMsgExit(a.name);
    if (nxnames == 0) errMsgExit("nxnames");
    if (nFnames == 0) errMsgExit("nFnames");
    if (usrfun == nullptr) errMsgExit("usrfun");
    // A length of 0 passes, so a problem without a linear part sets lenA and neA to 0 and may
    // leave the arrays of A null.
    if (lenA == -1) errMsgExit("lenA");
    if (lenG == -1) errMsgExit("lenG");
    if (neA > 0) {
        if (iAfun == nullptr) errMsgExit("iAfun");
        if (jAvar == nullptr) errMsgExit("jAvar");
        if (A == nullptr) errMsgExit("A");
    }
    if (neG > 0) {
        if (iGfun == nullptr) errMsgExit("iGfun");
        if (jGvar == nullptr) errMsgExit("jGvar");
    }
}

// Asks the kit for the workspace lengths the problem needs, left in mincw, miniw and minrw. A
// count not yet set is replaced by the dense maximum, for example 30 for n = 10 and neF = 3, and
// stays in the field. True tells the caller that the estimate rests on such a replacement.
bool SNOPTOptimizer::estimateWorkspace()
{
    bool replaced = false;
    if (neA < 0) {
        neA = n * neF;
        replaced = true;
    }
    if (neG < 0) {
        neG = n * neF;
        replaced = true;
    }
    int nxname = 1, nFname = 1;
    snopt::snmema(inform, neF, n, nxname, nFname, neA, neG, mincw, miniw, minrw, cw.data(), lencw, iw.data(), leniw,
                  rw.data(), lenrw);
    return replaced;
}

// Resizing keeps the contents, so options already stored survive growth, and new room is filled
// with blanks or zeros. The buffers may move, which is harmless because each kit call takes data()
// anew. The character length is in eight-character words.
void SNOPTOptimizer::reallocWorkspace(int lencwNew, int leniwNew, int lenrwNew)
{
    cw.resize(static_cast<std::size_t>(lencwNew) * kCharactersPerName, ' ');
    iw.resize(static_cast<std::size_t>(leniwNew), 0);
    rw.resize(static_cast<std::size_t>(lenrwNew), 0.0);
    lencw = lencwNew;
    leniw = leniwNew;
    lenrw = lenrwNew;
}

void SNOPTOptimizer::setMemory()
{
    const bool replaced = estimateWorkspace();
    if (mincw <= lencw && miniw <= leniw && minrw <= lenrw) return;
    const auto grow = [&]() {
        reallocWorkspace(mincw, miniw, minrw);
        // The kit keeps its own record of the workspace lengths, so it is told the new ones after
        // the resize.
        setIntParameter("Total real workspace   ", lenrw);
        setIntParameter("Total integer workspace", leniw);
    };
    grow();
    // With counts given by the caller the first estimate is final. Otherwise computeJac finds the
    // actual structure, and the sizes are worked out again from its counts.
    if (!replaced) return;
    computeJac();
    estimateWorkspace();
    grow();
}

// Lets the kit find the structure of A and G by calling the user function. All inputs must be set,
// and the workspaces are enlarged first if the estimate asks for more.
void SNOPTOptimizer::computeJac()
{
    checkSet();
    estimateWorkspace();
    if (mincw > lencw || miniw > leniw || minrw > lenrw) {
        // The max for each length means that a workspace already big enough does not shrink when
        // another one grows.
        reallocWorkspace(std::max(mincw, lencw), std::max(miniw, leniw), std::max(minrw, lenrw));
        setIntParameter("Total real workspace   ", lenrw);
        setIntParameter("Total integer workspace", leniw);
    }
    int none = 0;
    snopt::snjac(inform, neF, n, usrfun, iAfun, jAvar, lenA, neA, A, iGfun, jGvar, lenG, neG, x, xlow, xupp, mincw,
                 miniw, minrw, nullptr, none, nullptr, none, nullptr, none, cw.data(), lencw, iw.data(), leniw,
                 rw.data(), lenrw);
    // The kit writes its indices counted from 1, so solve must not shift them again.
    indicesConverted = true;
}

// Shifts the caller's own index arrays in place, by 1 before the kit's call and by -1 after it. A
// count of 0 or -1 leaves the arrays untouched.
void SNOPTOptimizer::convertIndices(int delta)
{
    for (int k = 0; k < neA; ++k) {
        iAfun[k] += delta;
        jAvar[k] += delta;
    }
    for (int k = 0; k < neG; ++k) {
        iGfun[k] += delta;
        jGvar[k] += delta;
    }
}

void SNOPTOptimizer::solve(int start, std::vector<double>& xOut, std::vector<double>& FOut)
{
    checkSet();
    // checkSet tests the lengths lenA and lenG for -1 but not these counts.
    if (neA == -1 || neG == -1) {
        fatalErrorOnStandardError("Warning: neA and neG must be set before calling SNOPTOptimizer::solve()\n",
                                  kExitInputError);
    }
    // Row 0 becomes row 1; to the kit an objective row of 0 would mean a problem without an
    // objective.
    if (!objRowConverted) {
        ++ObjRow;
        objRowConverted = true;
    }
    if (!indicesConverted) {
        convertIndices(1);
        indicesConverted = true;
    }
    setMemory();

    int nS = 0, nInf = 0;
    double sInf = 0.0;
    // The same three workspaces are passed twice, first as the user function's and then as the
    // kit's own.
    snopt::snopta(start, neF, n, nxnames, nFnames, ObjAdd, ObjRow, probName.c_str(), usrfun, iAfun, jAvar, lenA,
                  neA, A, iGfun, jGvar, lenG, neG, xlow, xupp, xnames, Flow, Fupp, Fnames, x, xstate, xmul, F,
                  Fstate, Fmul, inform, mincw, miniw, minrw, nS, nInf, sInf, cw.data(), lencw, iw.data(), leniw,
                  rw.data(), lenrw, cw.data(), lencw, iw.data(), leniw, rw.data(), lenrw);
    // The kit works directly in the caller's x and F, so both already hold the final values; the
    // outputs are copies.
    xOut.assign(x, x + n);
    FOut.assign(F, F + neF);

    // Back to counting from 0, with the flags cleared, so the caller sees its own indices again
    // and a second solve converts them once more.
    --ObjRow;
    convertIndices(-1);
    objRowConverted = false;
    indicesConverted = false;
}
