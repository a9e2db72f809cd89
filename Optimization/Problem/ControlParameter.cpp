/*
 * Gives well control kinds their key word, and lets a control record merge, empty and search its
 * list of control steps. The step lists, values and both bound lists run in parallel, so
 * reduceControlSteps builds all four anew from the old ones before it replaces any. controlStepOf
 * then searches the merged step lists.
 */
#include "Optimization/Problem/ControlParameter.h"

#include <algorithm>
#include <cstddef>

const char* controlKindWord(int kind)
{
    switch (kind) {
    case kControlWBHP: return "WBHP";
    case kControlCWIN: return "CWIN";
    case kControlWOPR: return "WOPR";
    case kControlWWPR: return "WWPR";
    case kControlWGPR: return "WGPR";
    case kControlWGIR: return "WGIR";
    case kControlWWIR: return "WWIR";
    default: return "";
    }
}

namespace {

// Mean of list[h .. h + size - 1], positions clamped to the last entry.
double clampedMean(const std::vector<double>& list, std::size_t h, std::size_t size)
{
    // An empty list has no last entry to clamp to: size() - 1 would wrap around to a huge index.
    if (list.empty() || size == 0) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < size; ++i) sum += list[std::min(h + i, list.size() - 1)];
    return sum / static_cast<double>(size);
}

} // namespace

int ControlParameter::reduceControlSteps(int n)
{
    const int s = static_cast<int>(values.size());
    if (n < 1 || s == 0) return s;
    // Ten entries and n = 3 give q = 3 and remainder 1, so the groups start at 0, 3 and 6 and hold
    // 3, 3 and 4 entries.
    const int q = std::max(s / n, 1);
    const int groups = std::min(n, s);
    // Negative when n exceeds s: 2 entries and n = 5 give -3, and the last group then keeps its
    // size q.
    const int remainder = s - n * q;

    std::vector<std::vector<int>> steps(static_cast<std::size_t>(groups));
    std::vector<double> newValues(static_cast<std::size_t>(groups));
    std::vector<double> newUpper(static_cast<std::size_t>(groups));
    std::vector<double> newLower(static_cast<std::size_t>(groups));
    for (int j = 0; j < groups; ++j) {
        const auto h = static_cast<std::size_t>(j * q);
        const auto size = static_cast<std::size_t>(j == groups - 1 && remainder > 0 ? q + remainder : q);
        auto& covered = steps[static_cast<std::size_t>(j)];
        for (std::size_t e = h; e < h + size; ++e)
            if (e < scheduleStepsOfStep.size() && !scheduleStepsOfStep[e].empty())
                covered.push_back(scheduleStepsOfStep[e].front());
        newValues[static_cast<std::size_t>(j)] = clampedMean(values, h, size);
        newUpper[static_cast<std::size_t>(j)] = clampedMean(upperBounds, h, size);
        newLower[static_cast<std::size_t>(j)] = clampedMean(lowerBounds, h, size);
    }
    scheduleStepsOfStep = std::move(steps);
    values = std::move(newValues);
    upperBounds = std::move(newUpper);
    lowerBounds = std::move(newLower);
    return groups;
}

void ControlParameter::clearVariables()
{
    scheduleStepsOfStep.clear();
    values.clear();
    upperBounds.clear();
    lowerBounds.clear();
    stepFlagsOr.clear();
    stepFlagsAnd.clear();
}

// With steps 0 to 9 merged into groups of 3, 3 and 4, step 7 is found in the last list and gives
// 2.
int ControlParameter::controlStepOf(int step) const
{
    for (std::size_t k = 0; k < scheduleStepsOfStep.size(); ++k) {
        const std::vector<int>& covered = scheduleStepsOfStep[k];
        if (std::find(covered.begin(), covered.end(), step) != covered.end()) return static_cast<int>(k);
    }
    return -1;
}
