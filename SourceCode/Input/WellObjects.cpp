/*
 * Holds the one process-wide set of well-object operations. setWellObjectOps must run before
 * wellObjectOps, which otherwise ends in a failed check.
 */
#include "Input/WellObjects.h"

#include "Common/FatalError.h"

namespace {

WellObjectOps installedOps;
bool installed = false;

}  // namespace

void setWellObjectOps(const WellObjectOps& ops)
{
    if (!ops.create || !ops.destroy || !ops.name || !ops.keepsObject || !ops.setControls)
        failedCheck("setWellObjectOps: every well-object operation must be given\n");
    // A later call replaces the whole set, also for references that wellObjectOps returned
    // earlier.
    installedOps = ops;
    installed = true;
}

const WellObjectOps& wellObjectOps()
{
    if (!installed)
        failedCheck("The simulator data needs well objects, but no well library is installed: the program must "
                    "call installWellObjects() at start-up\n");
    return installedOps;
}

bool wellObjectOpsInstalled() { return installed; }
