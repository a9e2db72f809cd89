#pragma once
// The relative-change rule of a model's time-step proposal.
//
// After a converged step the controller offers a growth factor f.  When f
// is the TUNING step factor G (within 1e-12) the growth is held back by the
// largest changes D of pressure, saturation and composition over the step
// just completed, against their targets T and the weight w:
//   f = min(f, (1 + w) T / (w T + D)),   in the order P, S, X.
// With w = 0 this is f = min(f, T / D); a change of 0 gives no bound.  A
// factor that differs from G (the controller offering a larger factor to
// return to the step size it had before landing on a report time) is left
// alone.  Pure function.

struct RelativeChangeRule {
    // TUNING step factor (the growth the controller offers by default).
    double stepFactor = 2.0;
    // Targets of the pressure, saturation and composition changes.
    double targets[3] = {10000.0, 10000.0, 10000.0};
    // Weight w.
    double weight = 0.0;
};

// The factor after the rule, for the largest changes of the last step
// (pressure, saturation, composition).
double applyRelativeChangeRule(double factor, const RelativeChangeRule& rule, const double changes[3]);
