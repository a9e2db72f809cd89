#pragma once
// The seam through which the simulator data holds its well objects without
// depending on the well classes.
//
// SimulatorData (input library) owns one well object per well record
// and creates, re-controls and destroys them in its region operations; the
// well classes (StdWell, GenWell) live in the wells library, which sits above
// the input library.  The wells library installs its implementation of these
// operations with installWellObjects() (Wells/WellObjects.h) once at
// start-up, before the first forward simulation; SimulatorData reaches them
// through wellObjects().  Until then a run without wells needs nothing, and
// creating a well is a failed check.  Main thread only.

#include <string>
#include <vector>

#include "Input/WellControl.h"
#include "Input/WellOptions.h"

class Well;

// The usable perforations of one well, in completion order: active cell,
// depth of that cell, well index and segment fed.
struct WellPerforations {
    // Active cell of each perforation, and its cell in the full grid.
    std::vector<int> cells;
    std::vector<int> gridCells;
    std::vector<double> depths;
    std::vector<double> wellIndices;
    std::vector<int> segments;
};

struct WellObjectOps {
    // A new well object (owned by the caller) for `spec`: a multisegment
    // well when `spec` has segments, else a standard well; the
    // BHP is defined at `referenceDepth`.
    Well* (*create)(const WellSpecRecord& spec, const WellPerforations& perforations,
                    const std::vector<WellControl>& controls, double referenceDepth) = nullptr;
    // Destroys a well object made by create (null is ignored).
    void (*destroy)(Well* well) = nullptr;
    const std::string& (*name)(const Well& well) = nullptr;
    // The object can take new controls for `spec` in place: the same kind
    // (producer or injector), a first control that is not SHUT and an active
    // control.  Otherwise it is replaced by a new one.
    bool (*keepsObject)(const Well& well, const WellSpecRecord& spec) = nullptr;
    // Replaces the control list and activates its first control, reporting
    // the switch.
    void (*setControls)(Well& well, const std::vector<WellControl>& controls) = nullptr;
};

// Installs the operations (all five must be set).
void setWellObjectOps(const WellObjectOps& ops);
// The installed operations; a failed check when none are installed.
const WellObjectOps& wellObjectOps();
// Whether operations are installed.
bool wellObjectOpsInstalled();
