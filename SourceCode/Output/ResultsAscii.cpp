// The plain-text series of ASCII output: file names, the rates file (one
// line of well values per report) and the CFL file (the AIM statistics of
// every report).

#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <ostream>

#include "Common/Logger.h"
#include "Common/WrittenFile.h"
#include "Layout/OutputSettings.h"
#include "Output/ResultsWriter.h"
#include "Output/RunOutputData.h"

namespace {

// A value that a well's record lacks (a well never saved, a list shorter than
// the column needs) is written as nan, so every line keeps its columns.
template <class T>
double entryOr(const std::vector<T>& list, std::size_t i)
{
    return i < list.size() ? static_cast<double>(list[i]) : std::numeric_limits<double>::quiet_NaN();
}

// Any frequency other than report steps or time steps falls through to the Newton step name.
const char* variablesSuffix(int outputFrequency)
{
    if (outputFrequency == kReportStepOutput) return ".reportsteps.vars.txt";
    if (outputFrequency == kTimeStepOutput) return ".timesteps.vars.txt";
    return ".newtonsteps.vars.txt";
}

// Truncating drops the series of an earlier run, so the later appends start from an empty file.
// The stream closes on return, and only the success of the open is reported.
bool createEmpty(const std::string& fileName)
{
    std::ofstream file(fileName, std::ios_base::out | std::ios_base::trunc);
    return file.is_open();
}

} // namespace

// Each name is built from the request and the writer's prefix: CASE with prefix M1 gives
// CASE.M1.rates.txt. The names go into the shared output settings, where writeWellStatesAscii and
// writeAimStatisticsAscii look them up.
int ResultsWriter::createAsciiFiles(const std::string& name)
{
    OutputSettings& settings = OutputSettings::instance();
    const RunOutputData run = RunOutputData::current();
    const std::string base = name + "." + prefix_;
    settings.ratesFileName = base + ".rates.txt";
    settings.variablesFileName = base + variablesSuffix(run.outputFrequency);
    Logger& logger = Logger::instance();
    if (!createEmpty(settings.ratesFileName)) {
        logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel())
            << "Could not create file: " << settings.ratesFileName << " for dumping\n";
        // The two failure codes tell the files apart. After this one the variables file is not
        // created and the CFL file name is not set.
        return -1;
    }
    if (!createEmpty(settings.variablesFileName)) {
        logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel())
            << "Could not create file: " << settings.variablesFileName << " for dumping\n";
        return -2;
    }
    // The CFL file is only named here; writeAimStatisticsAscii opens it through the logger.
    settings.cflFileName = base + ".CFL.txt";
    return 0;
}

void ResultsWriter::writeWellStatesAscii()
{
    const RunOutputData run = RunOutputData::current();
    const int wells = model_.wellCount();
    // Nothing is written while a restart is still pending, nor for a model without wells, whose
    // line would hold counters only.
    if (run.restartMode == kRestartPending || wells == 0) return;
    const std::string& fileName = OutputSettings::instance().ratesFileName;
    // The file is opened for append at every report, so the lines written before stay.
    std::ofstream out(fileName, std::ios_base::out | std::ios_base::app);
    if (!out.is_open()) {
        Logger::instance().channel(kErrorLevel) << "Could not open file: " << fileName << " for dumping\n";
        return;
    }
    const ReportCounters counters = model_.reportCounters();
    const int phases = run.phases;
    // The header belongs to the report at time exactly zero; a series that starts later has none.
    if (counters.time == 0.0) {
        out << "TS" << std::setw(9) << "Day" << std::setw(9) << "Newton";
        for (int w = 0; w < wells; ++w) {
            const std::string& name = model_.wellName(w);
            // Seven places for the name and four for the suffix make 11, the width of the pressure
            // field below. The rate columns match likewise: 8 plus 6 for a suffix such as :RATE0
            // makes 14. A longer name widens its heading, since setw is only a minimum.
            out << std::setw(7) << name << ":BHP";
            if (run.thermal) out << std::setw(7) << name << ":TEMP";
            for (int p = 0; p < phases; ++p) out << std::setw(8) << name << ":RATE" << p;
        }
        out << std::endl;
    }
    // Every well of the header has its fields in every line, open or shut.
    const std::vector<WellStateRecord>& states = model_.wellStates();
    static const WellStateRecord kNoState;
    // Precision counts significant digits here, so a time of 123.456 is written as 123.5. The
    // switch to 6 at the end holds for all the well values that follow.
    out << counters.timeStepsPerformed << std::setw(10) << std::setprecision(4) << counters.time << std::setw(9)
        << counters.newtonIterations << std::setprecision(6);
    for (int w = 0; w < wells; ++w) {
        // The list of states may be shorter than the number of wells. A well past its end reads
        // the default record, and entryOr writes nan for the entries missing there.
        const WellStateRecord& s = static_cast<std::size_t>(w) < states.size() ? states[w] : kNoState;
        out << std::setw(11) << entryOr(s.vPressures, 0);
        if (run.thermal) out << std::setw(11) << entryOr(s.vTemperatures, 0);
        for (int p = 0; p < phases; ++p) out << std::setw(14) << entryOr(s.vPhaseRatesAtSC, p);
    }
    out << "\n";
    closeWrittenFile(out, fileName);
}

void ResultsWriter::writeAimStatisticsAscii(double ratio, const std::vector<int>& implicitCounts,
                                            const std::vector<double>& cflNumbers,
                                            const std::vector<double>& cflComponents, int cflComponentCount)
{
    const RunOutputData run = RunOutputData::current();
    Logger& logger = Logger::instance();
    const int index = logger.openExtraFile(OutputSettings::instance().cflFileName);
    std::ofstream* out = logger.extraStream(index);
    // Without a stream the statistics of this report are skipped without a message.
    if (!out) return;
    // A negative count is raised to 0 before the cast, which would otherwise make it huge.
    const std::size_t nCfl = static_cast<std::size_t>(std::max(cflComponentCount, 0));
    // nCfl is the number of values stored per cell, nc the number printed; a cell never prints
    // more than it stores.
    const std::size_t nc = std::min<std::size_t>(static_cast<std::size_t>(run.components), nCfl);
    // Only the cells whose statistics were handed over.
    std::size_t cells = std::min(static_cast<std::size_t>(run.activeCells), implicitCounts.size());
    cells = std::min(cells, cflNumbers.size());
    // Only cells with a full set of components count: 10 values at 3 per cell cover 3 cells. The
    // test also keeps the division away from zero.
    if (nCfl > 0) cells = std::min(cells, cflComponents.size() / nCfl);
    *out << std::defaultfloat << std::setprecision(6);
    *out << "Time = " << model_.reportCounters().time << "\n";
    for (std::size_t i = 0; i < cells; ++i) {
        *out << i << "\t" << implicitCounts[i] << "\t" << cflNumbers[i] * ratio << "\t";
        // The step from cell to cell is nCfl even when fewer columns are printed. With 4 stored
        // and 3 printed, component 1 of cell 2 is entry 9. The same ratio scales these values and
        // the cell's CFL number.
        for (std::size_t j = 0; j < nc; ++j) *out << (j > 0 ? "\t" : "") << cflComponents[i * nCfl + j] * ratio;
        *out << "\n";
    }
    *out << std::endl;
}
