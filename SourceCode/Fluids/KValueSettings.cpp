// The K-value settings from KVALMETH, with the refusals of KValueSettings.h.

#include "Fluids/KValueSettings.h"

#include <string>

#include "Common/FatalError.h"
#include "Input/FluidData.h"

namespace {

// Turns the raw KVALMETH numbers into a checked grid and decides whether the tables are computed
// or loaded. makeKValueSettings copies the input, reconciles method and node count, refuses bad
// axes and counts, and then derives steps, node vectors and the table source. The checks have to
// come first, because later steps divide by count - 1 and use the counts as unsigned sizes.
std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// One grid axis: at least one node, and a single node only on a range of
// one value (a bracket on a wider range would leave the grid).
void checkAxis(const char* name, int count, int lowest, int highest)
{
    if (count < 1)
        fatalError(kExitInputError, "KVALMETH keyword: the ", name, " grid has ", count,
                   " nodes; it needs at least 1. Exit...\n");
    // Two or more nodes on equal bounds still pass; their step is 0 and bracketOnGrid answers (0,
    // 0) for such an axis.
    if (count == 1 && lowest != highest)
        fatalError(kExitInputError, "KVALMETH keyword: one ", name, " node cannot cover the range ", lowest, " to ",
                   highest, "; give at least 2 nodes or equal bounds. Exit...\n");
    if (highest < lowest)
        fatalError(kExitInputError, "KVALMETH keyword: the highest ", name, " ", highest, " is below the lowest ",
                   lowest, ". Exit...\n");
}

std::vector<double> axisNodes(int lowest, int count, double step)
{
    std::vector<double> nodes(sz(count));
    // Multiplying by i, rather than adding the step repeatedly, keeps rounding from building up
    // along the axis.
    for (int i = 0; i < count; ++i) nodes[sz(i)] = lowest + i * step;
    return nodes;
}

} // namespace

std::size_t completeTableDataCount(const KValueSettings& s, int nc)
{
    const std::size_t nz = sz(s.nodeCount);
    const std::size_t points = sz(s.pressureNodeCount) * sz(s.temperatureNodeCount);
    const std::size_t tieLine = 2 * sz(nc);
    const std::size_t nt = sz(s.temperatureNodeCount);
    // The terms follow the block order read by loadTables. For nz = 2, nc = 3, NP = 4 and NT = 5
    // they are 6 + 240 + 60 + 10 = 316.
    return nz * sz(nc) + nz * points * tieLine + nz * nt * tieLine + nz * nt;
}

KValueSettings makeKValueSettings(const FluidData& input, int nc)
{
    KValueSettings s;
    s.method = input.kvalueMethod;
    s.nodeCount = input.kvalueNodeCount;
    // After these two lines one node and method 3 go together: method 2 with 1 node becomes method
    // 3, and method 3 given with 5 nodes keeps one.
    if (s.nodeCount == 1) s.method = kSingleNode;
    if (s.method == kSingleNode) s.nodeCount = 1;
    s.pressureMin = input.kvaluePressureMin;
    s.pressureMax = input.kvaluePressureMax;
    s.pressureNodeCount = input.kvaluePressureNodes;
    s.temperatureMin = input.kvalueTemperatureMin;
    s.temperatureMax = input.kvalueTemperatureMax;
    s.temperatureNodeCount = input.kvalueTemperatureNodes;
    s.keyComponent = input.kvalueKeyComponent;
    s.tieLineEndFallback = input.kvalueEndFallback;

    checkAxis("pressure", s.pressureNodeCount, s.pressureMin, s.pressureMax);
    checkAxis("temperature", s.temperatureNodeCount, s.temperatureMin, s.temperatureMax);
    if (s.nodeCount < 1)
        fatalError(kExitInputError, "KVALMETH keyword: the composition-node count is ", s.nodeCount,
                   "; it must be at least 1. Exit...\n");
    if (s.method == kDilutionLine && s.nodeCount < 2)
        fatalError(kExitInputError, "KVALMETH keyword: method 2 needs at least 2 composition nodes. Exit...\n");
    if (s.keyComponent >= nc)
        fatalError(kExitInputError, "KVALMETH keyword: the key component ", s.keyComponent, " is not one of the ", nc,
                   " hydrocarbon components (0-based). Exit...\n");

    // The cast comes before the division, since integers would truncate: 100 to 300 on 4 nodes
    // needs 66.67, not 66.
    s.pressureStep = s.pressureNodeCount >= 2
                         ? static_cast<double>(s.pressureMax - s.pressureMin) / (s.pressureNodeCount - 1)
                         : 0.0;
    // A step of 1 for a single temperature keeps a weight of the form (T - T[t_lo]) /
    // temperatureStep finite.
    s.temperatureStep = s.temperatureNodeCount >= 2
                            ? static_cast<double>(s.temperatureMax - s.temperatureMin) / (s.temperatureNodeCount - 1)
                            : 1.0;
    s.pressureNodes = axisNodes(s.pressureMin, s.pressureNodeCount, s.pressureStep);
    s.temperatureNodes = axisNodes(s.temperatureMin, s.temperatureNodeCount, s.temperatureStep);

    // The three accepted forms of the table data.
    const std::size_t given = input.kvalueData.size();
    // Uses the node count after it was reconciled with the method, so method 3 with 3 components
    // expects 3 values here whatever count the deck gave.
    const std::size_t nodeValues = sz(s.nodeCount) * sz(nc);
    const bool derivesNodes = s.method == kDilutionLine || s.method == kSingleNode;
    // No data at all is accepted only from methods that can derive their nodes; other methods fall
    // through to the refusal.
    if (given == nodeValues || (given == 0 && derivesNodes)) {
        s.source = KValueTableSource::Compute;
    } else if (given == completeTableDataCount(s, nc)) {
        s.source = KValueTableSource::Load;
    } else {
        fatalError(kExitInputError, "KVALMETH keyword: ", given, " table values given; method ", s.method, " with ",
                   s.nodeCount, " composition nodes of ", nc, " components takes ", nodeValues,
                   " node fractions", derivesNodes ? ", none" : "", " or the ", completeTableDataCount(s, nc),
                   " values of complete tables. Exit...\n");
    }
    return s;
}
