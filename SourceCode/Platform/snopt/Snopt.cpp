// The SQP kit's entries: units, initialisation, options, sizing and the
// solve over NLopt's SLSQP.

#include "Snopt.h"
#include "SnoptWorkspace.h"

#include <nlopt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace snopt {

namespace {

// Evaluations allowed per major iteration of the limit.
constexpr int kEvaluationsPerMajorIteration = 3;

// Open units: the file of each unit number.
std::map<int, std::FILE*>& units()
{
    // A function-local static is built on first use, so the table is ready whichever entry is
    // called first. The reference gives snOpenUnit, snCloseUnit and unitFile the same process-wide
    // map.
    static std::map<int, std::FILE*> table;
    return table;
}

// Resolves a unit number to its stream. Standard output is answered before the lookup because it
// is never put in the table. A unit that is not open, including 0, gives nullptr, and callers take
// that as "write nothing" or "no file".
std::FILE* unitFile(int unit)
{
    if (unit == kStandardOutputUnit) return stdout;
    const auto it = units().find(unit);
    return it == units().end() ? nullptr : it->second;
}

// Guards the entries that read or set options. The lengths and the null pointer are tested before
// the marker slot is read, so the order of the conditions matters. The marker is written by
// setDefaultOptions, which makes a successful sninit a precondition for the option entries and for
// snopta.
bool workspacesUsable(int leniw, int lenrw, const int* iw)
{
    return leniw >= kMinimumWorkspace && lenrw >= kMinimumWorkspace && iw != nullptr &&
           iw[kMarkerSlot] == kInitializedMarker;
}

// The problem as SLSQP sees it, with the cache of the last user call.
struct Problem {
    int n = 0;
    int neF = 0;
    // snopta stores ObjRow - 1 here, so an ObjRow of 0 becomes -1 and selects the problem without
    // an objective.
    int objRow = -1;  // counted from 0; -1: no objective row
    double objAdd = 0.0;
    UserFunction usrfun = nullptr;
    const int* iAfun = nullptr;
    const int* jAvar = nullptr;
    const double* A = nullptr;
    int neA = 0;
    const int* iGfun = nullptr;
    const int* jGvar = nullptr;
    int neG = 0;
    char* cu = nullptr;
    int* lencu = nullptr;
    int* iu = nullptr;
    int* leniu = nullptr;
    double* ru = nullptr;
    int* lenru = nullptr;

    // Constraint rows: SLSQP's c(x) = sign * (F(row) - bound) <= 0 or == 0.
    struct Row {
        // A row with 2 <= F <= 5 becomes two entries: sign -1 with bound 2 and sign +1 with bound
        // 5. At F = 1 the first gives -1 * (1 - 2) = 1, a violation of 1, and the second gives -4,
        // which is satisfied.
        int row;
        double sign;
        double bound;
    };
    std::vector<Row> inequalities, equalities;

    // Cache: the point of the last user call, its F and dense dF/dx.
    std::vector<double> cachedX, F, G, userG, jacobian;
    // False until the first user call, so the zeros that cachedX starts with are not mistaken for
    // an evaluated point.
    bool cached = false;
    bool firstCall = true;
    // Remembers that the user function asked to stop, so that informOf can report it whatever
    // result code NLopt returns.
    bool stopped = false;
    int evaluations = 0;
    nlopt_opt opt = nullptr;
    std::FILE* print = nullptr;
    double infiniteBound = 1e20;

    // Every evaluated point with its F, to give back F at NLopt's answer.
    std::vector<std::vector<double>> history;
    // Runs parallel to history: entry k holds the F of point k. Both must be appended together, or
    // snopta would return F of a different point.
    std::vector<std::vector<double>> historyF;

