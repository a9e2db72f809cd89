// The objective history file "<output prefix>.opt.obj" (OPTFOUT
// OBJ_DETAILS): every objective of every evaluation with, in production
// optimisation, the field volumes of each phase over the objective's own
// steps, time weights and discounts.

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/WrittenFile.h"
#include "Layout/PhaseIndices.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"

namespace {

constexpr int kFieldWidth = 25;

} // namespace

void Objectives::writeObjectiveHistory(std::vector<double>& values)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const bool production = s.optimizationType == OptimizationSettings::kProductionOptimization;
    std::vector<std::string> header{"OBJ"};
    std::vector<std::vector<double>> rows{values};

    if (production) {
        const std::vector<std::vector<double>> saved = wellPhaseWeights;
        const int nW = static_cast<int>(problem->wellTypes.size());
        // Unit price +-1 on one phase for the wells of one type, 0 elsewhere,
        // in every objective's table; evaluated into a new row.  A phase the
        // model does not have gives a row of zeros.
        const auto volumeRow = [&](const char* name, int phase, int wellType, double price) {
            header.emplace_back(name);
            std::vector<double> row(objectives.size(), 0.0);
            if (phase >= 0) {
                for (std::vector<double>& table : wellPhaseWeights) {
                    std::fill(table.begin(), table.end(), 0.0);
                    for (int w = 0; w < nW; ++w)
                        if (problem->wellTypes[static_cast<std::size_t>(w)] == wellType)
                            table.at(static_cast<std::size_t>(phase * nW + w)) = price;
                }
                evaluate(objectives, row);
            }
            rows.push_back(row);
        };
        volumeRow("OPT", oilPhaseIndex, -1, 1.0);
        if (waterPhaseIndex >= 0) {
            volumeRow("WIT", waterPhaseIndex, 1, -1.0);
            volumeRow("WPT", waterPhaseIndex, -1, 1.0);
        }
        if (gasPhaseIndex >= 0) {
            volumeRow("GIT", gasPhaseIndex, 1, -1.0);
            volumeRow("GPT", gasPhaseIndex, -1, 1.0);
        }
        wellPhaseWeights = saved;
        evaluate(objectives, values);
    }

    const std::string file = s.outputPrefix + ".opt.obj";
    std::ofstream out(file, std::ios_base::app);
    if (!out) fatalError(kExitInputError, "Objectives::writeObjectiveHistory: could not open file ", file, " for saving\n");
    out << std::scientific << std::setprecision(16) << std::left;
    if (s.simulationCount <= 1) {
        for (const std::string& h : header) out << std::setw(kFieldWidth) << h;
        out << "\n";
    }
    for (std::size_t i = 0; i < rows.front().size(); ++i) {
        for (const std::vector<double>& row : rows) out << std::setw(kFieldWidth) << row.at(i);
        out << "\n";
    }
    closeWrittenFile(out, file);
}
