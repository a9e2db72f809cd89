/*
 * Keeps the registered resets sorted by layer, so that running them is one plain walk.
 */
#include "ProcessState.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace trux_test {

namespace {

std::vector<std::pair<StateLayer, StateReset>>& resets()
{
    // Built on first use, as other files register during static initialisation, in no fixed order.
    static std::vector<std::pair<StateLayer, StateReset>> all;
    return all;
}

}  // namespace

bool registerStateReset(StateReset reset, StateLayer layer)
{
    auto& all = resets();
    all.emplace_back(layer, reset);
    // Stable, so resets of equal layer keep their registration order.
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return true;
}

void resetProcessState()
{
    for (const auto& [layer, reset] : resets()) reset();
}

}  // namespace trux_test
