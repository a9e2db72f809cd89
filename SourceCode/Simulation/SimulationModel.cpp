/*
 * Turns the run's global counts into level layouts, and the layouts into the level records that
 * hold the unknowns. applyInitialConditions gets the layouts from buildLevelLayouts, whose level-0
 * table the derived class fills through buildVariableTable, and constructs one record from each.
 * When the active cells change, reInitialize keeps those records and adapts their block counts.
 * Both paths read levelBlockCount, so it must be current before the layouts are built or the
 * records adapted.
 */
#include "Simulation/SimulationModel.h"

#include <iomanip>
#include <ostream>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/Statistics.h"
#include "Layout/GlobalCounts.h"
#include "Output/ResultsWriter.h"
#include "Simulation/UnknownNumbering.h"

namespace {

// The level-0 indicator table on the level-2 channel.
void printIndicatorTable(const LevelLayout& layout)
{
    LogChannel& log = Logger::instance().channel(kAllLevel);
    const std::uint64_t statuses = layout.statusCount();
    const std::uint64_t width = layout.width();
    log << "TOTAL NUMBER OF BLOCKS = " << layout.blockCount << "\n";
    log << "NUMBER OF POSSIBLE VARIABLES PER BLOCK = " << width << "\n";
    log << "NUMBER OF POSSIBLE STATUSES PER BLOCK = " << statuses << "\n";
    for (std::uint64_t s = 0; s < statuses; ++s) {
        log << "STATUS " << std::setw(2) << s << " :  ";
        const std::int32_t* row = layout.m_indicator_tbl[s];
        for (std::uint64_t v = 0; v < width; ++v) {
            // A negative entry means the status does not have that variable as an unknown. The
            // dash is padded to two columns like the numbers, so the table stays aligned for
            // indices below 100.
            if (row[v] < 0) log << " -";
            else log << std::setw(2) << row[v];
        }
        log << "\n";
    }
    log << "\n" << std::endl;
}

// A level beyond the end of `counts`, or one with a zero or negative count, has no blocks. The
// sign is tested before the cast because a count of -1 would otherwise become a huge unsigned
// number.
std::uint64_t blockCountOfLevel(const std::vector<std::int32_t>& counts, std::size_t level)
{
    return level < counts.size() && counts[level] > 0 ? static_cast<std::uint64_t>(counts[level]) : 0;
}

} // namespace

void SimulationModel::buildLevelLayouts(std::vector<LevelLayout>& layouts)
{
    const int levelCount = GlobalCounts::levelCount;
    layouts.resize(static_cast<std::size_t>(levelCount));

    const int statuses = GlobalCounts::phaseStatusCount;
    const int width = GlobalCounts::propertyCount;
    std::vector<std::int32_t> table(static_cast<std::size_t>(statuses) * static_cast<std::size_t>(width), -1);
    buildVariableTable(table.data(), statuses, width);
    // The last status is that of the well blocks, whose first unknown is
    // the pressure whatever the formulation wrote there.
    GlobalCountsSetup::setWellBlockStatus(statuses - 1);
    // Must follow buildVariableTable, which could overwrite the entry. The table is row-major, so
    // with 7 statuses of width 10 the entry is 6 * 10 + PRES.
    table[static_cast<std::size_t>(statuses - 1) * static_cast<std::size_t>(width) +
          static_cast<std::size_t>(CellPropertyLayout::PRES)] = 0;
    layouts[0].setIndicatorTable(blockCountOfLevel(levelBlockCount, 0), static_cast<std::uint64_t>(statuses),
                                 static_cast<std::uint64_t>(width), table.data());
    printIndicatorTable(layouts[0]);

    if (levelCount < 2) return;
    // Facility level: status 0 has the first facility column as its only
    // unknown, status 1 none.
    const int facilityWidth = GlobalCounts::np + 1;
    // Two rows of np + 1 entries: for np = 3 the eight entries are 0, -1, -1, -1 for status 0 and
    // four times -1 for status 1.
    std::vector<std::int32_t> facilityTable(2 * static_cast<std::size_t>(facilityWidth), -1);
    facilityTable[0] = 0;
    layouts[1].setIndicatorTable(blockCountOfLevel(levelBlockCount, 1), 2,
                                 static_cast<std::uint64_t>(facilityWidth), facilityTable.data());
}

void SimulationModel::applyInitialConditions()
{
    Logger::instance().channel(kAllLevel) << "applyInitialConditions..." << std::endl;
    std::vector<LevelLayout> layouts;
    buildLevelLayouts(layouts);
    // Built in place: a record is copyable only (its copy of some million
    // scalars, on one thread, took longer than making it).
    levels.levels.reserve(levels.levels.size() + layouts.size());
    for (const LevelLayout& layout : layouts) levels.levels.emplace_back(layout);
    // The records are in their final place (the reserve keeps them there):
    // their rows' storage goes into huge pages now.
    for (LevelRecord& record : levels.levels) record.collapseLargeRows();
}

void SimulationModel::finish()
{
    Logger& logger = Logger::instance();
    logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel())
        << "----------------------------------------------\n\n"
        << "Total equilibrium [0.7 * SSI + Newton] iterations: "
        << Statistics::instance().equilibriumIterations << std::endl;
}

void SimulationModel::reInitialize()
{
    // Has to come first: it refreshes levelBlockCount, from which the loop below takes the new
    // counts.
    rebuildSystem();
    // initGlobalVariableAndBackupSet appends ranges, so the old ones would otherwise stay in front
    // of the new.
    levels.ranges.clear();
    for (std::size_t k = 0; k < levels.levels.size(); ++k)
        levels.levels[k].adaptBlockCount(blockCountOfLevel(levelBlockCount, k));
    // The unknowns are numbered before the solver is sized, since its system and work arrays
    // follow the current unknown counts.
    initGlobalVariableAndBackupSet();
    reinitializeNewtonSolver();
}

void SimulationModel::loadSolution(const std::string& fileName, int recordIndex)
{
    // Level 0 is the target of the load, so applyInitialConditions must have appended the records
    // before.
    if (levels.levels.empty())
        fatalError("loadSolution: the model has no level records yet\n", kExitInternalError);
    loadSolutionInto(fileName, recordIndex, levels.levels[0].variables);
}

void SimulationModel::refreshLevel0View()
{
    if (blockStatus.empty()) {
        level0Status = nullptr;
        level0BlockCount = 0;
        return;
    }
    // A raw pointer into the vector's storage: resizing blockStatus[0] can leave it dangling until
    // this runs again. The count comes from levelBlockCount, not from the vector's size, so both
    // must be up to date.
    level0Status = blockStatus[0].data();
    level0BlockCount = levelBlockCount.empty() ? 0 : levelBlockCount[0];
}

void SimulationModel::openResults(const std::string& fileName)
{
    if (resultsWriter != nullptr) resultsWriter->open(fileName);
}

// The leading :: selects the free function; the bare name would find this member, which takes no
// arguments.
void SimulationModel::renumberUnknowns()
{
    ::renumberUnknowns(levels, blockStatus, renumberShift_);
}
