// Pattern checks before SuperLU: validity and structural rank.

#include "Platform/SparseStructure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Zero-based compressed rows: row i owns the entries of column from rowStart[i] up to, but not
// including, rowStart[i + 1].
struct Pattern {
    int n;
    std::vector<int> rowStart;
    std::vector<int> column;
};

// Appends each row and records where it ends. Rows {0, 1}, {}, {2} give row starts 0, 2, 2, 3, and
// no rows at all leave the single start 0.
Pattern fromRows(const std::vector<std::vector<int>>& rows)
{
    Pattern p{static_cast<int>(rows.size()), {0}, {}};
    for (const auto& r : rows) {
        p.column.insert(p.column.end(), r.begin(), r.end());
        p.rowStart.push_back(static_cast<int>(p.column.size()));
    }
    return p;
}

// The largest number of rows that a permutation can place on stored
// entries, by trying every permutation.
int bruteForceRank(const Pattern& p)
{
    // A dense table, so that each trial placement is a plain lookup.
    std::vector<std::vector<bool>> stored(p.n, std::vector<bool>(p.n, false));
    for (int i = 0; i < p.n; ++i)
        for (int k = p.rowStart[i]; k < p.rowStart[i + 1]; ++k) stored[i][p.column[k]] = true;
    std::vector<int> perm(p.n);
    std::iota(perm.begin(), perm.end(), 0);
    int best = 0;
    // Starting from the sorted order, next_permutation visits all n! orders and returns false on
    // wrapping round. The body runs once even for n = 0, giving rank 0.
    do {
        int count = 0;
        // Row i is placed on column perm[i] and counts as 1 if that entry is stored.
        for (int i = 0; i < p.n; ++i) count += stored[i][perm[i]];
        best = std::max(best, count);
    } while (std::next_permutation(perm.begin(), perm.end()));
    return best;
}

TEST(SparseStructure, StructuralRankOfHandMadePatterns)
{
    // In the augmenting cases a row that took column 0 has to move: with {0, 1}, {0} the first row
    // must give way to column 1. In the long chain the last row can only use column 0, which may
    // push all four rows before it along by one.
    const struct {
        const char* name;
        std::vector<std::vector<int>> rows;
        int rank;
    } cases[] = {
        {"diagonal", {{0}, {1}, {2}}, 3},
        {"anti-diagonal", {{2}, {1}, {0}}, 3},
        {"empty row", {{0, 1}, {}, {2}}, 2},
        {"empty column", {{0, 2}, {0}, {2}}, 2},
        {"two rows on one column", {{0}, {0}, {1, 2}}, 2},
        {"needs an augmenting path", {{0, 1}, {0}}, 2},
        {"long augmenting chain", {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {0}}, 5},
        {"no rows", {}, 0},
    };
    for (const auto& c : cases) {
        const Pattern p = fromRows(c.rows);
        std::vector<int> scratch;
        ASSERT_TRUE(isValidCsrPattern(p.n, p.rowStart.data(), p.column.data(), scratch)) << c.name;
        EXPECT_EQ(structuralRank(p.n, p.rowStart.data(), p.column.data(), scratch), c.rank)
            << c.name;
    }
}

TEST(SparseStructure, StructuralRankAgreesWithExhaustiveSearch)
{
    // A fixed seed, so a trial number in a failure message names the same pattern on every run.
    std::mt19937 gen(7);
    std::vector<int> scratch;
    for (int trial = 0; trial < 300; ++trial) {
        // Orders 1 to 7 keep the exhaustive search to at most 5040 permutations a trial.
        const int n = 1 + trial % 7;
        // Densities run from 0.1 to 0.35. The periods 7 and 6 share no factor, so 42 trials in a
        // row pair every order with every density.
        const double density = 0.1 + 0.05 * (trial % 6);
        std::bernoulli_distribution entry(density);
        std::vector<std::vector<int>> rows(n);
        for (auto& r : rows)
            for (int j = 0; j < n; ++j)
                if (entry(gen)) r.push_back(j);
        const Pattern p = fromRows(rows);
        EXPECT_EQ(structuralRank(p.n, p.rowStart.data(), p.column.data(), scratch),
                  bruteForceRank(p))
            << "trial " << trial;
    }
}

TEST(SparseStructure, InvalidPatterns)
{
    // Shared by all the checks, so the accepted pattern at the end also shows that earlier
    // refusals leave nothing behind that matters.
    std::vector<int> scratch;
    const struct {
        const char* name;
        int n;
        std::vector<int> rowStart;
        std::vector<int> column;
    } cases[] = {
        {"first row start not 0", 2, {1, 2, 3}, {0, 1, 1}},
        {"decreasing row starts", 2, {0, 2, 1}, {0, 1}},
        {"negative column", 2, {0, 1, 2}, {0, -1}},
        {"column beyond n", 2, {0, 1, 2}, {0, 2}},
        {"repeated column", 2, {0, 2, 3}, {1, 1, 0}},
        {"negative order", -1, {0}, {}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(isValidCsrPattern(c.n, c.rowStart.data(), c.column.data(), scratch)) << c.name;
    // Row 0 lists column 1 before column 0: columns must be distinct within a row but need not
    // ascend.
    const std::vector<int> rowStart{0, 2, 3}, column{1, 0, 0};
    EXPECT_TRUE(isValidCsrPattern(2, rowStart.data(), column.data(), scratch));
}

} // namespace
