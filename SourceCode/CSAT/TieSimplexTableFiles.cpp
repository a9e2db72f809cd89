// The tabulation file "CSAT_tables.txt" and the diagnostic writers of the
// tie-simplex tables.
//
// "CSAT_tables.txt": one value per line, no header; integers in decimal,
// reals in the default floating format with precision 18 (0.1 is written
// 0.100000000000000006 and reads back as the same double).  nc and nP come
// from the run.  Content:
//   N                                  the table count
//   per table, per row (nP rows):
//     the four row values
//     n                                tie-triangle nodes, ascending in T
//     per tie-triangle: T, its 3nc values, then per side (GO, GW, OW):
//       m                              side nodes, ascending in L
//       per side node: L, its 3nc values
// Segments are not stored; they are rebuilt after loading.  Any white space
// separates values on reading (CRLF line ends too).  Loading stores through
// the ordinary insertion, so equal sweep values (or equal L values) come back
// in the reverse of their file order.
//
// Console lines go straight to standard output, whatever the log levels.
// Writes go through a temporary file in the same folder, renamed over the
// tables file, one writer of the process at a time.

#include "CSAT/TieSimplexTableSet.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <mutex>
#include <string>

#include "Common/FatalError.h"
#include "Common/WrittenFile.h"

namespace {

const char* const kTablesFile = "CSAT_tables.txt";
const char* const kCriticalPointsFile = "crit_pt.txt";

// Serialises the reads and writes of the tables file within the process.
std::mutex& tablesFileMutex()
{
    static std::mutex m;
    return m;
}

// The values of the tables file in order, each checked as it is taken.  A
// count is refused when the values left could not hold what it announces, so
// no count read from the file allocates more than the file's size.
class TablesFileReader {
public:
    explicit TablesFileReader(std::istream& in)
    {
        std::string token;
        while (in >> token) tokens_.push_back(std::move(token));
    }

    // A non-negative count whose items take at least `valuesPerItem` values each.
    int count(const char* what, std::size_t valuesPerItem)
    {
        const std::string& token = next(what);
        long long n = -1;
        const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), n);
        if (ec != std::errc() || end != token.data() + token.size() || n < 0)
            refuse(token, std::string("is not a valid ") + what + " (a non-negative integer)");
        const std::size_t left = tokens_.size() - position_;
        if (valuesPerItem > 0 && static_cast<unsigned long long>(n) > left / valuesPerItem)
            refuse(token, std::string("announces more entries (") + what + ") than the " + std::to_string(left) +
                              " values left in the file can hold");
        return static_cast<int>(n);
    }

    double real(const char* what)
    {
        const std::string& token = next(what);
        char* end = nullptr;
        const double x = std::strtod(token.c_str(), &end);
        if (end != token.c_str() + token.size() || !std::isfinite(x))
            refuse(token, std::string("is not a finite real (") + what + ")");
        return x;
    }

    void reals(const char* what, double* out, int n)
    {
        for (int i = 0; i < n; ++i) out[i] = real(what);
    }

    void expectEnd()
    {
        if (position_ < tokens_.size())
            refuse(tokens_[position_++], "follows the last table (the file was written for other component or "
                                       "row counts)");
    }

private:
    const std::string& next(const char* what)
    {
        if (position_ >= tokens_.size()) {
            fatalError(kExitInputError, "CSAT: file \"", kTablesFile, "\" is malformed: it ends where value ",
                       position_ + 1, " (", what, ") is expected. Exit...\n");
        }
        return tokens_[position_++];
    }

    [[noreturn]] void refuse(const std::string& token, const std::string& problem) const
    {
        fatalError(kExitInputError, "CSAT: file \"", kTablesFile, "\" is malformed: value ", position_, " (\"",
                   token, "\") ", problem, ". Exit...\n");
    }

    std::vector<std::string> tokens_;
    std::size_t position_ = 0;
};

}  // namespace

void TieSimplexTableSet::writeTables(std::ostream& out) const
{
    const int size = 3 * nc_;
    auto writeValues = [&](const std::vector<double>& v) {
        for (int i = 0; i < size; ++i) out << v[static_cast<std::size_t>(i)] << "\n";
    };
    for (const CompositionTable& table : tables_) {
        for (const TableRow& row : table.rows) {
            for (double v : row.rowValues) out << v << "\n";
            out << row.nodes.size() << "\n";
            for (std::size_t k = 0; k < row.nodes.size(); ++k) {
                out << row.sweepValues[k] << "\n";
                writeValues(row.nodes[k].values);
                for (const SideTieLines& side : row.nodes[k].sides) {
                    out << side.L.size() << "\n";
                    for (std::size_t i = 0; i < side.L.size(); ++i) {
                        out << side.L[i] << "\n";
                        writeValues(side.nodes[i]);
                    }
                }
            }
        }
    }
}

