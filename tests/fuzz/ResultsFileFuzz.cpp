// Fuzz target: an HDF5 results file read back as a restart reads it.  The
// input is the file "RESTART.H5", named by the run's RESTART input; the
// restart writer finds the last record (requested time beyond every stored
// one) and reads its /RESTART values, then the model's results writer reads
// the record's block states, well states and AIM state, as the model does
// when it starts from a restart record.  HDF5's own error report is off (the
// output library switches it off); a refused file ends with the program's
// message.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Output/RestartController.h"
#include "Output/RestartWriter.h"
#include "Output/ResultsWriter.h"
#include "ResultsFuzz.h"

namespace {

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
    return 0;
}
