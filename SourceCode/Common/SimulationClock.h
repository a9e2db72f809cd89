#pragma once
// The process-wide simulation clock: the current simulation time and the
// size of the current (or next) time step, in the time unit of the deck
// (days).  The simulation controller advances it, restart records store and
// restore it, and the optimisation layer resets it before every forward
// simulation.  Only the controller and the restart code read it: the models
// take the step from the StepRecord the controller hands down.  Written only
// on the main thread, outside parallel regions.

struct SimulationClock {
    static inline double time = 0.0;
    static inline double dt = 0.0;
};

// Time and step size back to 0.
inline void resetSimulationClock()
{
    SimulationClock::time = 0.0;
    SimulationClock::dt = 0.0;
}
