// The multiscale reduction of the control space: the gradient of the
// objective at the current controls pools control values of the same sign
// and similar size into one optimiser variable each (stage 4 of the mapping
// chain maps between them), and drops the values whose component is 0.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <utility>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/WrittenFile.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"

namespace {

// Moves the members of the last group into the group before it.
void mergeLastGroup(std::vector<int>& variableOfControl, std::vector<std::vector<int>>& groups)
{
    const std::size_t t = groups.size() - 1;
    for (int member : groups[t]) {
        variableOfControl[static_cast<std::size_t>(member)] = static_cast<int>(t) - 1;
        groups[t - 1].push_back(member);
    }
    groups.pop_back();
}

// Group `t` receives control value `index`.
void join(int index, int t, std::vector<int>& variableOfControl, std::vector<std::vector<int>>& groups)
{
    variableOfControl[static_cast<std::size_t>(index)] = t;
    groups[static_cast<std::size_t>(t)].push_back(index);
}

// Cuts the components of `run` (magnitude, control value), in order, into
// groups first, first + 1, ... of summed magnitude about `target`: a
// component opens a new group when it would take a non-empty group past the
// target.  A last group below half the target joins the group before it
// when that is one of these groups.  Returns the number of groups then.
int cutIntoRuns(const std::vector<std::pair<double, int>>& run, double target, int first,
                std::vector<int>& variableOfControl, std::vector<std::vector<int>>& groups)
{
    groups.emplace_back();
    int t = first;
    double s = 0.0;
    for (const auto& [magnitude, index] : run) {
        if (s + magnitude > target && s != 0.0) {
            groups.emplace_back();
            ++t;
            s = magnitude;
        } else {
            s += magnitude;
        }
        join(index, t, variableOfControl, groups);
    }
    if (s < 0.5 * target && t != first) {
        mergeLastGroup(variableOfControl, groups);
        return t;
    }
    return t + 1;
}

}  // namespace

int gradientMagnitudeClass(double v, double largest, double smallest, int kp, int kn)
{
    // The ratio first: the extreme component's ratio is exactly 1, its
    // class exactly kp (kn).
    if (v > 0.0) return static_cast<int>(std::ceil(kp * (std::log1p(std::fabs(v)) / std::log1p(std::fabs(largest)))));
    return -static_cast<int>(std::ceil(kn * (std::log1p(std::fabs(v)) / std::log1p(std::fabs(smallest)))));
}

void ControlSpaceReduction::multiscaleReduceByGradient(int n, const std::vector<double>& g)
{
    int d = mpeMaxSize;
    if (d == -1) d = n;
    else if (d < 1)
        fatalError(kExitInternalError, "Error: dimension ", mpeMaxSize,
                   " chosen for the new control space is not valid!\n");
    const auto count = static_cast<std::size_t>(std::max(n, 0));

    std::vector<std::pair<double, int>> pairs(count);
    double positiveSum = 0.0, negativeSum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        pairs[i] = {g[i], static_cast<int>(i)};
        if (g[i] >= 0.0) positiveSum += g[i];
        else negativeSum += g[i];
    }
    std::sort(pairs.begin(), pairs.end());

    variableGroups.clear();
    variableOfControl.assign(count, -1);
    if (d == 1) {
        variableGroups.emplace_back();
        for (std::size_t i = 0; i < count; ++i)
            if (g[i] != 0.0) join(static_cast<int>(i), 0, variableOfControl, variableGroups);
        reportMultiscaleGroups(g);
        return;
    }

    // The groups are shared between the signs by their summed magnitudes;
    // a gradient that is 0 throughout has nothing to share (no group).
    const double A = std::fabs(negativeSum);
    int kNeg = positiveSum + A > 0.0 ? static_cast<int>(std::floor(d * A / (positiveSum + A))) : 0;
    int kPos = d - kNeg;
    if (kNeg == 0 && negativeSum != 0.0) {
        kNeg = 1;
        --kPos;
    }
    if (kPos == 0 && positiveSum != 0.0) {
        kPos = 1;
        --kNeg;
    }
    double tNeg = kNeg != 0 ? A / kNeg : 0.0;
    double tPos = kPos != 0 ? positiveSum / kPos : 0.0;
    if (mpeScheme == "UNIF") {
        if (!pairs.empty()) {
            const double m = std::max(std::fabs(pairs.front().first), std::fabs(pairs.back().first));
            if (m > std::max(tNeg, tPos)) tNeg = tPos = m;
        }
    } else if (mpeScheme != "NONUNIF") {
        fatalError(kExitInputError, "Error: unknown method ", mpeScheme, " for multiscale control space reduction!\n\n");
    }

    // Negative runs from the most negative component on, then positive runs
    // from the largest component down.  A sign without components forms no
    // group, even when UNIF has given it a target.
    std::vector<std::pair<double, int>> run;
    int P = 0;
    if (tNeg != 0.0 && negativeSum != 0.0) {
        for (std::size_t k = 0; k < count && pairs[k].first < 0.0; ++k)
            run.emplace_back(-pairs[k].first, pairs[k].second);
        P = cutIntoRuns(run, tNeg, 0, variableOfControl, variableGroups);
    }
    if (tPos != 0.0 && positiveSum != 0.0) {
        run.clear();
        for (std::size_t k = count; k-- > 0 && pairs[k].first > 0.0;) run.push_back(pairs[k]);
        cutIntoRuns(run, tPos, P, variableOfControl, variableGroups);
    }
    reportMultiscaleGroups(g);
}

