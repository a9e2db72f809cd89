#pragma once
// A stand-in for the fluid's negative flash with analytic tie-lines, for the
// tests of the side tie-lines, the disappearance search and the precision
// flash.  Three components, the tie-triangle x0 = (0.8, 0.1, 0.1),
// x1 = (0.1, 0.8, 0.1), x2 = (0.1, 0.1, 0.8).
//
// Two phases (h, i), third phase t: a feed z whose weight of x_t in the
// triangle's plane is -s (s >= 0 beyond the edge) lies on the tie-line
// parallel to the edge, centred at c(s) = m + s (m - x_t) with m the edge
// midpoint, of length  len = a - b s - c T  (T the temperature the flash
// sees), y_h,i = c -+ len/2 u with u = (x_h - x_i)/|x_h - x_i|, and
// nu_h = 1/2 + (z - c).u / len.  len <= 0 (beyond the critical point)
// fails.  With `settleAt` > 0 the centre handed back by the first
// settleAt - 1 flashes sits 1e-3 further out along m - x_t, so that a
// projection onto the plane settles only at flash number settleAt.
// Three phases: the triangle itself with fractions (0.2, 0.5, 0.3).
// Densities of computePhaseDensity: `densities`.

#include <array>
#include <cmath>
#include <vector>

#include "CSAT/SimplexGeometry.h"
#include "CSAT/TieSimplexFlash.h"
#include "Layout/GlobalCounts.h"

namespace trux_test {

class AnalyticSideFlash : public TieSimplexFlash {
public:
    static constexpr int nc = 3;

    AnalyticSideFlash() : geometry(nc) {}

    int negativeFlash(int n, const int* phases, ovrix::ADscalar* record, double* K, int* ssi, int* newton, int,
                      double, double) override
    {
        using L = CellPropertyLayout;
        ++calls;
        seenPressure = record[L::PRES].value;
        seenTemperature = record[L::TEMP].value;
        *ssi = 2;
        *newton = 1;
        if (failAll) return -1;
        if (n == 3) {
            for (int p = 0; p < 3; ++p) {
                record[L::NU + p] = threePhaseFractions[static_cast<std::size_t>(p)];
                for (int c = 0; c < nc; ++c) record[L::XCP + p * nc + c] = triangle[static_cast<std::size_t>(p * nc + c)];
            }
            for (int k = 1; k < 3; ++k)
                for (int c = 0; c < nc; ++c)
                    K[(k - 1) * nc + c] = triangle[static_cast<std::size_t>(phases[k] * nc + c)] /
                                          triangle[static_cast<std::size_t>(phases[0] * nc + c)];
            return 0;
        }
        const int h = phases[0], i = phases[1], t = 3 - h - i;
        double z[nc], yh[nc], yi[nc];
        for (int c = 0; c < nc; ++c) z[c] = record[L::ZC + c].value;
        const double s = -weightOfThird(h, i, t, z);
        const double length = a - b * s - c * seenTemperature;
        if (!(length > 0.0)) return -1;
        double centre[nc], u[nc], out[nc];
        centreAt(h, i, t, s, centre);
        unitVectors(h, i, t, u, out);
        const double offset = settleAt > 0 && calls < settleAt ? 1e-3 : 0.0;
        double along = 0.0;
        for (int c = 0; c < nc; ++c) along += (z[c] - centre[c]) * u[c];
        for (int c = 0; c < nc; ++c) {
            centre[c] += offset * out[c];
            yh[c] = centre[c] + 0.5 * length * u[c];
            yi[c] = centre[c] - 0.5 * length * u[c];
            record[L::XCP + h * nc + c] = yh[c];
            record[L::XCP + i * nc + c] = yi[c];
            K[c] = yi[c] / yh[c];
        }
        record[L::NU + h] = 0.5 + along / length;
        record[L::NU + i] = 0.5 - along / length;
        return 0;
    }

    int solveThreePhaseTieSimplex(ovrix::ADscalar*, double*, int, const int*) override { return -1; }

    int computePhaseDensity(ovrix::ADscalar* record, int phase) override
    {
        record[CellPropertyLayout::DENSITY + phase] = densities[static_cast<std::size_t>(phase)];
        return 0;
    }

    // Weight of x_t of a point in the triangle's plane.
    double weightOfThird(int h, int i, int t, const double* z)
    {
        double gh = 0.0, gi = 0.0;
        geometry.barycentric(vertex(h), vertex(i), vertex(t), z, gh, gi);
        return 1.0 - gh - gi;
    }
    // c(s) = m + s (m - x_t).
    void centreAt(int h, int i, int t, double s, double* centre) const
    {
        for (int c = 0; c < nc; ++c) {
            const double m = 0.5 * (vertex(h)[c] + vertex(i)[c]);
            centre[c] = m + s * (m - vertex(t)[c]);
        }
    }
    // u along the edge (h to i reversed: x_h - x_i) and `out` the unit
    // vector m - x_t.
    void unitVectors(int h, int i, int t, double* u, double* out) const
    {
        double nu = 0.0, no = 0.0;
        for (int c = 0; c < nc; ++c) {
            u[c] = vertex(h)[c] - vertex(i)[c];
            out[c] = 0.5 * (vertex(h)[c] + vertex(i)[c]) - vertex(t)[c];
            nu += u[c] * u[c];
            no += out[c] * out[c];
        }
        for (int c = 0; c < nc; ++c) {
            u[c] /= std::sqrt(nu);
            out[c] /= std::sqrt(no);
        }
    }
    // The side node (y_h, y_i, centre) at distance parameter s and
    // temperature T, without offset.
    std::vector<double> sideNode(int h, int i, int t, double s, double T) const
    {
        double centre[nc], u[nc], out[nc];
        centreAt(h, i, t, s, centre);
        unitVectors(h, i, t, u, out);
        const double length = a - b * s - c * T;
        std::vector<double> node(3 * nc);
        for (int k = 0; k < nc; ++k) {
            node[static_cast<std::size_t>(k)] = centre[k] + 0.5 * length * u[k];
            node[static_cast<std::size_t>(nc + k)] = centre[k] - 0.5 * length * u[k];
            node[static_cast<std::size_t>(2 * nc + k)] = centre[k];
        }
        return node;
    }
    const double* vertex(int p) const { return triangle.data() + p * nc; }

    std::vector<double> triangle = {0.8, 0.1, 0.1, 0.1, 0.8, 0.1, 0.1, 0.1, 0.8};
    std::array<double, 3> threePhaseFractions = {0.2, 0.5, 0.3};
    std::array<double, 3> densities = {0.1, 0.5, 1.0};
    double a = 0.7;
    double b = 7.0;
    double c = 0.0;
    int settleAt = 0;
    bool failAll = false;
    int calls = 0;
    double seenPressure = 0.0;
    double seenTemperature = 0.0;
    SimplexGeometry geometry;
};

}  // namespace trux_test
