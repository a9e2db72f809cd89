#pragma once
// A stand-in flash for the tie-simplex sweep: the analytic flash of
// AnalyticSideFlash.h on its triangle scaled about (1/3, 1/3, 1/3) so that
// the tie-triangle's area falls linearly in temperature,
// A(T) = areaAt300 - 0.001 (T - 300).

#include <algorithm>
#include <cmath>
#include <vector>

#include "AnalyticSideFlash.h"
#include "Layout/GlobalCounts.h"

namespace trux_test {

// The analytic flash on the triangle scaled by f(T) = sqrt(A(T) / A_base)
// about (1/3, 1/3, 1/3); every flash (two or three phases) sees the
// triangle of its temperature.  Two-phase flashes fail when asked to.
class ShrinkingTriangleFlash : public AnalyticSideFlash {
public:
    ShrinkingTriangleFlash() : base(triangle) {}

    double area(double T) const { return areaAt300 - 0.001 * (T - 300.0); }

    int negativeFlash(int n, const int* phases, ovrix::ADscalar* record, double* K, int* ssi, int* newton, int initialSplit,
                      double ssiTolerance, double newtonTolerance) override
    {
        const double T = record[CellPropertyLayout::TEMP].value;
        pressures.push_back(record[CellPropertyLayout::PRES].value);
        const double u0[3] = {base[3] - base[0], base[4] - base[1], base[5] - base[2]};
        const double v0[3] = {base[6] - base[0], base[7] - base[1], base[8] - base[2]};
        const double uu = u0[0] * u0[0] + u0[1] * u0[1] + u0[2] * u0[2];
        const double vv = v0[0] * v0[0] + v0[1] * v0[1] + v0[2] * v0[2];
        const double uv = u0[0] * v0[0] + u0[1] * v0[1] + u0[2] * v0[2];
        const double baseArea = 0.5 * std::sqrt(uu * vv - uv * uv);
        // Two-phase flashes keep the triangle of the floor area, the last one
        // the sweep stores, so that the sides stay those of that triangle.
        const double A = n == 3 ? area(T) : std::max(area(T), geometryAreaFloor);
        const double f = std::sqrt(std::max(A, 0.0) / baseArea);
        for (std::size_t k = 0; k < 9; ++k) triangle[k] = 1.0 / 3.0 + f * (base[k] - 1.0 / 3.0);
        if (n == 3 && T > failAbove) {
            // A failed flash leaves compositions that are no tie-triangle.
            for (int k = 0; k < 9; ++k) record[CellPropertyLayout::XCP + k] = 0.9;
            *ssi = 100;
            *newton = 0;
            return -1;
        }
        if (n == 2 && sideFlashesFail) {
            *ssi = 1;
            *newton = 0;
            return -1;
        }
        // The OW side sees a lower temperature: its tie-lines stay longer.
        const bool ow = n == 2 && phases[0] + phases[1] == 3;
        if (ow) record[CellPropertyLayout::TEMP].value -= owShift;
        const int result = AnalyticSideFlash::negativeFlash(n, phases, record, K, ssi, newton, initialSplit,
                                                            ssiTolerance, newtonTolerance);
        if (ow) record[CellPropertyLayout::TEMP].value += owShift;
        return result;
    }

    int solveThreePhaseTieSimplex(ovrix::ADscalar* record, double* K, int n, const int* phases) override
    {
        ++nearlyPureStarts;
        int ssi = 0, newton = 0;
        return negativeFlash(n, phases, record, K, &ssi, &newton, 1, 1e-4, 1e-8);
    }

    std::vector<double> base;
    double areaAt300 = 0.0545;
    bool sideFlashesFail = false;
    // Three-phase flashes above this temperature fail.
    double failAbove = 1e30;
    double geometryAreaFloor = 0.0;
    double owShift = 0.0;
    int nearlyPureStarts = 0;
    std::vector<double> pressures;
};

}  // namespace trux_test
