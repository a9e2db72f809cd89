#pragma once
// The independent flash reference (tests/data/flash_reference): library
// mixtures with a state, and the cases of its files read line by line.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fluid_test {

// Library components, overall mole fractions, pressure (bar), temperature (K).
struct Mixture {
    std::vector<std::string> names;
    std::vector<double> z;
    double p, t;
};

// One case of the independent reference (tests/data/flash_reference): a
// mixture, the state, and the phase fractions and compositions of a flash
// written from the textbook Peng-Robinson equations in plain Python.
struct ReferenceSplit {
    Mixture mixture;
    std::vector<double> values;  // by the file's line format
};

// `fractions` fractions and np compositions per line.
inline std::vector<ReferenceSplit> referenceSplits(const std::string& file, int fractions, int np)
{
    std::ifstream in(std::string(TRUX_SOURCE_DIR) + "/tests/data/flash_reference/" + file);
    std::vector<ReferenceSplit> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        int nc = 0;
        s >> nc;
        ReferenceSplit c{{std::vector<std::string>(static_cast<size_t>(nc)), std::vector<double>(static_cast<size_t>(nc)), 0.0, 0.0},
                         std::vector<double>(static_cast<size_t>(fractions + np * nc))};
        for (std::string& n : c.mixture.names) s >> n;
        s >> c.mixture.p >> c.mixture.t;
        for (double& v : c.mixture.z) s >> v;
        for (double& v : c.values) s >> v;
        if (s) cases.push_back(c);
    }
    return cases;
}

} // namespace fluid_test