    // Makes F and the dense jacobian current for x. All three NLopt callbacks go through here
    // first, so whichever comes first at a new point pays for the user call and the others reuse
    // its result.
    void evaluate(const double* x)
    {
        // The comparison is bitwise, so only exactly the same point counts as cached; the smallest
        // change in one variable causes a new user call.
        if (cached && std::memcmp(x, cachedX.data(), sizeof(double) * static_cast<std::size_t>(n)) == 0) return;
        std::copy(x, x + n, cachedX.begin());
        // The user function sees status 1 on the first call of a solve and 0 afterwards, and may
        // overwrite it to request a stop.
        int status = firstCall ? 1 : 0;
        firstCall = false;
        int needF = 1, needG = 1;
        // Copies are passed because the interface takes pointers; a user function that writes to
        // them cannot change the dimensions the kit's own loops and arrays rely on.
        int nn = n, nF = neF, nG = neG;
        // Cleared before each call so that a gradient entry the user function leaves unset reads
        // as 0 and not as its value at the previous point.
        std::fill(userG.begin(), userG.end(), 0.0);
        usrfun(&status, &nn, cachedX.data(), &needF, &nF, F.data(), &needG, &nG, userG.data(), cu, lencu, iu,
               leniu, ru, lenru);
        ++evaluations;
        cached = true;
        // The linear part, and the nonlinear entries in dense rows.
        std::fill(jacobian.begin(), jacobian.end(), 0.0);
        // The indices are counted from 1 and are shifted here. With n = 3, an entry for row 2,
        // variable 3 lands at 1 * 3 + 2 = 5 in the row-major jacobian. Entries are added, not
        // assigned, so a position named in both A and G, or named twice, gets the sum.
        for (int k = 0; k < neA; ++k) {
            const int r = iAfun[k] - 1, j = jAvar[k] - 1;
            F[static_cast<std::size_t>(r)] += A[k] * cachedX[static_cast<std::size_t>(j)];
            jacobian[static_cast<std::size_t>(r) * static_cast<std::size_t>(n) + static_cast<std::size_t>(j)] += A[k];
        }
        for (int k = 0; k < neG; ++k) {
            const int r = iGfun[k] - 1, j = jGvar[k] - 1;
            jacobian[static_cast<std::size_t>(r) * static_cast<std::size_t>(n) + static_cast<std::size_t>(j)] += userG[static_cast<std::size_t>(k)];
        }
        // Recorded after the linear part is added, so the stored F is the complete function value
        // that snopta can hand back unchanged.
        history.push_back(cachedX);
        historyF.push_back(F);
        if (print != nullptr)
            std::fprintf(print, " %6d %22.14e %12.4e\n", evaluations, objective(), violation());
        // Tested last, so the point at which the user stops is still in the history and the log.
        // nlopt_force_stop only raises a flag; NLopt ends the run once the callback has returned.
        if (status <= kStopStatus) {
            stopped = true;
            nlopt_force_stop(opt);
        }
    }

    // Without an objective row the objective is the constant 0, which turns the solve into a
    // search for a feasible point.
    double objective() const { return objRow >= 0 ? F[static_cast<std::size_t>(objRow)] + objAdd : 0.0; }

    // Largest violation of the constraint rows at the cached F.
    double violation() const
    {
        // Starting at 0 means that satisfied inequalities, whose values are negative, do not show
        // up: the result is 0 when all rows hold.
        double worst = 0.0;
        for (const Row& c : inequalities) worst = std::max(worst, c.sign * (F[static_cast<std::size_t>(c.row)] - c.bound));
        for (const Row& c : equalities) worst = std::max(worst, std::fabs(F[static_cast<std::size_t>(c.row)] - c.bound));
        return worst;
    }

