/*
 * Supplies the functions that create, destroy, name and re-control wells, and registers them as a
 * table of function pointers. Callers of the table thus work with wells through the base class,
 * while the choice between the two concrete classes stays here.
 */
#include "Wells/WellObjects.h"

#include "Input/WellObjects.h"
#include "Wells/GenWell.h"
#include "Wells/StdWell.h"

namespace {

Well* createWellObject(const WellSpecRecord& spec, const WellPerforations& p,
                       const std::vector<WellControl>& controls, double referenceDepth)
{
    Well* well = nullptr;
    if (spec.segments.hasSegments)
        well = new GenWell(spec.name, spec.wellType, p.cells, p.depths, p.wellIndices, controls, &spec.segments,
                           p.segments);
    else
        well = new StdWell(spec.name, spec.wellType, p.cells, p.depths, p.wellIndices, controls);
    well->referenceDepth = referenceDepth;
    well->perforationGridCells = p.gridCells;
    return well;
}

void destroyWellObject(Well* well) { delete well; }

const std::string& wellName(const Well& well) { return well.name; }

// Tells whether an existing well can stay in use for a new specification: producer or not must
// match, and it needs an active control and a first control other than SHUT.
bool keepsWellObject(const Well& well, const WellSpecRecord& spec)
{
    if ((spec.wellType == kProducerSign) != (well.wellSign == kProducerSign)) return false;
    return !well.controls.empty() && well.controls.front().type != kShutControl &&
           well.activeControl != nullptr;
}

void setWellControls(Well& well, const std::vector<WellControl>& controls)
{
    // Replacing the list can invalidate the old activeControl pointer, so the active control is
    // set again at once. The list must hold at least one control.
    well.controls = controls;
    well.setActiveControl(&well.controls.front(), true);
}

}  // namespace

void installWellObjects()
{
    WellObjectOps ops;
    ops.create = &createWellObject;
    ops.destroy = &destroyWellObject;
    ops.name = &wellName;
    ops.keepsObject = &keepsWellObject;
    ops.setControls = &setWellControls;
    setWellObjectOps(ops);
}
