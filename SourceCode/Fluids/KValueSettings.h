#pragma once
// Settings of the K-value fluid (KVALMETH) and the pressure-temperature grid
// of its tables.
//
// KVALMETH gives ten numbers (method index, composition-node count, lowest
// and highest pressure, pressure-node count, lowest and highest
// temperature, temperature-node count, key component, tie-line-end
// fallback switch), stored as integers by the deck reader, and a list of
// table data.  A node count of 1 forces the single-node method 3; method 3
// always has one node.
//
// The table data takes one of three forms (nz nodes, nc hydrocarbon
// components, NP x NT grid):
//   nz*nc values             the composition nodes; the tables are computed;
//   nothing                  methods 2 and 3 derive the nodes and compute;
//   the complete tables      nz*nc + nz*NP*NT*2nc + nz*NT*2nc + nz*NT values
//                            (KValueTables.h), loaded without a flash.
// Any other count, method 1 without nodes, a grid axis of fewer than one
// node, a single node over a range of several values (its bracket would
// leave the grid) and a key component outside the hydrocarbon components
// are refused when the settings are made (exit code 1, naming KVALMETH).
//
// Units: bar and K, as the deck gives them (integers).

#include <cstddef>
#include <vector>

struct FluidData;

// K-value methods (the first KVALMETH number).
enum KValueMethod : int {
    kBaseDetectionOnly = 0,  // every cell by the compositional stability test
    kNearestTieLines = 1,    // blend of the two tie lines passing nearest
    kDilutionLine = 2,       // interpolation in the key component's fraction
    kSingleNode = 3,         // the tie line of one node
};

// Where the tables come from.
enum class KValueTableSource : int {
    Compute = 0,
    Load = 1,
};

struct KValueSettings {
    // The method index as given (methods outside 0..3 leave every cell to
    // the base detection).
    int method = kBaseDetectionOnly;
    int nodeCount = 1;  // nz
    int pressureMin = 0;
    int pressureMax = 0;
    int pressureNodeCount = 1;  // NP
    int temperatureMin = 0;
    int temperatureMax = 0;
    int temperatureNodeCount = 1;  // NT
    int keyComponent = 0;
    // 1: a cell within 0.05 of an end of its tie line goes to the base
    // detection for good.
    int tieLineEndFallback = 0;
    // (max - min)/(count - 1); 0 (pressure) and 1 (temperature) for one node.
    double pressureStep = 0.0;
    double temperatureStep = 1.0;
    std::vector<double> pressureNodes;     // pressureMin + i*pressureStep
    std::vector<double> temperatureNodes;  // temperatureMin + j*temperatureStep
    KValueTableSource source = KValueTableSource::Compute;

    bool usesTables() const { return method >= kNearestTieLines && method <= kSingleNode; }
    bool operator==(const KValueSettings&) const = default;
};

// The number of values of the complete tables of `settings` for nc
// components.
std::size_t completeTableDataCount(const KValueSettings& settings, int nc);

// The settings of the current input's KVALMETH for nc hydrocarbon
// components; refuses what the header lists.
KValueSettings makeKValueSettings(const FluidData& input, int nc);
