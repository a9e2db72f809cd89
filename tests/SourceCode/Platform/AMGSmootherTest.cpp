#include "Platform/AMG/AMGSmoother.h"

#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace trux_test;

namespace {

amg::CsrMatrix csrOf(const SparseMatrix& m)
{
    amg::CsrMatrix a;
    a.nRows = a.nCols = m.n;
    a.rowStarts.assign(m.rowStarts.begin(), m.rowStarts.end());
    a.columns.assign(m.columns.begin(), m.columns.end());
    a.values.assign(m.values.begin(), m.values.end());
    return a;
}

double entry(const SparseMatrix& m, int i, int j)
{
    double v = 0.0;
    for (int k = m.rowStarts[i]; k < m.rowStarts[i + 1]; ++k)
        if (m.columns[k] == j) v += m.values[k];
    return v;
}

// The smoother's sweep written out from its definition: block by block, the
// block's rows in order (descending for a backward sweep), each relaxed with
// the l1-augmented diagonal, reading its own block's current values and the
// other blocks' values as they stood at the start of the sweep.
struct ReferenceSweep {
    const SparseMatrix& m;
    std::vector<int> owner;
    std::vector<std::vector<int>> rows;  // of each block, ascending
    std::vector<double> d;

    ReferenceSweep(const SparseMatrix& matrix, const amg::HybridSmoother& s) : m(matrix), owner(matrix.n, -1)
    {
        rows.resize(s.blocks());
        for (int t = 0; t < s.blocks(); ++t)
            s.forEachRun(t, [&](int begin, int end) {
                for (int i = begin; i < end; ++i) {
                    owner[i] = t;
                    rows[t].push_back(i);
                }
            });
        d.resize(m.n);
        for (int i = 0; i < m.n; ++i) {
            const double aii = entry(m, i, i);
            double own = 0.0, larger = 0.0;
            for (int k = m.rowStarts[i]; k < m.rowStarts[i + 1]; ++k) {
                const int j = m.columns[k];
                if (owner[j] == owner[i]) continue;
                own += std::fabs(m.values[k]);
                larger += std::max(std::fabs(m.values[k]), std::fabs(entry(m, j, i)));
            }
            const double outside = own + std::min(larger - own, 4.0 * std::sqrt(own * (std::fabs(aii) + own)));
            d[i] = aii + (aii < 0.0 ? -outside : outside);
        }
    }

    void sweep(bool forward, const std::vector<double>& b, std::vector<double>& x) const
    {
        const std::vector<double> start = x;
        for (std::size_t t = 0; t < rows.size(); ++t) {
            std::vector<int> order = rows[t];
            if (!forward) std::reverse(order.begin(), order.end());
            for (int i : order) {
                double s = b[i];
                for (int k = m.rowStarts[i]; k < m.rowStarts[i + 1]; ++k) {
                    const int j = m.columns[k];
                    s -= m.values[k] * (owner[j] == static_cast<int>(t) ? x[j] : start[j]);
                }
                x[i] += s / d[i];
            }
        }
    }
};

double largestDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    double worst = 0.0, scale = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        worst = std::max(worst, std::fabs(a[i] - b[i]));
        scale = std::max(scale, std::fabs(b[i]));
    }
    return worst / std::max(scale, 1e-300);
}

}  // namespace

// Each sweep against the reference, on matrices whose block boundaries most
// rows cross (small blocks of a 3D grid, an unsymmetric operator, well rows
// that couple to cells of every block) and with one block (plain
// Gauss-Seidel).  The sweep from zero runs after other sweeps have left
// values in the snapshot, which it must not read; the others read the
// snapshot taken just before them.
TEST(AMGSmootherTest, SweepsAreBlockGaussSeidelWithTheAugmentedDiagonal)
{
    struct Case {
        std::string name;
        std::function<SparseMatrix()> build;
        int blocks;
    };
    const Case cases[] = {
        {"OneBlock", [] { return heterogeneous(8, 8, 4, 1.0); }, 1},
        {"ThreeBlocks", [] { return heterogeneous(8, 8, 4, 1.0); }, 3},
        {"EightSmallBlocks", [] { return heterogeneous(6, 6, 3, 1.0); }, 8},
        {"Unsymmetric", [] { return convectionDiffusion(14, 12, 0.05, 1.0, 0.6); }, 5},
        {"Wells", [] { return withWells(8, 8, 3, 3, 3, 50.0); }, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SparseMatrix m = c.build();
        const amg::CsrMatrix a = csrOf(m);
        amg::Vector<int> diagonal;
        amg::findDiagonals(a, diagonal, 1);
        amg::SmootherScratch scratch;
        amg::HybridSmoother smoother;
        smoother.setup(a, diagonal, c.blocks, scratch);
        ASSERT_EQ(smoother.blocks(), c.blocks);
        const ReferenceSweep reference(m, smoother);
        std::vector<double> b(m.n);
        for (int i = 0; i < m.n; ++i) b[i] = 1.0 + std::sin(0.7 * i);

        std::vector<double> x(m.n), expected(m.n);
        for (int i = 0; i < m.n; ++i) x[i] = expected[i] = std::cos(0.3 * i);
        for (const bool forward : {true, false, true}) {
            smoother.snapshotOwn(0, 1, x.data());
            if (forward) smoother.relaxOwn<true>(0, 1, a, b.data(), x.data(), false);
            else smoother.relaxOwn<false>(0, 1, a, b.data(), x.data(), false);
            reference.sweep(forward, b, expected);
            EXPECT_LT(largestDifference(x, expected), 1e-13) << (forward ? "forward" : "backward");
        }

        std::vector<double> fromZero(m.n, 0.0), expectedFromZero(m.n, 0.0);
        smoother.relaxOwn<true>(0, 1, a, b.data(), fromZero.data(), true);
        reference.sweep(true, b, expectedFromZero);
        EXPECT_LT(largestDifference(fromZero, expectedFromZero), 1e-13) << "from zero";
        // The sweep from zero does not read the other blocks' entries; the
        // general sweep on x = 0 and a zero snapshot reads them, and must
        // give the same bits.
        std::vector<double> zeroStart(m.n, 0.0);
        smoother.snapshotOwn(0, 1, zeroStart.data());
        smoother.relaxOwn<true>(0, 1, a, b.data(), zeroStart.data(), false);
        for (int i = 0; i < m.n; ++i) EXPECT_EQ(fromZero[i], zeroStart[i]) << "row " << i;
    }
}
