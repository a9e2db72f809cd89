#pragma once
// The simulation controller's restart output over the results library's
// RestartWriter: the controller talks to a RestartOutput, the writer to a
// RestartController; this class is both and owns the writer.
//
// The writer reads the controller's step state (clock, step multiplier,
// region time, report index) through currentRestartRecord and puts a
// record read back into it through applyRestartRecord; it reaches the
// models' results writers and state dumps through the controller's model
// list.  Owned by the controller (made by the builder it is given);
// main thread only.

#include <memory>
#include <string>

#include "Output/RestartController.h"
#include "Output/RestartWriter.h"
#include "Simulation/RestartOutput.h"

class SimulationController;

class RestartWriterOutput : public RestartOutput, public RestartController {
public:
    explicit RestartWriterOutput(SimulationController& controller);

    // ---- RestartOutput -----------------------------------------------------
    int dump(const std::string& fileName) override;
    void createRestartFile() override;
    void writeReportStep(int stepNumber) override;
    int readRestartTimes(double& requestedTime) override;
    void readRestartRecord(const std::string& fileName, int index) override;
    void setWriteBehind(bool on) override;

    // ---- RestartController ---------------------------------------------------
    RestartRecord currentRestartRecord() override;
    void applyRestartRecord(const RestartRecord& record) override;
    bool continuingRun() const override;
    int modelCount() const override;
    ResultsWriter& modelResults(int model) override;
    void dumpModel(int model, int recordIndex) override;

    RestartWriter& writer() { return writer_; }

private:
    SimulationController& controller_;
    RestartWriter writer_;
};

// The builder that gives a controller this restart output.
std::unique_ptr<RestartOutput> makeRestartWriterOutput(SimulationController& controller);
