// The reservoir's side of the trust-region treatment.  The treatment class
// is built with the formulations; until its header is part of the source
// tree, NONLINEAR TRUSTREGION ends the run when the reservoir is built.

#include "Simulation/ReservoirTrustRegion.h"

#include "Common/FatalError.h"

#if __has_include("Formulations/TrustRegionTreatment.h")
#include "Formulations/TrustRegionTreatment.h"
// Defined only when the header can be included, so exactly one of the two sets of definitions
// below is compiled; both must keep the signatures of the common header.
#define TRUX_RESERVOIR_TRUST_REGION 1
#endif

#ifdef TRUX_RESERVOIR_TRUST_REGION

TrustRegionTreatment* createTrustRegionTreatment() { return new TrustRegionTreatment(1e-4); }

// The common header only forward-declares the class; deleting here, where the type is complete,
// makes its destructor run. A null pointer is accepted and does nothing.
void deleteTrustRegionTreatment(TrustRegionTreatment* treatment) { delete treatment; }

void clearTrustRegionCellLists(TrustRegionTreatment& treatment) { treatment.clearCellLists(); }

void checkTrustRegionConnection(TrustRegionTreatment& treatment, const LevelRecord& cells, int first, int second,
                                const double* gravityTerms, double total)
{
    treatment.checkConnection(cells, first, second, gravityTerms, total);
}

void setupTrustRegionTreatment(TrustRegionTreatment& treatment, const ovrix::ADscalar* referenceRow, Fluid* fluid,
                               const double* depth)
{
    treatment.setupTrustRegions(referenceRow, fluid, depth);
}

double trustRegionInflectionPoint(const TrustRegionTreatment& treatment) { return treatment.inflectionPoint; }

const std::vector<TrustRegionPoints>& trustRegionCellPoints(const TrustRegionTreatment& treatment, int cell)
{
    // The result refers to the treatment's own list rather than a copy, so a later clearing or
    // appending shows through it.
    return treatment.cellLists[static_cast<std::size_t>(cell)];
}

int trustRegionPhase(const TrustRegionTreatment& treatment, int k) { return treatment.phases[k]; }

#else

TrustRegionTreatment* createTrustRegionTreatment()
{
    // This call must not return, since the function has no pointer to give back after it.
    fatalError("NONLINEAR TRUSTREGION: this build has no trust-region treatment. Exit...\n", kExitInternalError);
}

// Creation ends the run in this build, so no treatment exists to delete; the empty bodies here
// only let callers link without conditionals.
void deleteTrustRegionTreatment(TrustRegionTreatment*) {}

void clearTrustRegionCellLists(TrustRegionTreatment&) {}

void checkTrustRegionConnection(TrustRegionTreatment&, const LevelRecord&, int, int, const double*, double) {}

void setupTrustRegionTreatment(TrustRegionTreatment&, const ovrix::ADscalar*, Fluid*, const double*) {}

double trustRegionInflectionPoint(const TrustRegionTreatment&) { return -1.0; }

const std::vector<TrustRegionPoints>& trustRegionCellPoints(const TrustRegionTreatment&, int)
{
    // Static because a reference is returned: an automatic vector would be gone before the caller
    // read it. Every cell shares this one empty list.
    static const std::vector<TrustRegionPoints> none;
    return none;
}

int trustRegionPhase(const TrustRegionTreatment&, int) { return 0; }

#endif
