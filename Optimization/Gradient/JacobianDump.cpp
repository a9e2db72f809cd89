// Dumps of a replayed step for inspecting the adjoint systems: the
// Jacobian in compressed rows, the residual's derivatives by the controls
// and the accumulation terms' derivatives by the cells' own unknowns.
//
// The binary files hold 32-bit signed integers and 64-bit IEEE doubles in
// the machine's byte order (little-endian on x86-64), with no header beyond
// the counts and no padding:
//
//   "A_step_<n>.dat"  int32 N; int32 columns[N]; int32 rows[N];
//                     float64 values[N]
//   "J_step_<n>.dat"  int32 nnz; int32 nRows; int32 columns[nnz];
//                     int32 rowEnds[nRows]; float64 values[nnz]
//
// rowEnds[r] counts the entries up to and including row r (no leading 0).

#include "Optimization/Gradient/JacobianDump.h"

#include <fstream>
#include <iostream>
#include <string>

#include "Common/Logger.h"
#include "Layout/GlobalCounts.h"
#include "Optimization/Problem/DerivativeModel.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Simulation/StepReplayModel.h"

using ovrix::ADscalar;

namespace {

static_assert(sizeof(int) == 4 && sizeof(double) == 8, "the dumps write 32-bit integers and 64-bit doubles");

template <class T>
void writeRaw(std::ofstream& out, const T* data, std::size_t count)
{
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(count * sizeof(T)));
}

// Opens a dump file; a file that cannot be opened is reported (the dumps
// are diagnostics: the run goes on without it).
bool openDump(std::ofstream& out, const std::string& name, std::ios_base::openmode mode)
{
    out.open(name, mode | std::ios_base::out | std::ios_base::trunc);
    if (out) return true;
    Logger::instance().channel(0) << "Warning: the dump file " << name << " could not be opened; it is not written.\n";
    return false;
}

void closeDump(std::ofstream& out, const std::string& name)
{
    out.close();
    if (!out) Logger::instance().channel(0) << "Warning: the dump file " << name << " could not be written completely.\n";
}

} // namespace

void extractCSRFromResidual(const ovrix::ADvector_T& residual, std::int64_t unknownCount, std::vector<int>& rowEnds,
                            std::vector<int>& columns, std::vector<double>& values)
{
    rowEnds.clear();
    columns.clear();
    values.clear();
    for (std::size_t r = 0; r < residual.size(); ++r) {
        const ADscalar& x = residual[r];
        if (x.derivatives.empty()) continue;
        for (const ovrix::ADentry& e : x.derivatives) {
            for (std::uint64_t slot = 0; slot < 4; ++slot) {
                const std::int64_t g = static_cast<std::int64_t>(e.block * 4 + slot);
                if (e.v[slot] == 0.0 || g >= unknownCount) continue;
                columns.push_back(static_cast<int>(g));
                values.push_back(e.v[slot]);
            }
        }
        rowEnds.push_back(static_cast<int>(values.size()));
    }
}

void OptimizationProblem::outputJacobian(int n)
{
    StepReplayModel& model = derivativeModel(*controller);
    const ovrix::ADvector_T& residual = model.residual();
    std::cout << "Extracting Jacobian" << std::endl;
    std::vector<int> rowEnds, columns;
    std::vector<double> values;
    extractCSRFromResidual(residual, globalUnknownCount(*controller), rowEnds, columns, values);
    std::cout << "Outputting Jacobian" << std::endl;

    const std::string jName = "J_step_" + std::to_string(n) + ".dat";
    std::ofstream j;
    if (openDump(j, jName, std::ios_base::binary)) {
        const int nnz = static_cast<int>(values.size());
        const int nRows = static_cast<int>(rowEnds.size());
        writeRaw(j, &nnz, 1);
        writeRaw(j, &nRows, 1);
        writeRaw(j, columns.data(), columns.size());
        writeRaw(j, rowEnds.data(), rowEnds.size());
        writeRaw(j, values.data(), values.size());
        closeDump(j, jName);
    }

    const std::string uName = "U_step_" + std::to_string(n) + ".dat";
    std::ofstream u;
    if (!openDump(u, uName, std::ios_base::openmode{})) return;
    const LevelRecord& cells = model.levels.levels.at(0);
    const std::size_t nv = static_cast<std::size_t>(GlobalCounts::unknownsPerCell);
    for (const ControlParameter& c : controls) {
        if (!c.actsAtStep || c.adIndex < 0 || c.cells.empty()) continue;
        // A control with one dependent cell has no second one: -1 stands
        // for it.
        const int first = c.cells.front();
        const int second = c.cells.size() > 1 ? c.cells[1] : -1;
        for (int b : c.cells) {
            const std::size_t unknowns = static_cast<std::size_t>(blockUnknownCount(cells, static_cast<std::size_t>(b)));
            for (std::size_t l = 0; l < unknowns; ++l) {
                const std::size_t row = static_cast<std::size_t>(b) * nv + l;
                const double d = sortedDerivative(residual[row], static_cast<std::uint64_t>(c.adIndex));
                if (d != 0.0) u << row << " " << first << " " << second << " " << d << "\n";
            }
        }
    }
    closeDump(u, uName);
}

void OptimizationProblem::printAccumulation(int n, std::vector<int>& columns, std::vector<int>& rows,
                                            std::vector<double>& values)
{
    std::cout << "Printing Accumulation" << std::endl;
    const LevelRecord& cells = derivativeModel(*controller).levels.levels.at(0);
    const std::size_t width = cells.width();
    const std::size_t nb = static_cast<std::size_t>(GlobalCounts::nb);
    const std::size_t nc = static_cast<std::size_t>(GlobalCounts::nc);
    const std::size_t nv = static_cast<std::size_t>(GlobalCounts::unknownsPerCell);
    std::size_t count = 0;
    for (std::size_t c = 0; c < nb; ++c) {
        const std::size_t unknowns = static_cast<std::size_t>(blockUnknownCount(cells, c));
        const std::uint64_t first = cells.offset[c];
        for (std::size_t k = 0; k < nc; ++k) {
            const ADscalar& amount = cells.variables[c * width + static_cast<std::size_t>(CellPropertyLayout::COMP_MOLES) + k];
            for (std::size_t l = 0; l < unknowns && count < values.size(); ++l, ++count) {
                rows[count] = static_cast<int>(c * nv + k);
                columns[count] = static_cast<int>(first + l);
                values[count] = sortedDerivative(amount, first + l);
            }
        }
    }

    const std::string name = "A_step_" + std::to_string(n) + ".dat";
    std::ofstream a;
    if (openDump(a, name, std::ios_base::binary)) {
        const int entries = static_cast<int>(count);
        writeRaw(a, &entries, 1);
        writeRaw(a, columns.data(), count);
        writeRaw(a, rows.data(), count);
        writeRaw(a, values.data(), count);
        closeDump(a, name);
    }
    std::cout << "Exiting accumulation" << std::endl;
}
