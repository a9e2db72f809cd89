#pragma once
// One optimisation control: a quantity the optimiser may change (a well's
// bottom-hole pressure or rate target, the well index of one perforation,
// the permeability multiplier of one cell, the transmissibility multiplier
// of one connection), with one value and one pair of bounds per control
// step.
//
// A control step is one entry of the value list: the schedule steps (input
// regions of the deck), in ascending order, over which the control holds
// that value.  Well controls get one entry per schedule step at which they
// are defined; the set-up may then merge entries (reduceControlSteps).
// PERM and TRAN controls are created with a single bound that stands for all
// their entries until a reduction gives them one per control step.
//
// Units are those of the simulator input (bar, sm3/day, millidarcy factors).
// A plain value record owned by the optimisation problem: copying copies
// every list.  Main thread only.

#include <string>
#include <vector>

#include "Optimization/Settings/ControlKind.h"


// The OPTPARS word of a well control kind (0 .. 6), followed by ':' it is
// the prefix of the control's key; empty for other kinds.
const char* controlKindWord(int kind);

struct ControlParameter {
    // 0 for well controls (kinds 0 to 6), 1 for PERM and TRAN controls.
    int isPropertyControl = 0;
    int kind = 0;
    // Unique within the problem: "WBHP:P1", "CWIN:P1:2", "PERM:417",
    // "TRAN:55" (decimal numbers without leading zeros).
    std::string key;
    // Per control step: the schedule steps it covers, ascending.
    std::vector<std::vector<int>> scheduleStepsOfStep;
    // Position of the well in the name-ordered well table of the schedule
    // step at which the control was created (well controls); for PERM the
    // well that perforates the cell, if any; else -1.
    int wellIndex = -1;
    // Name of that well (empty when there is none).  The controls are
    // written into the input regions by well name, so that regions whose
    // well tables differ still receive each control at the right well.
    std::string wellName;
    // Position of the perforation in the well's completion list (CWIN, and
    // PERM when a well perforates the cell), else -1.
    int perforationIndex = -1;
    // Index of the connection in the grid's connection list (TRAN).
    int connectionIndex = -1;
    // Where the control's value lives in input region 0, whose arrays and
    // connection list are those of the full grid: the input cell of a PERM
    // control's cell, the region-0 index of a TRAN control's connection.
    int inputCell = -1;
    int inputConnectionIndex = -1;
    // Fault on which the connection lies (TRAN), else empty.
    std::string faultName;
    // One entry per control step (bounds: see the header comment).
    std::vector<double> values;
    std::vector<double> upperBounds;
    std::vector<double> lowerBounds;
    // One flag per schedule step, accumulated by the gradient computation
    // with logical or / logical and.
    std::vector<bool> stepFlagsOr;
    std::vector<bool> stepFlagsAnd;
    // Per-step bindings of the gradient computation; not used by the set-up.
    double* targetValue = nullptr;
    bool actsAtStep = false;
    int adIndex = 0;
    // PERM: the control's active cell, then the neighbour of every
    // connection of that cell in the order met (repeats possible); TRAN: the
    // two active cells of the connection.
    std::vector<int> cells;

    // Merges the entries into at most n control steps: groups of s / n
    // consecutive entries (at least 1), the last group taking the remainder;
    // a group covers the first schedule step of each of its entries and
    // holds the mean of their values and of their bounds (bound positions
    // clamped to the bound list, so a single bound stays that bound).
    // Returns the new number of control steps, min(n, s).
    int reduceControlSteps(int n);

    // Empties the per-run data: control steps, values, bounds and both flag
    // lists.  The record itself stays.
    void clearVariables();

    // The first control step that covers schedule step `step`; -1 when none.
    int controlStepOf(int step) const;
};