    // Fills NLopt's result and gradient for one list of rows from the cached F and jacobian, so
    // evaluate must have run for the same x. The gradient is laid out row by row, n entries per
    // constraint, in list order.
    void rows(const std::vector<Row>& list, double* result, double* gradient)
    {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Row& c = list[i];
            result[i] = c.sign * (F[static_cast<std::size_t>(c.row)] - c.bound);
            // NLopt passes a null gradient when it needs values only.
            if (gradient == nullptr) continue;
            const double* d = jacobian.data() + static_cast<std::size_t>(c.row) * static_cast<std::size_t>(n);
            for (int j = 0; j < n; ++j) gradient[i * static_cast<std::size_t>(n) + static_cast<std::size_t>(j)] = c.sign * d[j];
        }
    }
};

// Gives NLopt the objective and, on request, its gradient, which is one row of the dense jacobian.
// With no objective row the gradient is all zeros, matching the constant value.
double objectiveCallback(unsigned n, const double* x, double* gradient, void* data)
{
    Problem& p = *static_cast<Problem*>(data);
    p.evaluate(x);
    if (gradient != nullptr) {
        if (p.objRow >= 0)
            std::copy_n(p.jacobian.data() + static_cast<std::size_t>(p.objRow) * n, n, gradient);
        else
            std::fill_n(gradient, n, 0.0);
    }
    return p.objective();
}

void inequalityCallback(unsigned, double* result, unsigned, const double* x, double* gradient, void* data)
{
    Problem& p = *static_cast<Problem*>(data);
    p.evaluate(x);
    p.rows(p.inequalities, result, gradient);
}

void equalityCallback(unsigned, double* result, unsigned, const double* x, double* gradient, void* data)
{
    Problem& p = *static_cast<Problem*>(data);
    p.evaluate(x);
    p.rows(p.equalities, result, gradient);
}

// Maps NLopt's result to the kit's inform. A user stop outranks every other outcome. Codes not
// listed, such as a general failure or a roundoff limit, are reported as numerical difficulties.
int informOf(nlopt_result r, bool stopped)
{
    if (stopped || r == NLOPT_FORCED_STOP) return kUserStop;
    switch (r) {
    case NLOPT_SUCCESS:
    case NLOPT_STOPVAL_REACHED:
    case NLOPT_FTOL_REACHED:
    case NLOPT_XTOL_REACHED:
        return kOptimal;
    case NLOPT_MAXEVAL_REACHED:
    case NLOPT_MAXTIME_REACHED:
        return kIterationsLimit;
    case NLOPT_INVALID_ARGS:
        return kInvalidInput;
    default:
        return kNumericalDifficulties;
    }
}

const char* informText(int inform)
{
    switch (inform) {
    case kOptimal: return "optimality conditions satisfied";
    case kIterationsLimit: return "major iteration limit reached";
    case kUserStop: return "terminated during function evaluation";
    case kInvalidInput: return "invalid input argument";
    default: return "numerical difficulties";
    }
}

} // namespace

// Opens a file under a unit number. The name is taken as nameLength characters, with a negative
// length treated as 0. A failed open is not reported here: the unit simply stays closed and
// unitFile then gives nullptr.
void snOpenUnit(int& unit, const char* fileName, int& mode, int& nameLength)
{
    if (unit == 0 || unit == kStandardOutputUnit) return;
    // Closes whatever file the unit had, so its stream is not lost when the table entry is
    // replaced. This happens before the open, so a failed open leaves the unit without a file.
    snCloseUnit(unit);
    const std::string name(fileName, static_cast<std::size_t>(std::max(nameLength, 0)));
    std::FILE* f = std::fopen(name.c_str(), mode == kReadMode ? "r" : "w");
    if (f != nullptr) units()[unit] = f;
}

// Closes the unit's file and drops its entry, so the dead stream cannot be found again. A unit
// that is not open is ignored, and that covers standard output, which is not in the table.
void snCloseUnit(int& unit)
{
    const auto it = units().find(unit);
    if (it == units().end()) return;
    std::fclose(it->second);
    units().erase(it);
}

