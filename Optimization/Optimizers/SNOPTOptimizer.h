#pragma once
// The SNOPT back-end's handle on the SQP kit (Platform/snopt): the kit's
// workspaces and units, the problem arrays in the kit's layout, option
// setting, sizing and the solve.
//
// One instance lives for one call of the back-end.  The caller owns every
// problem array it hands over (x, bounds, F, structure); the optimiser owns
// only its workspaces.  Indices and ObjRow are counted from 0, except during
// the kit's calls (`solve`, `computeJac`), when they are counted from 1.
// File names are kept whole, whatever their length.  Main thread only.

#include <string>
#include <vector>

#include "Platform/snopt/Snopt.h"

class SNOPTOptimizer {
public:
    // Prepares the kit: workspaces, the print unit on `printFile`, the
    // summary on standard output, initialisation, then the specs file
    // when it exists (`specsFileFound` tells whether it was read).
    SNOPTOptimizer(const std::string& printFile, const std::string& specsFile);
    ~SNOPTOptimizer();
    SNOPTOptimizer(const SNOPTOptimizer&) = delete;
    SNOPTOptimizer& operator=(const SNOPTOptimizer&) = delete;

    void init();
    // The problem fields back to "not set".
    void clear();
    // Reads a specs file through the kit and reports its result; true when
    // it was read successfully.
    bool readSpecs(const std::string& fileName);

    void setParameter(const char* optionLine);
    void setIntParameter(const char* option, int value);
    void setRealParameter(const char* option, double value);
    void setProblemName(const char* name);

    // Ends the run (exit code 1) naming the first problem input not set.
    void checkSet() const;
    [[noreturn]] static void errMsgExit(const char* name);

    // Workspace sizing.
    bool estimateWorkspace();
    void reallocWorkspace(int lencwNew, int leniwNew, int lenrwNew);
    void setMemory();
    void computeJac();

    // Runs the kit from `start`; xOut gets n values, FOut neF values.
    void solve(int start, std::vector<double>& xOut, std::vector<double>& FOut);

    // Problem fields, set by the caller between construction and solve.
    std::string probName;
    int n = 0;
    int neF = 0;
    int ObjRow = 0;
    double ObjAdd = 0.0;
    int lenA = -1, neA = -1;
    int* iAfun = nullptr;
    int* jAvar = nullptr;
    double* A = nullptr;
    int lenG = -1, neG = -1;
    int* iGfun = nullptr;
    int* jGvar = nullptr;
    double* x = nullptr;
    double* xlow = nullptr;
    double* xupp = nullptr;
    double* xmul = nullptr;
    double* F = nullptr;
    double* Flow = nullptr;
    double* Fupp = nullptr;
    double* Fmul = nullptr;
    int* xstate = nullptr;
    int* Fstate = nullptr;
    char* xnames = nullptr;
    char* Fnames = nullptr;
    int nxnames = 0, nFnames = 0;
    snopt::UserFunction usrfun = nullptr;

    int inform = 0;
    bool objRowConverted = false;
    bool indicesConverted = false;
    bool initCalled = false;
    int mincw = 0, miniw = 0, minrw = 0;
    int lencw = 0, leniw = 0, lenrw = 0;
    std::vector<char> cw;
    std::vector<int> iw;
    std::vector<double> rw;
    int iSpecs = 0, iSumm = 0, iPrint = 0;
    std::string specsFileName, printFileName;
    bool specsFileFound = false;

private:
    void convertIndices(int delta);
};

// The 18 default options of the SNOPT back-end, from the settings: the
// direction (Maximize for production optimisation, Minimize for history
// matching; any other type ends the run, exit code -1), the line search,
// the tolerances, the iteration budget and the difference intervals.
void setSnoptDefaultOptions(SNOPTOptimizer& snopt);
