#pragma once
// Our own sparse-SQP kit behind the SNOPT 7 calling interface, built over
// NLopt's SLSQP algorithm.
//
// The optimisation layer drives its SQP back-end through these entries, in
// the kit's order: open the print unit, SNINIT, optionally open a specs
// unit and SNSPEC, option entries, SNMEMA / SNJAC for sizing, SNOPTA.  This
// is our implementation of that interface; it is the only header callers
// include.  Every scalar is passed by reference, as the kit's convention
// has it.  Names and option texts are ordinary C strings (no fixed-length
// fields).
//
// Units: small integers naming files.  Unit 6 is standard output; unit 0
// means "none" and is ignored everywhere.  `snOpenUnit` with mode 1 opens an
// existing file for reading (a specs file), any other mode creates or
// replaces a file for writing (a print file).
//
// Workspaces: the options live in the real and integer workspaces (cw is
// accepted and not used), so two optimisers with their own workspaces never
// share settings.  Each workspace needs at least kMinimumWorkspace entries;
// SNMEMA always reports that minimum.
//
// Options (case and spacing of the words do not matter; a value follows
// the option's words):
//   Maximize | Minimize                      direction (default Minimize)
//   Major iterations limit  N                SLSQP may make 3 N evaluations
//                                            (default 1000)
//   Major optimality tolerance  r            relative objective tolerance
//   Major feasibility tolerance  r           constraint tolerance
//   Minor feasibility tolerance  r           relative variable tolerance
//   Infinite bound  r                        bounds at or beyond +-r are
//                                            infinite (default 1e20)
// stored and not used by this kit: Minor iterations limit, Derivative
// option, Derivative linesearch, Nonderivative linesearch, Hessian
// frequency, Difference interval, Central difference interval, Minor print
// level, Major print level, Scale option, Scale print, Solution yes|no,
// System information yes|no, Verify level, Total real workspace, Total
// integer workspace, Total character workspace.  An unknown option is an
// error (inform 1 from an option entry, counted by SNSPEC).
//
// Specs file: option lines between a line starting with "Begin" and one
// starting with "End"; "*" starts a comment.  SNSPEC's inform: 101 read
// successfully, 131 no specs unit, 132 end of file before "Begin", 133 end
// of file before "End", 134 "Endrun" before any "Begin", 134 + k when k
// option lines were not understood.
//
// SNOPTA: problem functions F(0..neF-1) = A x + G-part, F(ObjRow) the
// objective (ObjRow and all A/G indices counted from 1 during the call).
// Rows with Flow == Fupp are equalities, the others one or two inequalities
// (an infinite side gives none).  The user function is called once per new
// point with needF = needG = 1; its F and G are cached for SLSQP's separate
// objective and constraint calls.  A user status of -2 or less stops the
// solve (inform 71).  On return x holds the point NLopt reports and F the
// functions at that same x (from the cache, or one more call when NLopt
// reports a point it never evaluated).  inform: 1 optimal (a tolerance was
// met), 32 iterations limit, 41 numerical difficulties, 71 stopped by the
// user, 91 invalid input.  Multipliers and states come back 0.  A short log
// of the evaluations goes to the print unit.
//
// Threads: the unit table is process-wide; call from one thread.

#include <cstdint>

