#pragma once
// The well schedule of the simulation about to run, as deck keywords, so
// that an optimised schedule can be run without the optimiser.

class OptimizationProblem;

// Appends one schedule to "<logger name>.opt.sched": a title line
// ("--Simulation #<number>", or "--Optimal solution" for -1), WELSPECS of
// the current input data, then per schedule step the COMPDAT, WELLSTRE,
// WCONPROD and WCONINJE sections whose text differs from the one last
// written (consecutive layers of equal perforations in one COMPDAT record,
// runs of defaulted items as N*), and the step's TSTEP (runs of equal steps
// as N*value).  A file that cannot be opened ends the run (exit code 1).
void writeOptimalSchedule(const OptimizationProblem& problem, int simulationNumber);
