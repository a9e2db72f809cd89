#pragma once
// Line minimisation of the steepest-descent optimiser: bracketing of a
// minimum along the step length (`mnbrak`, golden-ratio growth with
// parabolic extrapolation) and Brent's method inside the bracket
// (parabolic interpolation with golden-section safeguards).
//
// Both work on f(t), the scaled objective at step length t along the
// search direction, given as a function; each evaluation of f is one
// simulation, so both count their evaluations and stop at a limit.  The
// progress lines go to the log at the brief level.

#include <functional>

namespace line_search {

// f(t): the scaled objective at step length t.
using LineFunction = std::function<double(double)>;

// Step lengths AX, BX, CX with their values, as the two routines pass
// them on.
struct Bracket {
    double AX = 0.0, BX = 0.0, CX = 0.0;
    double FA = 0.0, FB = 0.0, FC = 0.0;
};

// Marks of one line search, printed in the optimiser's report.
struct Marks {
    bool up = false;  // proceeding uphill: the first two points were swapped
    bool br = false;  // the minimum could not be bracketed within the limit
    bool cv = false;  // Brent did not converge within its limit
};

// The value of f at t with the log lines "-- <solver> SOLVER: going to
// estimate F at <name> = t" before and "-- <solver> SOLVER: <name> = t,
// F<name-suffix> = f" after the evaluation; adds 1 to the counter.
double evaluateLogged(const LineFunction& f, double t, const char* solver, const char* name, const char* valueName,
                      int& counter);

// On entry AX, BX, FA and FB are set and `counter` counts their two
// evaluations.  On return AX, BX, CX with FA, FB, FC bracket a minimum,
// unless `marks.br` is set (the limit was reached first).
void mnbrak(const LineFunction& f, Bracket& b, int evaluationLimit, int& counter, Marks& marks);

// Brent's minimisation inside the bracket: BX and FB become the best step
// and its value.  `counter` counts Brent's iterations (evaluations).
void Brent(const LineFunction& f, Bracket& b, double tolerance, int iterationLimit, int& counter, Marks& marks);

} // namespace line_search
