// Fuzz target: an HDF5 results file read back as a restart reads it, then
// run from.  The input is the file "RESTART.H5", named by the run's RESTART
// input.  First the restart writer finds the last record (requested time
// beyond every stored one) and reads its /RESTART values, and the results
// writer reads the record's block states, well states and AIM state, as the
// model does when it starts from a restart record.  Then the seed deck is
// read with a RESTART of the file at the middle of its schedule, the run is
// initialised from the record it picks (the model's own checks of the
// stored state) and takes one time step: a stored value that the checks let
// through and the run indexes or divides by shows there.  HDF5's own error
// report is off (the output library switches it off); a refused file ends
// with the program's message.
#include <cstdint>
#include <string>
#include <vector>

#include <fstream>
#include <sstream>

#include "Common/Logger.h"
#include "FuzzSupport.h"
#include "Input/DeckKeywords.h"
#include "Input/InputRegion.h"
#include "Input/SimulatorData.h"
#include "Input/SimulatorInputReader.h"
#include "Output/RestartController.h"
#include "Output/RestartWriter.h"
#include "Output/ResultsWriter.h"
#include "ResultsFuzz.h"
#include "Simulation/SimulationController.h"
#include "Simulation/SimulationModel.h"
#include "Simulation/SimulationSetup.h"
#include "Wells/WellObjects.h"
#include "ovrix/ADworkspace.h"

namespace {

// The seed deck (the run the seed files were written by) with a RESTART of
// `restartFile` at day 0.05, the end of its first report step, in front of
// its first TSTEP.
std::string restartDeck(const std::string& restartFile)
{
    static const std::string deck = [] {
        std::ifstream in(std::string(TRUX_SOURCE_DIR) + "/tests/fuzz/seed_decks/history_2cells/TRUX.txt");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }();
    std::string text = deck;
    const std::size_t tstep = text.find("\nTSTEP");
    if (tstep == std::string::npos) return text;
    text.insert(tstep + 1, "RESTART\n  \"" + restartFile + "\" 0.05 /\n\n");
    return text;
}

const SimulatorKeywordTable& deckTable()
{
    static const SimulatorKeywordTable table = [] {
        SimulatorKeywordTable t;
        registerDeckKeywords(t);
        return t;
    }();
    return table;
}

// The seed run restarted from `restartFile`, one time step of it.
void runOneStepFrom(const std::string& restartFile)
{
    static const bool ready = [] {
        ovrix::ADworkspace::initialize();
        return true;
    }();
    (void)ready;
    installWellObjects();
    const std::string deck = trux_fuzz::scratchDirectory() + "RESTARTED.txt";
    std::ofstream(deck, std::ios::trunc) << restartDeck(restartFile);
    SimulatorData& d = SimulatorData::instance();
    {
        SimulatorInputReader reader(deck, d.regions(), deckTable());
        reader.readAll();
    }
    // The run's own output files (results, partitions) go to the scratch
    // directory.
    for (InputRegion* region : d.regions())
        if (region != nullptr) region->controls.output.outputPrefix = trux_fuzz::scratchDirectory() + "HIST";
    d.programDirectory = std::string(TRUX_SOURCE_DIR) + "/input/";
    d.loadFirstRegion();
    // The results file is named after the logger: with the prefix above,
    // not the empty name (".SIM.H5" in the current directory).
    Logger::instance().setLogName();
    std::unique_ptr<SimulationController> controller = makeSimulationController();
    controller->initializeRun();
    SimulationModel& model = *controller->models().front();
    model.solveStep(controller->currentStep());
}

// The controller of the restarted run: one model with its results writer.
struct SeedController : RestartController {
    explicit SeedController(ResultsSource& model) : writer(model, trux_fuzz::kSeedModelGroup) {}
    ResultsWriter writer;
    RestartRecord applied;
    RestartRecord currentRestartRecord() override { return {}; }
    void applyRestartRecord(const RestartRecord& r) override { applied = r; }
    bool continuingRun() const override { return false; }
    int modelCount() const override { return 1; }
    ResultsWriter& modelResults(int) override { return writer; }
    void dumpModel(int, int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = trux_fuzz::writeScratchFile("RESTART.H5", data, size);
    trux_fuzz::runInput([&path] {
        trux_fuzz::setSeedRun();
        ControlSettings& c = SimulatorData::instance().controls;
        c.restartFile = path;
        c.restartTime = 1.0e30;
        trux_fuzz::SeedModel model;
        SeedController controller(model);
        RestartWriter restart(controller, std::string());
        const int record = restart.findRestartIndex(c.restartTime);
        restart.readRestartRecord(path, record);

        std::vector<int> statuses;
        std::vector<double> values;
        std::vector<int> configTable;
        std::vector<int> indexTable;
        int nconf = 0;
        controller.writer.readState(path, record, statuses, values, configTable, indexTable, nconf);
        std::vector<WellStateRecord> wells;
        controller.writer.readWellStates(path, record, wells);

        const int width = 2 * (trux_fuzz::kSeedComponents + trux_fuzz::kSeedPhases);
        std::vector<int> implicitCounts(trux_fuzz::kSeedCells, 0);
        std::vector<double> cflNumbers(trux_fuzz::kSeedCells, 0.0);
        std::vector<double> cflComponents(static_cast<std::size_t>(trux_fuzz::kSeedCells * width), 0.0);
        double cflLimit = 0.0;
        double maxCfl = 0.0;
        double scaledCflLimit = 0.0;
        AimStateView aim;
        aim.implicitCounts = &implicitCounts;
        aim.cflNumbers = &cflNumbers;
        aim.cflComponents = &cflComponents;
        aim.cflComponentCount = width;
        aim.cflLimit = &cflLimit;
        aim.maxCfl = &maxCfl;
        aim.scaledCflLimit = &scaledCflLimit;
        controller.writer.readAimState(path, record, aim);
    });
    trux_fuzz::runInput([&path] { runOneStepFrom(path); });
    return 0;
}
