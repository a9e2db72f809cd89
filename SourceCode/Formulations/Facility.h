#pragma once
// A facility (a well) as the linear systems see it.
//
// A facility is an equation subsystem tied to reservoir cells by
// perforations.  This base holds what a linear system needs to place the
// facility's rows and couple them to the cells: its name and kind, the
// perforated cells and the well blocks they feed, the extra couplings of a
// multisegment well, and the handler the block linear system gives it.  The
// wells (Wells/Well.h) derive from it and add their physics; the linear
// systems, a floor above the formulations but beside the wells, see only
// this base (FacilityList).
//
// Ownership: a facility owns its handler and deletes it with itself.

#include <cstddef>
#include <string>
#include <vector>

#include "Formulations/EquationSubsystem.h"
#include "Formulations/MLSBHandler.h"

// Well kinds (`facilityModel`).
enum FacilityModel : int {
    kStandardWellModel = 0,
    kMultisegmentWellModel = 1,
};

class Facility : public EquationSubsystem {
public:
    Facility(const std::string& facilityName, int model, int blocks, int connections)
        : EquationSubsystem(blocks, connections), name(facilityName), facilityModel(model)
    {
    }
    ~Facility() override { delete mlsbHandler; }

    // Sizes and fills `perforationBlocks`; empty here.
    virtual void assignPerforationBlocks() {}

    std::string name;
    // A FacilityModel.
    int facilityModel = kStandardWellModel;
    // Active reservoir cell of each perforation.
    std::vector<int> perforationCells;
    // Full-grid cell of each perforation (empty for a facility not made from
    // a well record): where the perforation goes when the active cells
    // change, since several full-grid cells can share one active cell.
    std::vector<int> perforationGridCells;
    int perforationCount = 0;
    // Per-well handler of the block linear system; owned.
    MLSBHandler* mlsbHandler = nullptr;
    // Per perforation: the well block (node) it feeds.
    std::vector<int> perforationBlocks;
    // Extra Jacobian couplings (reservoir cell, well connection) of a
    // multisegment well.
    std::vector<int> couplingCells;
    std::vector<int> couplingConnections;
};

// A view of a list of facilities held by pointer to a derived class (the
// facility manager's std::vector<Well*>), in its order, for code that knows
// only Facility.  It refers to the vector it was made from: use it while the
// vector lives and does not change.
class FacilityList {
public:
    // Implicit, so that a caller hands its list as it stands.
    template <class T>
    FacilityList(const std::vector<T*>& facilities)
        : list_(&facilities),
          size_([](const void* list) { return static_cast<const std::vector<T*>*>(list)->size(); }),
          at_([](const void* list, std::size_t i) -> Facility& {
              return *(*static_cast<const std::vector<T*>*>(list))[i];
          })
    {
    }

    std::size_t size() const { return size_(list_); }
    bool empty() const { return size() == 0; }
    Facility& operator[](std::size_t i) const { return at_(list_, i); }

private:
    const void* list_;
    std::size_t (*size_)(const void*);
    Facility& (*at_)(const void*, std::size_t);
};
