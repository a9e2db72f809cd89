/*
 * Reads sample files item by item and places the values in column-major matrices, one column per
 * sample. A small forward-only reader checks each item and keeps its text and position for the
 * error messages. The cell loader sends a value to the rows that control its cell through linked
 * lists, the connection loader searches for the control with the same pair of cells, and the data
 * loader stores values in file order. All take their sizes, grid numbering and logarithm choices
 * from the shared SimulatorData and ControlSpaceReduction objects or from the problem, so these
 * must be filled first.
 */
#include "Optimization/Problem/SampleFiles.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/RealScan.h"
#include "Input/SimulatorData.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Problem/OptimizationProblem.h"

namespace {

// Turns a negative count into 0; a direct cast would give a huge unsigned size.
std::size_t size(int count)
{
    return static_cast<std::size_t>(count > 0 ? count : 0);
}

// The items of one sample file in order, with their positions (from 1).
class SampleFile {
public:
    explicit SampleFile(std::string name) : name_(std::move(name)), in_(name_)
    {
        if (!in_) fatalError(kExitInputError, "\nError: file ", name_, " could not be opened for loading!\n\n");
    }

    // The next item into token(); false at the end of the file.
    bool nextItem()
    {
        // The position advances only after a successful read, so at the end of the file it equals
        // the number of items read.
        if (!(in_ >> token_)) return false;
        ++position_;
        return true;
    }
    const std::string& token() const { return token_; }

    // The next item as a finite real; false at the end of the file.
    bool nextReal(double& value)
    {
        if (!nextItem()) return false;
        value = real();
        return true;
    }
    // The next item, which must be there, as a real or as an integer.
    double requireReal()
    {
        if (!nextItem()) endsBefore("a number");
        return real();
    }
    int requireInt()
    {
        if (!nextItem()) endsBefore("an integer");
        int value = 0;
        const char* end = token_.data() + token_.size();
        const auto [at, error] = std::from_chars(token_.data(), end, value);
        // The whole token has to be consumed, so "12.0" and "7x" are refused, as is a number too
        // large for int. from_chars also takes no leading plus sign.
        if (error != std::errc() || at != end) badItem("an integer");
        return value;
    }

    // ln of the value just read, which must be positive.
    double logarithm(double value) const
    {
        // The negated test also catches NaN. The message prints the current token, so call this
        // before the next item is read.
        if (!(value > 0.0))
            fatalError(kExitInputError, "\nError: file ", name_, " holds the value ", token_, " at position ",
                       position_, ", which is not positive and has no logarithm!\n\n");
        return std::log(value);
    }

private:
    double real() const
    {
        RealExtent extent;
        // The number found must span the whole token, so one with trailing characters, such as
        // "1.5abc", is refused instead of being cut to 1.5.
        if (!findLeadingReal(token_, false, extent) || extent.start != 0 || extent.end != token_.size())
            badItem("a number");
        const double value = convertReal(token_, extent);
        if (!std::isfinite(value)) badItem("a finite number");
        return value;
    }
    [[noreturn]] void badItem(const char* expected) const
    {
        fatalError(kExitInputError, "\nError: file ", name_, " holds \"", token_, "\" at position ", position_,
                   " where ", expected, " is expected!\n\n");
    }
    [[noreturn]] void endsBefore(const char* expected) const
    {
        fatalError(kExitInputError, "\nError: file ", name_, " ends after item ", position_, ", where ", expected,
                   " is expected next!\n\n");
    }

    // name_ must stay declared before in_: members are initialised in declaration order, and the
    // stream is opened from name_.
    std::string name_;
    std::ifstream in_;
    std::string token_;
    std::size_t position_ = 0;
};

// Full-grid number of an active cell.
std::size_t fullGridCell(const SimulatorData& d, int active)
{
    if (active < 0) failedCheck("sample files: negative active cell " + std::to_string(active));
    // An empty table means that active and full-grid numbering coincide.
    if (d.originalCellIndex.empty()) return static_cast<std::size_t>(active);
    if (static_cast<std::size_t>(active) >= d.originalCellIndex.size())
        failedCheck("sample files: active cell " + std::to_string(active) + " beyond the active grid");
    return static_cast<std::size_t>(d.originalCellIndex[static_cast<std::size_t>(active)]);
}

std::string sampleFileName(const std::string& root, int sample)
{
    return root + std::to_string(sample) + ".dat";
}

// The control values of every full-grid cell, as linked lists: the first
// row of cell g, then the next row of the same cell, -1 at the end.
struct CellRows {
    // Several control values may share one cell, which is why a single row number per cell would
    // not do.
    std::vector<int> first;
    std::vector<int> next;