int TieSimplexTableSet::save()
{
    if (!modified_) return kTableOk;
    // Every thread's fluid saves its own set: one writer at a time, each
    // writing a file of its own beside the tables file and renaming it over
    // the tables file, so that a reader never sees a partly written set.
    const std::lock_guard<std::mutex> lock(tablesFileMutex());
    const std::string temporary = std::string(kTablesFile) + "." + std::to_string(::getpid()) + ".tmp";
    std::ofstream out(temporary, std::ios_base::out | std::ios_base::trunc);
    out << tableCount() << "\n";
    std::cout << "CSAT: writing " << tableCount() << " table(s) to file...\n";
    out.precision(18);
    writeTables(out);
    closeWrittenFile(out, kTablesFile);
    if (std::rename(temporary.c_str(), kTablesFile) != 0) {
        const int error = errno;
        std::remove(temporary.c_str());
        fatalError(kExitInputError, unwrittenFileMessage(kTablesFile, error));
    }
    modified_ = false;
    return kTableOk;
}

void TieSimplexTableSet::loadTables(std::istream& in)
{
    TablesFileReader reader(in);
    const std::size_t size = 3 * static_cast<std::size_t>(nc_);
    // The fewest values a table, a tie-triangle and a side node take.
    const std::size_t perTable = 5 * static_cast<std::size_t>(std::max(nP_, 1));
    const std::size_t perTieTriangle = 1 + size + kSideCount;
    const std::size_t perSideNode = 1 + size;
    const int N = reader.count("table count", perTable);
    std::cout << "CSAT: loading " << N << " table(s) from file...\n";
    std::cout << "iT = ";
    std::vector<double> values(size);
    for (int t = 0; t < N; ++t) {
        appendEmptyTable();
        CompositionTable& table = tables_.back();
        for (int r = 0; r < nP_; ++r) {
            std::cout << r << "  ";
            TableRow& row = table.rows[static_cast<std::size_t>(r)];
            reader.reals("row value", row.rowValues.data(), 4);
            const int n = reader.count("tie-triangle count", perTieTriangle);
            for (int k = 0; k < n; ++k) {
                const double T = reader.real("sweep value");
                reader.reals("tie-triangle value", values.data(), static_cast<int>(size));
                storeNode(table, T, kTieTriangleKind, -1.0, values.data(), r);
                for (int s = 0; s < kSideCount; ++s) {
                    const int m = reader.count("side node count", perSideNode);
                    for (int i = 0; i < m; ++i) {
                        const double L = reader.real("side node L");
                        reader.reals("side node value", values.data(), static_cast<int>(size));
                        storeNode(table, T, s, L, values.data(), r);
                    }
                }
            }
        }
        std::cout << "\n";
    }
    reader.expectEnd();
}

int TieSimplexTableSet::load()
{
    const std::lock_guard<std::mutex> lock(tablesFileMutex());
    std::ifstream in(kTablesFile);
    if (!in) fatalError(kExitInputError, "CSAT: cannot open file \"", kTablesFile, "\" to load the tables. Exit...\n");
    loadTables(in);
    return kTableOk;
}

int TieSimplexTableSet::printCriticalPoints(int t, double firstRowValue, double rowStep)
{
    std::ofstream out(kCriticalPointsFile, std::ios_base::out | std::ios_base::trunc);
    std::cout << "printing critical pT conditions\n";
    const CompositionTable* table = tableAt(t);
    double rowValueOfRow = firstRowValue;
    for (int r = 0; r < nP_; ++r) {
        out << std::setw(15) << rowValueOfRow;
        for (std::size_t col = 0; col < 3; ++col)
            out << std::setw(15) << (table ? table->rows[static_cast<std::size_t>(r)].rowValues[col] : 0.0);
        out << "\n";
        rowValueOfRow += rowStep;
    }
    closeWrittenFile(out, kCriticalPointsFile);
    return kTableOk;
}

