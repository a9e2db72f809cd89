// The field of a history match, as the NLP problem object writes it after
// its evaluations (OPTFOUT FIELD): the permeability of every cell of the
// full grid under PERM controls, the transmissibility of every connection
// under TRAN controls.

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <string>

#include "Common/FatalError.h"
#include "Common/WrittenFile.h"
#include "Input/SimulatorData.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"

namespace {

// Being noreturn, it lets the default branch of fieldFileSuffix end without a return value.
[[noreturn]] void unknownKind() { fatalError("Error: unknown type of History Matching!\n", kExitInternalError); }

} // namespace

const char* OptimizationProblem::fieldFileSuffix()
{
    switch (OptimizationSettings::instance().propertyControlKind) {
    case kControlPERM: return ".perm.dat";
    case kControlTRAN: return ".tran.dat";
    default: unknownKind();
    }
}

// Takes a snapshot of the field into currentField, which writeFieldFile later prints; the file
// therefore shows the state at the last refresh, not at the time of writing.
void OptimizationProblem::refreshCurrentField()
{
    const SimulatorData& d = SimulatorData::instance();
    switch (OptimizationSettings::instance().propertyControlKind) {
    case kControlPERM: {
        // Region 0 holds the multipliers the controls were applied with and
        // the permeabilities they multiply, over the full grid.
        const RegionArrays& a = d.regionList.front()->arrays;
        const GridData& g = d.regionList.front()->grid;
        // Negative dimensions count as 0, and the product is formed in size_t so that a large grid
        // does not overflow an int.
        const std::size_t cells =
            static_cast<std::size_t>(std::max(g.nx, 0)) * static_cast<std::size_t>(std::max(g.ny, 0)) *
            static_cast<std::size_t>(std::max(g.nz, 0));
        currentField.assign(cells, 0.0);
        for (std::size_t c = 0; c < cells; ++c) {
            // A cell beyond the end of MULTPERM is taken as unmultiplied (1.0), while one beyond
            // PERMX gets permeability 0. Only the plain value of the multiplier is used, not its
            // derivatives.
            const double multiplier = c < a.MULTPERM.size() ? a.MULTPERM[c].value : 1.0;
            currentField[c] = multiplier * (c < a.PERMX.size() ? a.PERMX[c] : 0.0);
        }
        break;
    }
    case kControlTRAN:
        // One entry per connection in list order; writeFieldFile pairs value i with connection i
        // again, so the list must not be reordered in between.
        currentField.resize(d.grid.connections.size());
        for (std::size_t i = 0; i < d.grid.connections.size(); ++i) {
            const Connection& c = d.grid.connections[i];
            // A connection with fewer than two cells has its entry set to 0, which keeps the later
            // indices aligned.
            currentField[i] = c.size >= 2 ? c.transCoefficients[1].value * c.multiplier.value : 0.0;
        }
        break;
    default: unknownKind();
    }
}

void OptimizationProblem::writeFieldFile(const std::string& outputName, int gradient, int simulation) const
{
    const SimulatorData& d = SimulatorData::instance();
    // Also guards the branches below: fieldFileSuffix ends the run for any kind but PERM and TRAN,
    // so the else branch can only mean TRAN.
    const std::string file = outputName + fieldFileSuffix();
    // Each call replaces the earlier contents of the file of that name.
    std::ofstream out(file, std::ios_base::trunc);
    if (!out) fatalError(kExitInputError, "NLPsolver::saveControlsToFile_: could not open file ", file, " for saving\n");
    // The two integers form the header line; the scientific format applies to the field values
    // after it.
    out << gradient << " " << simulation << "\n" << std::scientific;
    if (OptimizationSettings::instance().propertyControlKind == kControlPERM) {
        const GridData& g = d.regionList.front()->grid;
        const std::size_t nx = static_cast<std::size_t>(std::max(g.nx, 0));
        const std::size_t ny = static_cast<std::size_t>(std::max(g.ny, 0));
        for (std::size_t k = 0; k < static_cast<std::size_t>(std::max(g.nz, 0)); ++k) {
            for (std::size_t j = 0; j < ny; ++j) {
                for (std::size_t i = 0; i < nx; ++i) {
                    // i runs fastest, then j, then k: with nx = 3 and ny = 2, cell (1, 1, 1) is 1
                    // + 3 + 6 = 10. Each row gets a line and each layer ends with a blank one.
                    const std::size_t c = i + j * nx + k * nx * ny;
                    out << (c < currentField.size() ? currentField[c] : 0.0) << " ";
                }
                out << "\n";
            }
            out << "\n";
        }
    } else {
        // The connection's cells by their full-grid numbers, the smaller first.
        const auto fullGrid = [&](int cell) {
            // A cell outside the index map keeps its own number.
            return cell >= 0 && static_cast<std::size_t>(cell) < d.originalCellIndex.size()
                       ? d.originalCellIndex[static_cast<std::size_t>(cell)]
                       : cell;
        };
        // Bounded by both lengths, in case the connection list and the snapshot differ in size.
        for (std::size_t i = 0; i < currentField.size() && i < d.grid.connections.size(); ++i) {
            const Connection& c = d.grid.connections[i];
            // A missing end is written as -1, which the ordering below puts first.
            const int a = c.size >= 1 ? fullGrid(c.cells[0]) : -1;
            const int b = c.size >= 2 ? fullGrid(c.cells[1]) : -1;
            // Cells 12 and 5 are printed as 5 and 12, whichever way round the connection stores
            // them.
            out << std::min(a, b) << "   " << std::max(a, b) << "   " << currentField[i] << "\n";
        }
    }
    closeWrittenFile(out, file);
}
