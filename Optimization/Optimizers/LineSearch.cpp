// Bracketing and Brent line minimisation of the steepest-descent optimiser.

#include "LineSearch.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Common/Logger.h"

namespace line_search {

namespace {

// Finds a step length that minimises a function of one variable in two stages. mnbrak moves three
// points until the middle one is lowest, and Brent then narrows that interval around its best
// point. Both pass their state in a Bracket, report trouble through Marks, and send each function
// call through evaluateLogged, which logs and counts it. Brent relies on the order mnbrak leaves:
// BX between AX and CX, with FB not above either end.
constexpr double kGold = 1.618034;
constexpr double kGoldenSection = 0.381966;
// (1 + kGold) weights of the shrinking step of mnbrak.
constexpr double kShrink = 0.381966009608737;
// The first extrapolation beyond BX.
constexpr double kFirstGrowth = 0.618034;
// Keeps the denominator of the parabolic step away from zero when the three points lie on a
// straight line.
constexpr double kTiny = 1e-20;
// Limits one extrapolation to 100 times the distance from BX to CX.
constexpr double kParabolicLimit = 100.0;
// Keeps the step tolerance positive when the best point is exactly 0, where the relative part
// vanishes.
constexpr double kBrentEpsilon = 1e-20;
// More evaluations than this while going uphill: turn round.
constexpr int kUphillEvaluations = 4;

double signOf(double magnitude, double sign) { return sign >= 0.0 ? std::fabs(magnitude) : -std::fabs(magnitude); }

const char* const kNoBracket = "MIN search: Could not bracket the minimum! Bugging out ...\n";

} // namespace

double evaluateLogged(const LineFunction& f, double t, const char* solver, const char* name, const char* valueName,
                      int& counter)
{
    Logger& log = Logger::instance();
    log.channel(kBriefLevel) << "-- " << solver << " SOLVER: going to estimate F at " << name << " = " << t << "\n";
    const double value = f(t);
    log.channel(kBriefLevel) << "-- " << solver << " SOLVER: " << name << " = " << t << ", " << valueName
                                << " = " << value << "\n";
    // Counted after the evaluation, so the counter holds completed function calls.
    ++counter;
    return value;
}

void mnbrak(const LineFunction& f, Bracket& b, int evaluationLimit, int& counter, Marks& marks)
{
    Logger& log = Logger::instance();
    // Zero marks that no third point exists yet; the test after the shrinking loop relies on it.
    b.CX = 0.0;
    marks.up = false;
    marks.br = false;
    while (b.FB > b.FA) {
        // The counter comes in at 2, so three shrinking steps raise it to 5 before this test turns
        // the search round.
        if (counter > kUphillEvaluations) {
            log.channel(kBriefLevel) << "-- mnbrak SOLVER: Oops - it appears as if I am proceeding uphill.\n";
            log.channel(kBriefLevel) << "-- mnbrak SOLVER: I will now use a safer bracketing procedure.\n";
            marks.up = true;
            // After the swap the way from AX to BX leads downhill, which the expansion below
            // needs.
            std::swap(b.AX, b.BX);
            std::swap(b.FA, b.FB);
            b.CX = 0.0;
            break;
        }
        log.channel(kBriefLevel) << "-- mnbrak SOLVER: Taking a smaller step in direction of gradient.\n";
        b.CX = b.BX;
        b.FC = b.FB;
        // Moves BX towards AX and keeps the old BX as CX: with AX = 0 and BX = 1 the new BX is
        // 0.381966.
        b.BX = (kGold * b.AX + b.CX) * kShrink;
        b.FB = evaluateLogged(f, b.BX, "mnbrak", "BX", "FB", counter);
    }
    if (b.CX == 0.0) {
        // Steps past BX, away from AX: AX = 0 and BX = 1 give CX = 1.618034.
        b.CX = b.BX + kFirstGrowth * (b.BX - b.AX);
        b.FC = evaluateLogged(f, b.CX, "mnbrak", "CX", "FC", counter);
        if (counter >= evaluationLimit) {
            log.channel(kBriefLevel) << kNoBracket;
            marks.br = true;
        }
    }

    // f(u) with the loop's limit test; false when the limit ends the loop.
    double fu = 0.0;
    const auto evaluate = [&](double u) {
        fu = evaluateLogged(f, u, "mnbrak", "U", "FU", counter);
        if (counter < evaluationLimit) return true;
        log.channel(kBriefLevel) << kNoBracket;
        marks.br = true;
        return false;
    };
    while (!marks.br && b.FB >= b.FC) {
        // u is the extremum of the parabola through the three points. For f(t) = (t - 3)^2 at 0, 1
        // and 2 the values are 9, 4 and 1, so r = 3, q = 5 and u = 1 + 8 / 4 = 3.
        const double r = (b.BX - b.AX) * (b.FB - b.FC);
        const double q = (b.BX - b.CX) * (b.FB - b.FA);
        double u = b.BX - ((b.BX - b.CX) * q - (b.BX - b.AX) * r) /
                              (2.0 * signOf(std::max(std::fabs(q - r), kTiny), q - r));
        const double ulim = b.BX + kParabolicLimit * (b.CX - b.BX);
        // A positive product means that u lies strictly between BX and CX, whichever way the
        // search runs.
        if ((b.BX - u) * (u - b.CX) > 0.0) {
            if (!evaluate(u)) break;
            if (fu < b.FC) {
                b.AX = b.BX;
                b.FA = b.FB;
                b.BX = u;
                b.FB = fu;
                break;
            }
            if (fu > b.FB) {
                b.CX = u;
                b.FC = fu;
                break;
            }
            // The parabola gave no bracket, so the search grows by the golden ratio beyond CX.
            u = b.CX + kGold * (b.CX - b.BX);
            if (!evaluate(u)) break;
        } else if ((b.CX - u) * (u - ulim) > 0.0) {
            if (!evaluate(u)) break;
            if (fu < b.FC) {
                b.BX = b.CX;
                b.CX = u;
                u = u + kGold * (u - b.BX);
                b.FB = b.FC;
                b.FC = fu;
                if (!evaluate(u)) break;
            }
        } else if ((u - ulim) * (ulim - b.CX) >= 0.0) {
            u = ulim;
            if (!evaluate(u)) break;
        } else {
            u = b.CX + kGold * (b.CX - b.BX);
            if (!evaluate(u)) break;
        }
        // Drops the oldest point and moves the other two down, keeping the points in order along
        // the search.
        b.AX = b.BX;
        b.BX = b.CX;
        b.CX = u;
        b.FA = b.FB;
        b.FB = b.FC;
        b.FC = fu;
    }
}

void Brent(const LineFunction& f, Bracket& b, double tolerance, int iterationLimit, int& counter, Marks& marks)
{
    counter = 0;
    marks.cv = false;
    double a = std::min(b.AX, b.CX), c = std::max(b.AX, b.CX);
    double x = b.BX, fx = b.FB;
    const bool aBetter = b.FA <= b.FC;
    // w holds the second best point and v the third; the parabola is fitted through x, w and v.
    double w = aBetter ? b.AX : b.CX, fw = aBetter ? b.FA : b.FC;
    double v = aBetter ? b.CX : b.AX, fv = aBetter ? b.FC : b.FA;
    double d = 0.0, e = 2.0 * (c - a);
    bool converged = false;
    for (int iteration = 1; iteration <= iterationLimit; ++iteration) {
        const double xm = 0.5 * (a + c);
        const double tol1 = tolerance * std::fabs(x) + kBrentEpsilon;
        const double tol2 = 2.0 * tol1;
        // Equivalent to both ends of the interval lying within tol2 of x, since the farther end is
        // |x - xm| + (c - a) / 2 away.
        if (std::fabs(x - xm) <= tol2 - 0.5 * (c - a)) {
            converged = true;
            break;
        }
        bool golden = true;
        if (std::fabs(e) > tol1 || iteration <= 2) {
            const double r = (x - w) * (fx - fv);
            double q = (x - v) * (fx - fw);
            double p = (x - v) * q - (x - w) * r;
            q = 2.0 * (q - r);
            if (q > 0.0) p = -p;
            q = std::fabs(q);
            const double etemp = e;
            e = d;
            // Refuses a parabolic step that is at least half the step before last or that leaves
            // the interval. With q = 0 the first test holds, so the division below is not reached.
            if (!(std::fabs(p) >= std::fabs(0.5 * q * etemp) || p <= q * (a - x) || p >= q * (c - x))) {
                d = p / q;
                const double u = x + d;
                if (u - a < tol2 || c - u < tol2) d = signOf(tol1, xm - x);
                golden = false;
            }
        }
        if (golden) {
            // The golden-section step goes into the larger part: for a = 0, c = 1 and x = 0.3, e
            // is 0.7 and d about 0.267.
            e = x >= xm ? a - x : c - x;
            d = kGoldenSection * e;
        }
        double u;
        if (std::fabs(d) >= tol1) u = x + d;
        else if (d == 0.0) u = x;
        else u = x + signOf(tol1, d);
        const double fu = evaluateLogged(f, u, "Brent", "U", "FU", counter);
        if (fu <= fx) {
            if (u >= x) a = x;
            else c = x;
            v = w;
            w = x;
            x = u;
            fv = fw;
            fw = fx;
            fx = fu;
        } else {
            if (u < x) a = u;
            else c = u;
            // The test w == x lets the new point replace a duplicate, which would otherwise leave
            // the parabola without distinct points.
            if (fu <= fw || w == x) {
                v = w;
                w = u;
                fv = fw;
                fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
    }
    if (!converged) {
        Logger::instance().channel(kBriefLevel) << "Brent: No convergence in " << iterationLimit << " iterations.\n";
        marks.cv = true;
    }
    // Only the middle point is handed back; AX, CX and their values stay as mnbrak left them.
    b.BX = x;
    b.FB = fx;
}

} // namespace line_search