namespace {

constexpr int kTextPrecision = 17;
const char* const kSideNames[kSideCount] = {"GO", "GW", "OW"};

// One text table: the header line, then `line` (row, its pressure) for
// every row, the pressure the first row value plus the step once per row
// (as printCriticalPoints forms it), at precision 17; the stream's format
// comes back afterwards.
template <class Line>
void writeTextTable(std::ostream& out, const std::string& header, int rows, double firstRowValue, double rowStep,
                    Line line)
{
    const std::ios_base::fmtflags flags = out.flags();
    const std::streamsize precision = out.precision(kTextPrecision);
    out << header << "\n";
    double pressure = firstRowValue;
    for (int r = 0; r < rows; ++r) {
        line(r, pressure);
        pressure += rowStep;
    }
    out.flags(flags);
    out.precision(precision);
}

}  // namespace

int TieSimplexTableSet::writeSideTieLines(std::ostream& out, int t, double firstRowValue, double rowStep) const
{
    const CompositionTable* table = tableAt(t);
    if (table == nullptr) return kTableInvalid;
    std::string header = "# row pressure temperature side L";
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < nc_; ++i) header += " x" + std::to_string(p) + "_" + std::to_string(i);
    writeTextTable(out, header, nP_, firstRowValue, rowStep, [&](int r, double pressure) {
        const TableRow& row = table->rows[static_cast<std::size_t>(r)];
        for (std::size_t k = 0; k < row.nodes.size(); ++k)
            for (int s = 0; s < kSideCount; ++s) {
                const SideTieLines& side = row.nodes[k].sides[static_cast<std::size_t>(s)];
                for (std::size_t j = 0; j < side.nodes.size(); ++j) {
                    out << r << " " << pressure << " " << row.sweepValues[k] << " " << kSideNames[s] << " "
                        << side.L[j];
                    for (double v : side.nodes[j]) out << " " << v;
                    out << "\n";
                }
            }
    });
    return kTableOk;
}

int TieSimplexTableSet::writeCriticalLocus(std::ostream& out, int t, double firstRowValue, double rowStep) const
{
    const CompositionTable* table = tableAt(t);
    if (table == nullptr) return kTableInvalid;
    writeTextTable(out, "# row pressure T_end T_GO T_GW T_OW", nP_, firstRowValue, rowStep,
                   [&](int r, double pressure) {
                       out << r << " " << pressure;
                       for (double v : table->rows[static_cast<std::size_t>(r)].rowValues) out << " " << v;
                       out << "\n";
                   });
    return kTableOk;
}

int TieSimplexTableSet::printSimplexInfo(std::ostream& tieTriangleStream, std::ostream& tieLineStream,
                                         std::ostream& thirdStream, int t, double T, int row, int side) const
{
    std::cout << "printing simplex info\n";
    const CompositionTable* table = tableAt(t);
    if (table == nullptr || side < 0 || side >= kSideCount) return kTableInvalid;
    const TableRow& r = table->rows[static_cast<std::size_t>(row)];
    if (r.nodes.empty()) return kTableInvalid;
    const std::size_t k = static_cast<std::size_t>(nearestPosition(r.sweepValues, T));
    std::cout << "T = " << r.sweepValues[k] << ", ip = " << row << "\n";

    std::ostream* streams[3] = {&tieTriangleStream, &tieLineStream, &thirdStream};
    std::ios_base::fmtflags flags[3];
    std::streamsize precisions[3];
    for (int s = 0; s < 3; ++s) {
        flags[s] = streams[s]->flags();
        precisions[s] = streams[s]->precision(8);
        *streams[s] << std::left;
    }
    const std::size_t nc = static_cast<std::size_t>(nc_);
    const std::vector<double>& x = r.nodes[k].values;
    for (std::size_t i = 0; i + 1 < nc; ++i)
        tieTriangleStream << std::setw(20) << x[i] << std::setw(20) << x[nc + i] << std::setw(20) << x[2 * nc + i]
                          << "\n";
    for (const std::vector<double>& y : r.nodes[k].sides[static_cast<std::size_t>(side)].nodes) {
        for (std::size_t i = 0; i + 1 < nc; ++i) {
            tieLineStream << std::setw(20) << y[i] << std::setw(20) << y[nc + i] << "\n";
            thirdStream << std::setw(20) << y[2 * nc + i] << "\n";
        }
    }
    tieLineStream << "\n\n\n";
    thirdStream << "\n\n\n";
    for (int s = 0; s < 3; ++s) {
        streams[s]->flags(flags[s]);
        streams[s]->precision(precisions[s]);
    }
    return kTableOk;
}