namespace snopt {

// Smallest length of each workspace; SNMEMA reports it for every problem.
constexpr int kMinimumWorkspace = 500;

// Units: none, and standard output.
constexpr int kNoUnit = 0;
constexpr int kStandardOutputUnit = 6;
// snOpenUnit modes: open an existing file for reading, create or replace.
constexpr int kReadMode = 1;
constexpr int kReplaceMode = 2;
// A user status at or below this asks the kit to stop.
constexpr int kStopStatus = -2;

// SNSPEC's informs; kSpecsEndrunFirst + k also counts k option lines that
// were not understood.
constexpr int kSpecsRead = 101;
constexpr int kSpecsNoUnit = 131;
constexpr int kSpecsBeginMissing = 132;
constexpr int kSpecsEndMissing = 133;
constexpr int kSpecsEndrunFirst = 134;
// SNOPTA's informs.
constexpr int kOptimal = 1;
constexpr int kIterationsLimit = 32;
constexpr int kNumericalDifficulties = 41;
constexpr int kUserStop = 71;
constexpr int kInvalidInput = 91;
// SNJAC's and SNMEMA's informs.
constexpr int kStructureFound = 102;
constexpr int kMemoryEstimated = 104;

// User function: status (in/out), n, x, needF, neF, F, needG, neG, G, then
// the user workspaces (character, integer, real) with their lengths.
using UserFunction = void (*)(int* status, int* n, double x[], int* needF, int* neF, double F[], int* needG,
                              int* neG, double G[], char* cu, int* lencu, int iu[], int* leniu, double ru[],
                              int* lenru);

void snOpenUnit(int& unit, const char* fileName, int& mode, int& nameLength);
void snCloseUnit(int& unit);

void sninit(int& iPrint, int& iSumm, char* cw, int& lencw, int* iw, int& leniw, double* rw, int& lenrw);
void snspec(int& iSpecs, int& inform, char* cw, int& lencw, int* iw, int& leniw, double* rw, int& lenrw);

// One option given as a line of text, as an integer or as a real.
void snset(const char* option, int& iPrint, int& iSumm, int& inform, char* cw, int& lencw, int* iw, int& leniw,
           double* rw, int& lenrw);
void snseti(const char* option, int& value, int& iPrint, int& iSumm, int& inform, char* cw, int& lencw, int* iw,
            int& leniw, double* rw, int& lenrw);
void snsetr(const char* option, double& value, int& iPrint, int& iSumm, int& inform, char* cw, int& lencw,
            int* iw, int& leniw, double* rw, int& lenrw);

void snmema(int& inform, int& neF, int& n, int& nxname, int& nFname, int& neA, int& neG, int& mincw, int& miniw,
            int& minrw, char* cw, int& lencw, int* iw, int& leniw, double* rw, int& lenrw);

// The structure of the problem: no linear part, every function depending
// on every variable (neA = 0, neG = neF * n, indices counted from 1).
// inform 102 on success, 91 when lenG is too small.
void snjac(int& inform, int& neF, int& n, UserFunction usrfun, int* iAfun, int* jAvar, int& lenA, int& neA,
           double* A, int* iGfun, int* jGvar, int& lenG, int& neG, double* x, double* xlow, double* xupp,
           int& mincw, int& miniw, int& minrw, char* cu, int& lencu, int* iu, int& leniu, double* ru, int& lenru,
           char* cw, int& lencw, int* iw, int& leniw, double* rw, int& lenrw);

void snopta(int& start, int& neF, int& n, int& nxname, int& nFname, double& ObjAdd, int& ObjRow,
            const char* probName, UserFunction usrfun, int* iAfun, int* jAvar, int& lenA, int& neA, double* A,
            int* iGfun, int* jGvar, int& lenG, int& neG, double* xlow, double* xupp, const char* xnames,
            double* Flow, double* Fupp, const char* Fnames, double* x, int* xstate, double* xmul, double* F,
            int* Fstate, double* Fmul, int& inform, int& mincw, int& miniw, int& minrw, int& nS, int& nInf,
            double& sInf, char* cu, int& lencu, int* iu, int& leniu, double* ru, int& lenru, char* cw, int& lencw,
            int* iw, int& leniw, double* rw, int& lenrw);

// The stored value of an option (as an option entry would name it) in a
// workspace: for reports and tests.  Flags read 1 when set; the direction
// reads +1 for Maximize and -1 for Minimize.  False for an unknown option.
bool storedOption(const char* option, const int* iw, const double* rw, double& value);

} // namespace snopt