    CellRows(const OptimizationProblem& problem, const SimulatorData& d, std::size_t rows, std::size_t cells)
        : first(cells, -1), next(rows, -1)
    {
        if (problem.permCells.size() < rows)
            failedCheck("readCellDataFile: the problem has fewer controlled cells than control values");
        // Rows are pushed to the front from last to first, so each list runs in ascending order.
        // If rows 0 and 2 share cell 5, row 2 goes in first, then next[0] = 2 and first[5] = 0,
        // giving 0, 2, -1.
        for (std::size_t i = rows; i-- > 0;) {
            const std::size_t g = fullGridCell(d, problem.permCells[i]);
            if (g >= cells) failedCheck("readCellDataFile: control cell beyond the full grid");
            next[i] = first[g];
            first[g] = static_cast<int>(i);
        }
    }
};

} // namespace

void readCellDataFile(const OptimizationProblem& problem, int sampleCount, const std::string& path,
                      std::vector<double>& X)
{
    const SimulatorData& d = SimulatorData::instance();
    const bool takeLogarithm = !ControlSpaceReduction::instance().pcaSamplesLogScaled;
    const std::size_t rows = size(problem.variableCount);
    const std::size_t cells = d.grid.cellIndex.size();
    const std::size_t samples = size(sampleCount);
    const CellRows cellRows(problem, d, rows, cells);
    X.assign(rows * samples, 0.0);
    // A cell without control values has an empty list, so its value is dropped before any
    // logarithm is taken; a zero in such a cell is accepted. Otherwise the value goes to every row
    // of the cell.
    auto store = [&](const SampleFile& file, std::size_t cell, std::size_t column, double value) {
        for (int i = cellRows.first[cell]; i >= 0; i = cellRows.next[static_cast<std::size_t>(i)])
            X[static_cast<std::size_t>(i) + column * rows] = takeLogarithm ? file.logarithm(value) : value;
    };

    if (path.find('.') != std::string::npos) {
        SampleFile file(path);
        const std::size_t expected = samples * cells;
        std::size_t count = 0;
        double value = 0.0;
        while (file.nextReal(value)) {
            // The samples of one cell are adjacent in the file: with 3 samples, item 7 (from 0) is
            // cell 2, sample column 1. With no samples, expected is 0 and the divisions are never
            // reached.
            if (count < expected) store(file, count / samples, count % samples, value);
            // Surplus items are counted but not stored, so the check after the loop can tell too
            // many from too few.
            ++count;
        }
        if (count < expected)
            fatalError(kExitInputError, "Error: file ", path,
                       " contains less data than the total number of cells in all samples!\n\n");
        if (count > expected)
            fatalError(kExitInputError, "Error: file ", path,
                       " contains more data than the total number of cells in all samples!\n\n");
        return;
    }
    // File names count samples from 1 and matrix columns from 0, hence the s - 1 below.
    for (int s = 1; s <= sampleCount; ++s) {
        const std::string name = sampleFileName(path, s);
        SampleFile file(name);
        std::size_t count = 0;
        double value = 0.0;
        while (file.nextReal(value)) {
            if (count < cells) store(file, count, static_cast<std::size_t>(s - 1), value);
            ++count;
        }
        if (count < cells)
            fatalError(kExitInputError, "Error: file ", name, " contains less data than the total number of cells!\n\n");
        if (count > cells)
            fatalError(kExitInputError, "Error: file ", name, " contains more data than the total number of cells!\n\n");
    }
}

