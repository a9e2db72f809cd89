#pragma once
// Helpers of the tabulation tests: node values built from a rule, standard
// output inside death tests, the Kuhn triangulation of the unit hypercube and
// gamma points as AD variables.

#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "CSAT/TieSimplexTableSet.h"
#include "KuhnTriangulation.h"
#include "OutputCapture.h"
#include "ovrix/AD.h"

namespace trux_test {

// 3nc values, value i = base + i.
inline std::vector<double> nodeValues(int nc, double base)
{
    std::vector<double> v(3 * static_cast<std::size_t>(nc));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = base + static_cast<double>(i);
    return v;
}

// Side-s nodes of the row's tie-triangle nearest to T at the given L values,
// node values base(L) = 100 L + i.
inline void addSideNodes(TieSimplexTableSet& set, int row, double T, int side, const std::vector<double>& Ls)
{
    for (double L : Ls) set.addNode(-1, T, side, L, nodeValues(set.componentCount(), 100.0 * L).data(), row);
}

// Inside a death test: the body with standard output sent where the death
// test reads.
template <class F>
void quietly(F body)
{
    stdoutToStderr();
    body();
}

// Gamma variables of the values x, variable k the independent unknown
// `firstUnknown` + k.
inline std::vector<ovrix::ADscalar> gammaVariables(std::span<const double> x, std::uint64_t firstUnknown = 0)
{
    std::vector<ovrix::ADscalar> g(x.begin(), x.end());
    for (std::size_t k = 0; k < g.size(); ++k) g[k].makeIndependent(firstUnknown + k);
    return g;
}

// The text tables of TieSimplexTableSet::writeSideTieLines and
// writeCriticalLocus read back: the header line, then one record a line
// (the side's name GO, GW, OW as 0, 1, 2).
struct TextTable {
    std::string header;
    std::vector<std::vector<double>> records;
};

inline TextTable readTextTable(const std::string& text)
{
    TextTable table;
    std::istringstream in(text);
    std::getline(in, table.header);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<double> record;
        for (std::string f; fields >> f;) {
            if (f == "GO" || f == "GW" || f == "OW") record.push_back(f == "GO" ? 0.0 : (f == "GW" ? 1.0 : 2.0));
            else record.push_back(std::stod(f));
        }
        table.records.push_back(record);
    }
    return table;
}

}  // namespace trux_test