void sninit(int& iPrint, int& iSumm, char*, int&, int* iw, int& leniw, double* rw, int& lenrw)
{
    if (leniw < kMinimumWorkspace || lenrw < kMinimumWorkspace) return;
    setDefaultOptions(iw, rw);
    // The units must be stored after setDefaultOptions, which clears these slots too.
    iw[kPrintUnitSlot] = iPrint;
    iw[kSummaryUnitSlot] = iSumm;
}

void snspec(int& iSpecs, int& inform, char*, int&, int* iw, int& leniw, double* rw, int& lenrw)
{
    // Standard output is excluded explicitly because unitFile would return stdout for it, which
    // cannot be read as a specs file.
    std::FILE* file = iSpecs > 0 && iSpecs != kStandardOutputUnit ? unitFile(iSpecs) : nullptr;
    if (file == nullptr || !workspacesUsable(leniw, lenrw, iw)) {
        inform = kSpecsNoUnit;
        return;
    }
    inform = readSpecs(file, iw, rw);
}

void snset(const char* option, int&, int&, int& inform, char*, int&, int* iw, int& leniw, double* rw, int& lenrw)
{
    // The conditional applies to the whole "and": inform is 0 only when the workspaces are usable
    // and the option was accepted. The short circuit keeps the option code away from unusable
    // workspaces.
    inform = workspacesUsable(leniw, lenrw, iw) && applyOptionLine(option, iw, rw) ? 0 : 1;
}

void snseti(const char* option, int& value, int&, int&, int& inform, char*, int&, int* iw, int& leniw, double* rw,
            int& lenrw)
{
    inform = workspacesUsable(leniw, lenrw, iw) && applyIntegerOption(option, value, iw) ? 0 : 1;
    (void)rw;
}

void snsetr(const char* option, double& value, int&, int&, int& inform, char*, int&, int* iw, int& leniw,
            double* rw, int& lenrw)
{
    inform = workspacesUsable(leniw, lenrw, iw) && applyRealOption(option, value, rw) ? 0 : 1;
}

void snmema(int& inform, int&, int&, int&, int&, int&, int&, int& mincw, int& miniw, int& minrw, char*, int&, int*,
            int&, double*, int&)
{
    mincw = miniw = minrw = kMinimumWorkspace;
    inform = kMemoryEstimated;
}

// Reports a dense structure without calling the user function. For neF = 2 and n = 3 it writes 6
// entries, and entry 1 * 3 + 2 = 5 holds row 2, variable 3.
void snjac(int& inform, int& neF, int& n, UserFunction, int*, int*, int&, int& neA, double*, int* iGfun, int* jGvar,
           int& lenG, int& neG, double*, double*, double*, int& mincw, int& miniw, int& minrw, char*, int&, int*,
           int&, double*, int&, char*, int&, int*, int&, double*, int&)
{
    mincw = miniw = minrw = kMinimumWorkspace;
    neA = 0;
    // The product is formed in 64 bits so that a large problem is compared correctly with lenG.
    // Once it is known to fit, the int indices below and the cast to neG cannot overflow.
    const long long dense = static_cast<long long>(neF) * n;
    if (n <= 0 || neF <= 0 || dense > lenG || iGfun == nullptr || jGvar == nullptr) {
        inform = kInvalidInput;
        return;
    }
    for (int r = 0; r < neF; ++r)
        for (int j = 0; j < n; ++j) {
            iGfun[r * n + j] = r + 1;
            jGvar[r * n + j] = j + 1;
        }
    neG = static_cast<int>(dense);
    inform = kStructureFound;
}

