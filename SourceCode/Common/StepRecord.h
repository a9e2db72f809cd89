#pragma once
// One time step as the simulation controller hands it down to the model it
// drives: the current simulation time, the size of the step, the size of the
// last accepted step and the index of the report step within the input
// region.  Times in the time unit of the deck (days).
//
// While a step is solved `time` is the time at its start (the step ends at
// time + dt); when results are written after an accepted step it is the time
// reached and dt the step just taken.  At the start of a run dt is the first
// step and previousDt 0.
//
// The controller is the one place that reads the process-wide
// SimulationClock; everyone below it takes the step from this record.  A
// plain value type: copy it freely.

// A time (or a time step) below this counts as zero.
constexpr double kZeroTime = 1e-12;

struct StepRecord {
    double time = 0.0;
    double dt = 0.0;
    double previousDt = 0.0;
    int reportIndex = 0;
};