void groupBySpatialGradient(const std::vector<double>& g, const std::vector<std::vector<int>>& connectedCells,
                            const std::vector<int>& controlOfCell, std::vector<int>& variableOfControl,
                            std::vector<std::vector<int>>& groups)
{
    const std::size_t n = g.size();
    variableOfControl.assign(n, -1);
    groups.clear();
    std::vector<int> classes;
    if (n == 0) return;
    const double largest = *std::max_element(g.begin(), g.end());
    const double smallest = *std::min_element(g.begin(), g.end());
    std::vector<int> adjacent;
    for (std::size_t j = 0; j < n; ++j) {
        if (g[j] == 0.0) continue;
        const int lambda = gradientMagnitudeClass(g[j], largest, smallest, 3, 3);
        bool joined = false;
        adjacent.clear();
        const std::vector<int>& cells = connectedCells[j];
        for (std::size_t k = 1; k < cells.size(); ++k) {
            const int e = cells[k];
            if (e < 0 || static_cast<std::size_t>(e) >= controlOfCell.size()) continue;
            const int other = controlOfCell[static_cast<std::size_t>(e)];
            if (other < 0 || static_cast<std::size_t>(other) >= n) continue;
            const int u = variableOfControl[static_cast<std::size_t>(other)];
            if (u == -1 || classes[static_cast<std::size_t>(u)] != lambda ||
                groups[static_cast<std::size_t>(u)].size() >= n)
                continue;
            if (!joined) {
                join(static_cast<int>(j), u, variableOfControl, groups);
                adjacent.push_back(u);
                joined = true;
            } else if (u != variableOfControl[j]) {
                adjacent.push_back(u);
            }
        }
        if (adjacent.size() >= 2) {
            const int lo = std::min(adjacent[0], adjacent[1]);
            const int hi = std::max(adjacent[0], adjacent[1]);
            for (int& v : variableOfControl) {
                if (v == hi) v = lo;
                else if (v > hi) --v;
            }
            std::vector<int>& target = groups[static_cast<std::size_t>(lo)];
            const std::vector<int>& moved = groups[static_cast<std::size_t>(hi)];
            target.insert(target.end(), moved.begin(), moved.end());
            groups.erase(groups.begin() + hi);
            classes.erase(classes.begin() + hi);
        }
        if (!joined) {
            variableOfControl[j] = static_cast<int>(groups.size());
            groups.push_back({static_cast<int>(j)});
            classes.push_back(lambda);
        }
    }
}

void ControlSpaceReduction::multiscaleReduceByGradientSpatial(const std::vector<double>& g)
{
    if (problem == nullptr) failedCheck("ControlSpaceReduction: the spatial grouping needs the problem");
    // Per control value its record's cells; per cell its control value (the
    // problem's table names the record, whose first value it is).
    std::vector<std::vector<int>> connectedCells;
    std::vector<int> firstValueOfRecord;
    for (const ControlParameter& record : problem->controls) {
        firstValueOfRecord.push_back(static_cast<int>(connectedCells.size()));
        for (std::size_t v = 0; v < record.values.size(); ++v) connectedCells.push_back(record.cells);
    }
    connectedCells.resize(g.size());
    std::vector<int> controlOfCell(problem->cellPermControl.size(), -1);
    for (std::size_t c = 0; c < controlOfCell.size(); ++c) {
        const int r = problem->cellPermControl[c];
        if (r >= 0 && static_cast<std::size_t>(r) < firstValueOfRecord.size())
            controlOfCell[c] = firstValueOfRecord[static_cast<std::size_t>(r)];
    }
    groupBySpatialGradient(g, connectedCells, controlOfCell, variableOfControl, variableGroups);
    reportMultiscaleGroups(g);
}

void ControlSpaceReduction::reportMultiscaleGroups(const std::vector<double>& g) const
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    std::size_t members = 0;
    for (const std::vector<int>& group : variableGroups) members += group.size();
    const std::size_t n = variableOfControl.size();
    LogChannel& log = Logger::instance().channel(kErrorLevel);
    log << "\nAfter multiscale filtering control space has been reduced from " << n << " to "
        << variableGroups.size() << " dimensions.\n";
    if (n != members) log << "(" << n - members << " zero component(s) removed)\n";
    log << std::endl;

    if (s.outputMpeGradient) {
        std::vector<double> sums(variableGroups.size(), 0.0);
        for (std::size_t j = 0; j < variableGroups.size(); ++j)
            for (int i : variableGroups[j]) sums[j] += g[static_cast<std::size_t>(i)];
        writeGradientFile(sums, "mpe");
    }
    if (s.outputMpeHistory) {
        const std::string file = s.outputPrefix + ".opt.mpe_map.dat";
        std::ofstream out(file, std::ios_base::trunc);
        if (!out) fatalError("\nError: file " + file + " could not be created!\n\n", kExitInputError);
        for (int v : variableOfControl) out << v << "\n";
        closeWrittenFile(out, file);
    }
}

void applyMultiscaleReduction(std::vector<double>& g)
{
    ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    if (!g.empty()) {
        const double gmax = *std::max_element(g.begin(), g.end());
        const double gmin = *std::min_element(g.begin(), g.end());
        for (double& v : g) {
            if (v > 0.0 && csr.mpeParameter1 * gmax > v) v = 0.0;
            if (v < 0.0 && csr.mpeParameter2 * gmin > std::fabs(v)) v = 0.0;
        }
    }
    if (csr.mpeCriterion == "GRAD")
        csr.multiscaleReduceByGradient(static_cast<int>(g.size()), g);
    else if (csr.mpeCriterion == "GRAD_SPATIAL")
        csr.multiscaleReduceByGradientSpatial(g);
    else
        fatalError(kExitInputError, "Error: unknown method ", csr.mpeCriterion,
                   " for multiscale control space reduction!\n\n");
    csr.saveFields("mpe");
}