// Solves the problem in one call: checks the input, translates rows and bounds for NLopt, runs
// SLSQP through the callbacks, then recovers F at the returned x and reports. Options are read
// from iw and rw at the time of the call.
void snopta(int&, int& neF, int& n, int&, int&, double& ObjAdd, int& ObjRow, const char* probName,
            UserFunction usrfun, int* iAfun, int* jAvar, int&, int& neA, double* A, int* iGfun, int* jGvar, int&,
            int& neG, double* xlow, double* xupp, const char*, double* Flow, double* Fupp, const char*, double* x,
            int* xstate, double* xmul, double* F, int* Fstate, double* Fmul, int& inform, int& mincw, int& miniw,
            int& minrw, int& nS, int& nInf, double& sInf, char* cu, int& lencu, int* iu, int& leniu, double* ru,
            int& lenru, char*, int&, int* iw, int& leniw, double* rw, int& lenrw)
{
    mincw = miniw = minrw = kMinimumWorkspace;
    nS = 0;
    nInf = 0;
    sInf = 0.0;
    if (!workspacesUsable(leniw, lenrw, iw) || n <= 0 || neF <= 0 || usrfun == nullptr || ObjRow < 0 ||
        ObjRow > neF || (neA > 0 && (iAfun == nullptr || jAvar == nullptr || A == nullptr)) ||
        (neG > 0 && (iGfun == nullptr || jGvar == nullptr))) {
        inform = kInvalidInput;
        return;
    }

    Problem p;
    p.n = n;
    p.neF = neF;
    p.objRow = ObjRow - 1;
    p.objAdd = ObjAdd;
    p.usrfun = usrfun;
    p.iAfun = iAfun;
    p.jAvar = jAvar;
    p.A = A;
    p.neA = std::max(neA, 0);
    p.iGfun = iGfun;
    p.jGvar = jGvar;
    p.neG = std::max(neG, 0);
    p.cu = cu;
    p.lencu = &lencu;
    p.iu = iu;
    p.leniu = &leniu;
    p.ru = ru;
    p.lenru = &lenru;
    p.infiniteBound = rw[kInfiniteBoundSlot];
    p.print = unitFile(iw[kPrintUnitSlot]);
    const auto un = static_cast<std::size_t>(n);
    // The buffers get their full size here because evaluate copies into them and indexes them
    // without resizing.
    p.cachedX.assign(un, 0.0);
    p.F.assign(static_cast<std::size_t>(neF), 0.0);
    p.userG.assign(static_cast<std::size_t>(p.neG), 0.0);
    p.jacobian.assign(static_cast<std::size_t>(neF) * un, 0.0);

    const double inf = p.infiniteBound;
    for (int r = 0; r < neF; ++r) {
        // The objective row is not made a constraint, so its Flow and Fupp have no effect.
        if (r == p.objRow) continue;
        const bool lower = Flow[r] > -inf, upper = Fupp[r] < inf;
        if (lower && upper && Flow[r] == Fupp[r]) {
            p.equalities.push_back({r, 1.0, Flow[r]});
            continue;
        }
        if (lower) p.inequalities.push_back({r, -1.0, Flow[r]});
        if (upper) p.inequalities.push_back({r, 1.0, Fupp[r]});
    }

    std::vector<double> lb(un), ub(un);
    for (std::size_t j = 0; j < un; ++j) {
        // NLopt expects HUGE_VAL for a missing bound. With the default of 1e20, an xlow of -1e20
        // or less becomes minus infinity.
        lb[j] = xlow[j] <= -inf ? -HUGE_VAL : xlow[j];
        ub[j] = xupp[j] >= inf ? HUGE_VAL : xupp[j];
        // NLopt rejects a starting point outside the bounds as invalid arguments, so the start is
        // moved to the nearest bound first.
        x[j] = std::clamp(x[j], lb[j], ub[j]);
    }

    nlopt_opt opt = nlopt_create(NLOPT_LD_SLSQP, static_cast<unsigned>(n));
    // Must be set before the solve, since evaluate uses it to stop the run.
    p.opt = opt;
    nlopt_set_lower_bounds(opt, lb.data());
    nlopt_set_upper_bounds(opt, ub.data());
    if (iw[kDirectionSlot] == kMaximize) nlopt_set_max_objective(opt, objectiveCallback, &p);
    else nlopt_set_min_objective(opt, objectiveCallback, &p);
    const double feasibility = rw[kMajorFeasibilitySlot];
    if (!p.inequalities.empty()) {
        // NLopt copies the tolerances, so this vector may go out of scope before the solve. The
        // Problem itself is passed by address and has to outlive it.
        const std::vector<double> tol(p.inequalities.size(), feasibility);
        nlopt_add_inequality_mconstraint(opt, static_cast<unsigned>(p.inequalities.size()), inequalityCallback, &p,
                                         tol.data());
    }
    if (!p.equalities.empty()) {
        const std::vector<double> tol(p.equalities.size(), feasibility);
        nlopt_add_equality_mconstraint(opt, static_cast<unsigned>(p.equalities.size()), equalityCallback, &p,
                                       tol.data());
    }
    nlopt_set_ftol_rel(opt, rw[kMajorOptimalitySlot]);
    // SLSQP counts evaluations, not iterations: a major iteration may take
    // a few evaluations in its line search.
    if (iw[kMajorIterationsSlot] > 0) nlopt_set_maxeval(opt, kEvaluationsPerMajorIteration * iw[kMajorIterationsSlot]);

    if (p.print != nullptr) {
        std::fprintf(p.print, " SQP over SLSQP: problem %s, %d variables, %d functions\n",
                     probName == nullptr ? "" : probName, n, neF);
        std::fprintf(p.print, " %6s %22s %12s\n", "Eval", "Objective", "Violation");
    }
    double best = 0.0;
    const nlopt_result result = nlopt_optimize(opt, x, &best);
    nlopt_destroy(opt);
    inform = informOf(result, p.stopped);

    // F at the very x handed back.
    bool found = false;
    // Searches from the newest point back, since the answer is often among the latest ones. The
    // match is bitwise, so the F found belongs to exactly this x.
    for (std::size_t k = p.history.size(); k-- > 0;)
        if (std::memcmp(p.history[k].data(), x, sizeof(double) * un) == 0) {
            p.F = p.historyF[k];
            found = true;
            break;
        }
    if (!found && !p.stopped) {
        p.cached = false;
        p.evaluate(x);
    }
    std::copy(p.F.begin(), p.F.end(), F);

    // Infeasibilities at the answer, beyond the feasibility tolerance.
    for (const Problem::Row& c : p.inequalities) {
        const double v = c.sign * (F[c.row] - c.bound);
        // The tolerance decides only whether a row counts; the sum takes the whole violation. With
        // a lower bound of 2 and F = 1, v is 1, so nInf grows by 1 and sInf by 1.
        if (v > feasibility) {
            ++nInf;
            sInf += v;
        }
    }
    for (const Problem::Row& c : p.equalities) {
        const double v = std::fabs(F[c.row] - c.bound);
        if (v > feasibility) {
            ++nInf;
            sInf += v;
        }
    }
    std::fill_n(xmul, un, 0.0);
    std::fill_n(xstate, un, 0);
    std::fill_n(Fmul, static_cast<std::size_t>(neF), 0.0);
    std::fill_n(Fstate, static_cast<std::size_t>(neF), 0);

    const double objective = p.objRow >= 0 ? F[p.objRow] + ObjAdd : 0.0;
    for (std::FILE* out : {p.print, unitFile(iw[kSummaryUnitSlot])}) {
        if (out == nullptr) continue;
        std::fprintf(out, "\n SNOPTA EXIT %3d -- %s\n", inform, informText(inform));
        std::fprintf(out, " Function evaluations %d, final objective value %.14e, infeasibilities %d (sum %.4e)\n",
                     p.evaluations, objective, nInf, sInf);
        // The units stay open after the solve, so flushing makes the log complete on disk without
        // waiting for snCloseUnit.
        std::fflush(out);
    }
}

} // namespace snopt
