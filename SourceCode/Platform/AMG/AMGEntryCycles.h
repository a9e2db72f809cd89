#pragma once
// The cycles of the library-style entries (AMG1R5.h, SAMG.h): from the
// first approximation the caller asks for, until the caller's tolerance or
// the cycle limit, whichever comes first.
//
//   fromZero     u := 0 before the first cycle (the first-approximation
//                control's "zero"); otherwise the u given is the start.
//   maxCycles    most V-cycles (at least one is run unless the start is
//                exact: ||f - A u0|| = 0 runs none).
//   tolerance    > 0: stop after the first cycle that brings ||f - A u||_2
//                to tolerance * ||f - A u0||_2 or below; <= 0: run all
//                maxCycles.  A residual is computed after every cycle
//                but the last (a test can stop only those), and the
//                start's is ||f|| when the start is zero.
// The result holds the cycles run and the residual norms before and after
// them (`after` is that of the final u when `wantAfter` or when the test
// stopped the cycles, -1 otherwise; `before` is -1 for a zero start when
// neither `wantAfter` nor a test can use it, and 0 when f = 0).  With the same hierarchy, start and controls a call
// gives the same bits.  Serial caller; the work uses the OpenMP threads.

class RugeStuebenAMG;

namespace amg {

struct EntryCycles {
    int cycles = 0;
    double before = 0.0;
    double after = -1.0;
};

// The one-based matrix of the entry (its hierarchy is `amg`), f and u as
// the entry received them.
EntryCycles cycleAsAsked(RugeStuebenAMG& amg, int nRows, const int* rowStarts, const int* columns,
                         const double* values, const double* f, double* u, bool fromZero, int maxCycles,
                         double tolerance, bool wantAfter);

}  // namespace amg
