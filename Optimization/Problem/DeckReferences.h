#pragma once
// The optimisation settings that name parts of the deck (wells and groups,
// grid cells, schedule steps), checked against the deck once it is read,
// before the first simulation.  Without the check such a setting is dropped
// when the problem is set up (a control or constraint of a well the deck
// does not have leaves the optimiser with fewer variables or no constraint)
// or runs on other steps or cells than the input names.
//
// A refusal names the keyword and the value and ends the run:
//   "Error: OPTPARS keyword: the control WBHP names NOWELL, which is no well
//    or group of the deck (wells: INJ, PROD; groups: G).\n"
// with exit code -1 (an optimisation input error).
//
// What is checked:
//   OPTPARS  well-control names (a well or a group, or "*"; CWIN a well),
//            PERM/TRAN cell ranges (0 to nx*ny*nz - 1 of the full grid),
//            first and last steps (given ones within the schedule, first
//            not after last);
//   OPTCONS  the domain of each constraint (a well quantity: a well, a
//            group or "*"; a field quantity: FIELD) and its steps;
//   OPTFUNC  the domain of each term (FIELD or a group) and the first and
//            last steps.
// Steps are the schedule steps 0 .. scheduleStepCount - 1 (one per TSTEP).
//
// Main thread.

class OptimizationSettings;
class SimulatorData;

void refuseSettingsTheDeckCannotHonour(const OptimizationSettings& settings, const SimulatorData& data,
                                       int scheduleStepCount);
