#pragma once
// Saturations of one cell's trust-region boundaries for the phase whose
// relative permeability has inflection points: the lower and upper
// inflection points and the unit-flux point; -1 where a point does not
// exist.  The trust-region treatment keeps one list per active cell.

struct TrustRegionPoints {
    double lowerInflection = -1.0;
    double upperInflection = -1.0;
    double unitFluxPoint = -1.0;
};