void readConnectionListFile(int sampleCount, const std::string& root, std::vector<double>& samples)
{
    const ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
    if (reduction.problem == nullptr) failedCheck("readConnectionListFile: no problem has been stored");
    const SimulatorData& d = SimulatorData::instance();
    const bool takeLogarithm = !reduction.pcaSamplesLogScaled;
    // Here permCells holds indices into grid.connections, whereas the cell loader takes the same
    // list as active cells.
    const std::vector<int>& connections = reduction.problem->permCells;
    const std::size_t controls = connections.size();

    // The full-grid cells of every control's connection.
    std::vector<std::pair<long long, long long>> ends(controls);
    for (std::size_t L = 0; L < controls; ++L) {
        const int m = connections[L];
        // This check must come before the two cell reads below, which need a valid connection with
        // at least two cells.
        if (m < 0 || static_cast<std::size_t>(m) >= d.grid.connections.size() ||
            d.grid.connections[static_cast<std::size_t>(m)].size < 2)
            failedCheck("readConnectionListFile: control " + std::to_string(L) + " has no two-cell connection");
        const Connection& c = d.grid.connections[static_cast<std::size_t>(m)];
        // The cells are converted to full-grid numbers once, because the files use that numbering
        // and the pairs are compared for every sample.
        ends[L] = {static_cast<long long>(fullGridCell(d, c.cells[0])),
                   static_cast<long long>(fullGridCell(d, c.cells[1]))};
    }

    // resize keeps the values already present and fills only new elements with 0.0, which is how
    // unmatched controls keep their values.
    samples.resize(size(sampleCount) * controls, 0.0);
    for (int s = 1; s <= sampleCount; ++s) {
        const std::string name = sampleFileName(root, s);
        SampleFile file(name);
        if (!file.nextItem() || file.token() != "TPFACONNS")
            fatalError(kExitInputError, "\nError: file ", name, " does not begin with keyword TPFACONNS!\n\n");
        const int entries = file.requireInt();
        // The pointer stays valid through the loop because samples is not resized again.
        double* column = samples.data() + static_cast<std::size_t>(s - 1) * controls;
        std::size_t matched = 0;
        // Each search starts at the control of the previous match, so a file
        // in the order of the controls costs two comparisons per entry.
        std::size_t start = 0;
        // Every entry is parsed in full even when no control matches its pair, so a malformed
        // value still ends the run. An N of 0 or less reads no entries.
        for (int e = 0; e < entries; ++e) {
            const long long c1 = file.requireInt();
            const long long c2 = file.requireInt();
            const double value = file.requireReal();
            for (std::size_t q = 0; q < controls; ++q) {
                // The search wraps round: with 4 controls and start 2 it tries 2, 3, 0, 1. It
                // therefore finds a match in any file order, and with no controls the loop never
                // reaches the modulo.
                const std::size_t L = (start + q) % controls;
                if (!((ends[L].first == c1 && ends[L].second == c2) || (ends[L].first == c2 && ends[L].second == c1)))
                    continue;
                ++matched;
                column[L] = takeLogarithm ? file.logarithm(value) : value;
                start = L;
                break;
            }
        }
        if (matched != controls)
            Logger::instance().channel(kErrorLevel) << "Error: file " << name << " contains " << matched
                                                    << " data points instead of " << controls << " necessary!"
                                                    << std::endl;
    }
}

void readSampleDataFile(int sampleCount, const std::string& root, std::vector<double>& samples)
{
    const ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
    const std::size_t data = size(reduction.dataCount);
    // The matrix only grows here; a larger one keeps its size and the values beyond the part
    // written.
    if (samples.size() < size(sampleCount) * data) samples.resize(size(sampleCount) * data, 0.0);
    for (int s = 1; s <= sampleCount; ++s) {
        const std::string name = sampleFileName(root, s);
        SampleFile file(name);
        double* column = samples.data() + static_cast<std::size_t>(s - 1) * data;
        std::size_t count = 0;
        double x = 0.0;
        // The count is tested first, so reading stops once the column is full and later items in
        // the file are neither read nor checked.
        while (count < data && file.nextReal(x)) {
            if (reduction.dataPcaLogScale) {
                // Zero is replaced first because its logarithm is not finite; -2 is stored as ln
                // 2, about 0.693. Objectives::dataPcaMisfit treats simulated data the same way, so
                // change both together to keep them comparable.
                if (x == 0.0) x = reduction.dataLogFloor;
                x = std::log(std::fabs(x));
            }
            column[count++] = x;
        }
        if (count < data)
            Logger::instance().channel(kErrorLevel) << "Error: file " << name << " contains " << count
                                                    << " data points instead of " << data << " necessary!"
                                                    << std::endl;
    }
}
