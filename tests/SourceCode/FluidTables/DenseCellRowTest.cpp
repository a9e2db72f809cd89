// A dense cell row's flux quantities written into a target: every quantity
// at the entry the target names for it (the later groups in any order, a
// group from the first quantity on, groups that coincide), its derivatives
// by the cell's unknowns and 0 at the places beyond them, its constant
// code, and nothing written outside the quantities' entries.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FluidTables/DenseCellRow.h"
#include "Layout/GlobalCounts.h"

namespace {

TEST(DenseCellRowTest, WriteTargetPutsEveryQuantityWhereTheTargetNamesIt)
{
    setCellPropertyLayout(2, 2, 1);
    constexpr int V = 3;
    constexpr int quantities = 8;
    constexpr double kUntouched = -7.0;
    struct Case {
        int width, count;
        int starts[DenseCellTarget::kLaterGroups];  // -1: no group
    };
    const Case cases[] = {
        {3, 3, {-1, -1}}, {4, 3, {-1, -1}}, {3, 2, {3, 6}}, {3, 3, {6, 3}},
        {5, 1, {0, 5}},   {3, 3, {4, 4}},   {4, 2, {-1, 2}}, {3, 3, {2, 8}},
    };
    DenseCellRow<V> row;
    row.prepare();
    std::vector<int> columns(quantities);
    for (int q = 0; q < quantities; ++q) {
        columns[q] = 2 * q + 1;
        ovrix::ADdense<V>& x = row[columns[q]];
        // Quantities with derivatives, and constants 0, 1 and another value
        // (whose derivatives are negative zeros, as a product by a negative
        // factor leaves them: still no derivative).
        x.value = q == 1 ? 0.0 : q == 4 ? 1.0 : 1.5 + q;
        for (int u = 0; u < V; ++u) x.d[u] = q == 6 ? -0.0 : q == 1 || q == 4 ? 0.0 : 10.0 * q + u + 1;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width) + ", count " + std::to_string(c.count) + ", starts " +
                     std::to_string(c.starts[0]) + " " + std::to_string(c.starts[1]));
        const std::size_t stride = static_cast<std::size_t>(c.width) + 1;
        // Each storage a quantity's room plus a gap, so that a write to
        // the wrong storage or past a run shows.
        std::vector<double> main((quantities + 1) * stride, kUntouched);
        std::vector<std::vector<double>> later(DenseCellTarget::kLaterGroups,
                                               std::vector<double>((quantities + 1) * stride, kUntouched));
        std::vector<std::uint8_t> constant(quantities, 9);
        DenseCellTarget t;
        t.entries = main.data();
        for (int g = 0; g < DenseCellTarget::kLaterGroups; ++g) {
            if (c.starts[g] < 0) continue;
            t.group[g] = later[static_cast<std::size_t>(g)].data();
            t.groupStart[g] = c.starts[g];
        }
        t.constant = constant.data();
        t.columns = columns.data();
        t.quantities = quantities;
        t.width = c.width;
        DenseCellInput in;
        in.count = c.count;
        in.target = &t;
        row.writeTarget(in);

        std::vector<double> expectedMain(main.size(), kUntouched);
        std::vector<std::vector<double>> expectedLater(later.size(),
                                                       std::vector<double>(later[0].size(), kUntouched));
        for (int q = 0; q < quantities; ++q) {
            double* e = t.entryOf(q);
            std::vector<double>* storage = &expectedMain;
            double* base = main.data();
            for (int g = 0; g < DenseCellTarget::kLaterGroups; ++g)
                if (t.group[g] != nullptr && e >= t.group[g] && e < t.group[g] + later[0].size()) {
                    storage = &expectedLater[static_cast<std::size_t>(g)];
                    base = t.group[g];
                }
            const std::size_t at = static_cast<std::size_t>(e - base);
            const ovrix::ADdense<V>& x = row[columns[q]];
            (*storage)[at] = x.value;
            for (int u = 0; u < c.width; ++u) (*storage)[at + 1 + u] = u < c.count && u < V ? x.d[u] : 0.0;
            const bool none = q == 1 || q == 4 || q == 6;
            EXPECT_EQ(constant[q], packedConstantCode(none, x.value)) << "quantity " << q;
        }
        EXPECT_EQ(main, expectedMain);
        for (int g = 0; g < DenseCellTarget::kLaterGroups; ++g) EXPECT_EQ(later[g], expectedLater[g]) << "group " << g;
    }
}

}  // namespace
