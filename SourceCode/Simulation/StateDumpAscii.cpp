/*
 * Formats block states as a text table and appends it to a file. appendStateTable opens the file
 * and passes the stream to writeStateTable, which works on any output stream, then closes it
 * through closeWrittenFile. The header and the rows come from separate loops, which must keep the
 * same column order and total widths for the labels to stand over their numbers.
 */
#include "Simulation/StateDumpAscii.h"

#include <algorithm>
#include <fstream>
#include <iomanip>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/WrittenFile.h"
#include "Layout/GlobalCounts.h"

namespace {

constexpr int kIndexWidth = 8;
constexpr int kStateWidth = 14;
constexpr int kStatePrecision = 6;
constexpr int kFractionWidth = 12;
constexpr int kFractionPrecision = 4;
constexpr int kStatusWidth = 9;
// Header labels take one column less than their numbers; the phase
// compositions' labels two (two digits follow).
constexpr int kLabelWidth = 11;
constexpr int kPairLabelWidth = 10;

} // namespace

void writeStateTable(std::ostream& out, double time, int reportIndex, bool newtonSteps, const BlockStateView& blocks,
                     int cellCount, int np, int nc)
{
    using L = CellPropertyLayout;
    out << "Time = " << std::setprecision(kStatePrecision) << time;
    if (reportIndex != 0 && newtonSteps) out << ", Newt = " << reportIndex;
    out << "\n";
    out << std::setw(kIndexWidth) << "NB" << std::setw(kStateWidth) << "p" << std::setw(kStateWidth) << "T";
    // setw pads only the letter, and the index follows: 11 + 1 gives the 12 columns of a fraction.
    // An index of two digits would shift the rest of the header by one column.
    for (int p = 1; p <= np; ++p) out << std::setw(kLabelWidth) << "S" << p;
    for (int c = 1; c <= nc; ++c) out << std::setw(kLabelWidth) << "Z" << c;
    for (int p = 1; p <= np; ++p)
        for (int c = 1; c <= nc; ++c) out << std::setw(kPairLabelWidth) << "X" << c << p;
    out << "\n";

    // Limits the rows to what the view holds; with no cells only the header and the empty line are
    // written.
    const int rows = std::min(cellCount, blocks.blockCount);
    for (int i = 0; i < rows; ++i) {
        const std::size_t b = static_cast<std::size_t>(i);
        out << std::setw(kIndexWidth) << i << std::setprecision(kStatePrecision);
        out << std::setw(kStateWidth) << blocks.value(b, static_cast<std::size_t>(L::PRES));
        out << std::setw(kStateWidth) << blocks.value(b, static_cast<std::size_t>(L::TEMP));
        // The precision stays set on the stream, which is why each row sets it back to 6 before
        // its pressure.
        out << std::setprecision(kFractionPrecision);
        for (int p = 0; p < np; ++p)
            out << std::setw(kFractionWidth) << blocks.value(b, static_cast<std::size_t>(L::SAT + p));
        for (int c = 0; c < nc; ++c)
            out << std::setw(kFractionWidth) << blocks.value(b, static_cast<std::size_t>(L::ZC + c));
        // The flat index runs as phase * nc + component: with nc = 3, j = 3 is the first component
        // of the second phase, under the label X12.
        for (int j = 0; j < np * nc; ++j)
            out << std::setw(kFractionWidth) << blocks.value(b, static_cast<std::size_t>(L::XCP + j));
        out << std::setw(kStatusWidth) << blocks.status[b] << "\n";
    }
    out << "\n";
}

bool appendStateTable(const std::string& fileName, double time, int reportIndex, bool newtonSteps,
                      const BlockStateView& blocks, int cellCount, int np, int nc)
{
    std::ofstream out(fileName, std::ios_base::out | std::ios_base::app);
    if (!out.is_open()) {
        Logger::instance().channel(kErrorLevel) << "Could not open file: " << fileName << " for dumping\n";
        return false;
    }
    writeStateTable(out, time, reportIndex, newtonSteps, blocks, cellCount, np, nc);
    closeWrittenFile(out, fileName);
    return true;
}
