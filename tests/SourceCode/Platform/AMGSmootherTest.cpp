#include "Platform/AMG/AMGSmoother.h"

#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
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

namespace {

// A small unsymmetric matrix with a random pattern: each row its diagonal
// and a few columns anywhere (not in order, some twice, some explicit
// zeros), so that after dealing blocks most rows read other blocks and
// their own block's entries before and after the diagonal are interleaved
// with them.  With `integers` the entries are small integers and the sums
// of a sweep cancel to exact zeros often.
SparseMatrix randomPattern(int n, std::uint32_t seed, bool integers)
{
    std::mt19937 gen(seed);
    SparseMatrix m;
    m.n = n;
    for (int i = 0; i < n; ++i) {
        const int start = static_cast<int>(m.columns.size());
        const int count = 2 + static_cast<int>(gen() % 5);
        double sum = 0.0;
        for (int c = 0; c < count; ++c) {
            const int j = static_cast<int>(gen() % static_cast<unsigned>(n));
            if (j == i) continue;
            const unsigned draw = gen() % 8;
            double v = integers ? static_cast<double>(static_cast<int>(draw) - 4) : (draw / 4.0 - 1.0) * 1.3;
            if (gen() % 6 == 0) v = 0.0;
            m.columns.push_back(j);
            m.values.push_back(v);
            sum += std::fabs(v);
        }
        // The diagonal somewhere in the row, not first.
        const int at = start + static_cast<int>(gen() % static_cast<unsigned>(m.columns.size() - start + 1));
        m.columns.insert(m.columns.begin() + at, i);
        m.values.insert(m.values.begin() + at, integers ? sum + 2.0 : 1.1 * sum + 0.5);
        m.rowStarts.push_back(static_cast<int>(m.columns.size()));
    }
    return m;
}

// The off-diagonal values scaled row by row: the pattern of `m`, other values.
SparseMatrix rescaled(SparseMatrix m)
{
    for (int i = 0; i < m.n; ++i)
        for (int k = m.rowStarts[i]; k < m.rowStarts[i + 1]; ++k)
            if (m.columns[k] != i) m.values[k] *= 0.5 + 0.1 * (i % 7);
    return m;
}

std::vector<double> rightSide(int n, bool integers)
{
    std::vector<double> b(n);
    for (int i = 0; i < n; ++i) b[i] = integers ? static_cast<double>(i % 5) - 2.0 : 1.0 + std::sin(0.7 * i);
    // Zeros of either sign, in rows whose sums may then stay zero.
    for (int i = 0; i < n; i += 7) b[i] = i % 2 == 0 ? 0.0 : -0.0;
    return b;
}

}  // namespace

// The forward sweep from x = 0 walks only each row's own block's entries
// before the row; it must leave the bits of a full sweep of every row from
// an explicit zero vector and a zero snapshot.  A wrong selection (an entry
// of another block, which an earlier block has already relaxed, or an own
// entry left out), a zero sum whose sign the shortcut changes, or a list
// of entries that a set-up on the same pattern leaves stale would each show
// in some row.  The refreshed cases set up first on other values of the
// same pattern, then again keeping the partition.
TEST(AMGSmootherTest, ForwardSweepFromZeroHasTheBitsOfTheFullRows)
{
    struct Case {
        std::string name;
        std::function<SparseMatrix()> build;
        int blocks;
        bool integers;
        bool refreshed;
    };
    const Case cases[] = {
        {"RandomOneBlock", [] { return randomPattern(40, 11, false); }, 1, false, false},
        {"RandomThreeBlocks", [] { return randomPattern(40, 12, false); }, 3, false, false},
        {"RandomEightBlocks", [] { return randomPattern(48, 13, false); }, 8, false, false},
        {"IntegersFiveBlocks", [] { return randomPattern(45, 14, true); }, 5, true, false},
        {"Unsymmetric", [] { return convectionDiffusion(9, 7, 0.05, 1.0, 0.6); }, 4, false, false},
        {"LayeredSlabs", [] { return heterogeneous(6, 5, 4, 1.0); }, 3, false, false},
        {"WellsUnsymmetric", [] { return withWells(5, 4, 3, 3, 6, 0.3); }, 4, false, false},
        {"WellsExplicitZeros", [] { return withWells(5, 4, 3, 2, 5, 0.0); }, 3, false, false},
        {"RefreshedOneBlock", [] { return randomPattern(40, 15, false); }, 1, false, true},
        {"RefreshedFourBlocks", [] { return randomPattern(44, 16, false); }, 4, false, true},
        {"RefreshedIntegers", [] { return randomPattern(36, 17, true); }, 3, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SparseMatrix m = c.build();
        const amg::CsrMatrix a = csrOf(m);
        amg::Vector<int> diagonal;
        amg::findDiagonals(a, diagonal, 1);
        amg::SmootherScratch scratch;
        amg::HybridSmoother smoother;
        if (c.refreshed) {
            const amg::CsrMatrix before = csrOf(rescaled(m));
            smoother.setup(before, diagonal, c.blocks, scratch);
        }
        smoother.setup(a, diagonal, c.blocks, scratch, nullptr, c.refreshed);
        ASSERT_EQ(smoother.blocks(), c.blocks);
        const std::vector<double> b = rightSide(m.n, c.integers);

        std::vector<double> fromZero(m.n, 0.0);
        smoother.relaxOwn<true>(0, 1, a, b.data(), fromZero.data(), true);
        std::vector<double> full(m.n, 0.0);
        smoother.snapshotOwn(0, 1, full.data());
        smoother.relaxOwn<true>(0, 1, a, b.data(), full.data(), false);
        int zeros = 0;
        for (int i = 0; i < m.n; ++i) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(fromZero[i]), std::bit_cast<std::uint64_t>(full[i]))
                << "row " << i << ": " << fromZero[i] << " against " << full[i];
            zeros += full[i] == 0.0 ? 1 : 0;
        }
        // The fixtures relax most rows (a sweep that left x at 0 would
        // compare equal to another that did the same).
        EXPECT_LT(zeros, m.n / 2);
    }
}
