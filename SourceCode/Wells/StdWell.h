#pragma once
// The standard well: the whole wellbore is one block whose only unknown is
// the bottom-hole pressure; every perforation feeds or drains its reservoir
// cell directly.

#include <string>
#include <vector>

#include "Wells/Well.h"

class StdWell : public Well {
public:
    // Built by the well factory of the simulator input data: perforation
    // cells (active indices), their depths and well indices, and the control
    // list.  One block, no connections; every perforation feeds block 0.
    StdWell(const std::string& name, int wellSign, const std::vector<int>& cells,
            const std::vector<double>& depths, const std::vector<double>& wellIndexValues,
            const std::vector<WellControl>& controlList);
    ~StdWell() override = default;

    // The PRES entry of the well block's row.
    const ovrix::ADscalar& bhp() const override;
    ovrix::ADscalar& bhpVariable() override;
    int updateVariables(const double* solution) override;

    // Per perforation: the first entry of its property row in
    // perforationRowStore.
    std::vector<ovrix::ADscalar*> perforationRows;
    // First entry of the well block's row in the level-0 record; null until
    // the well is initialised.
    ovrix::ADscalar* wellRow = nullptr;
    // Perforation whose depth is nearest to the reference depth.
    int referencePerforation = 0;
    // One property row per perforation: the wellbore fluid there.
    ovrix::ADvector_T perforationRowStore;
    // Mixture mass density of the wellbore fluid at each perforation.
    ovrix::ADvector_T perforationDensities;
};
