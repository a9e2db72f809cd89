#include "AMGEntryCycles.h"

#include "AMGEntryChecks.h"
#include "RugeStuebenAMG.h"

#include <algorithm>
#include <cmath>

namespace amg {

namespace {

double twoNorm(int n, const double* v)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += v[i] * v[i];
    return std::sqrt(sum);
}

}  // namespace

EntryCycles cycleAsAsked(RugeStuebenAMG& amg, int nRows, const int* rowStarts, const int* columns,
                         const double* values, const double* f, double* u, bool fromZero, int maxCycles,
                         double tolerance, bool wantAfter)
{
    EntryCycles result;
    const auto residual = [&] { return residualNorm(nRows, rowStarts, columns, values, f, u); };
    const bool testing = tolerance > 0.0;
    if (fromZero && !wantAfter && !(testing && maxCycles > 1)) {
        // Nobody reads the start's norm: only whether f is 0 matters, and
        // the scan stops at its first nonzero (the norm was a serial pass
        // over f at every application, the other threads waiting, and so
        // was the zero fill that the first cycle makes anyway).
        if (std::all_of(f, f + nRows, [](double v) { return v == 0.0; })) {
            std::fill(u, u + nRows, 0.0);
            result.before = 0.0;
            result.after = 0.0;
            return result;
        }
        result.before = -1.0;
    } else {
        if (fromZero) std::fill(u, u + nRows, 0.0);
        result.before = fromZero ? twoNorm(nRows, f) : residual();
        if (result.before == 0.0) {
            result.after = 0.0;
            return result;
        }
    }
    const double target = tolerance * result.before;
    bool afterIsCurrent = false;
    for (int c = 0; c < maxCycles; ++c) {
        // From zero the first cycle's first sweep on every level needs no
        // snapshot of the other blocks' values, and no barrier for it.
        if (fromZero && c == 0) amg.applyCycles(f, u, 1);
        else amg.cyclesFrom(f, u, 1);
        ++result.cycles;
        afterIsCurrent = false;
        // No test after the last cycle: nothing is left to stop.
        if (!testing || c + 1 == maxCycles) continue;
        result.after = residual();
        afterIsCurrent = true;
        if (result.after <= target) break;
    }
    if (!afterIsCurrent) result.after = wantAfter ? residual() : -1.0;
    return result;
}

}  // namespace amg
