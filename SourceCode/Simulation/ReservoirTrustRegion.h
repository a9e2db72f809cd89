#pragma once
// What the reservoir uses of the trust-region treatment of the Newton
// update (NONLINEAR TRUSTREGION): creation and deletion, the per-cell lists
// of trust-region points filled while the fluxes are assembled, the
// inflection data and the phase the formulation limits.
//
// The treatment belongs to the formulations; these functions are the only
// place where the reservoir touches its members.  None of them is safe to
// call from two threads at once on one treatment (it evaluates in one
// shared work row): the reservoir calls them on the main thread.

#include <vector>

#include "Formulations/TrustRegionPoints.h"
#include "ovrix/ADscalar.h"

class Fluid;
class TrustRegionTreatment;
struct LevelRecord;

// A treatment with saturation step 1e-4 and both options off.
TrustRegionTreatment* createTrustRegionTreatment();
void deleteTrustRegionTreatment(TrustRegionTreatment* treatment);
// Empties every cell's list.
void clearTrustRegionCellLists(TrustRegionTreatment& treatment);
// May append one record to the list of the shallower of the two cells.
void checkTrustRegionConnection(TrustRegionTreatment& treatment, const LevelRecord& cells, int first, int second,
                                const double* gravityTerms, double total);
// Phases and inflection point from the reference row (cell 0's row).
void setupTrustRegionTreatment(TrustRegionTreatment& treatment, const ovrix::ADscalar* referenceRow, Fluid* fluid,
                               const double* depth);
double trustRegionInflectionPoint(const TrustRegionTreatment& treatment);
const std::vector<TrustRegionPoints>& trustRegionCellPoints(const TrustRegionTreatment& treatment, int cell);
// Phase index k (0: the phase whose saturation is limited, 1: the heaviest).
int trustRegionPhase(const TrustRegionTreatment& treatment, int k);
