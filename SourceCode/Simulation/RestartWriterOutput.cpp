/*
 * Passes the controller's restart calls on to writer_ and answers the writer's calls back from
 * controller_ and SimulationClock. It keeps no copy of the step state: a record is put together
 * when asked for, and an applied one changes the clock and controller at once.
 */
#include "Simulation/RestartWriterOutput.h"

#include <string>

#include "Common/FatalError.h"
#include "Common/SimulationClock.h"
#include "Simulation/SimulationController.h"
#include "Simulation/SimulationModel.h"

// The controller calls the builder inside its own constructor, before it has a model, so its
// reference is only stored here. controller_ is declared before writer_ and is therefore bound
// when writer_ receives *this.
RestartWriterOutput::RestartWriterOutput(SimulationController& controller)
    : controller_(controller), writer_(*this, std::string())
{
}

int RestartWriterOutput::dump(const std::string& fileName)
{
    return writer_.dump(fileName);
}

void RestartWriterOutput::createRestartFile()
{
    writer_.createRestartFile();
}

void RestartWriterOutput::writeReportStep(int stepNumber)
{
    writer_.writeReportStep(stepNumber);
}

int RestartWriterOutput::readRestartTimes(double& requestedTime)
{
    return writer_.findRestartIndex(requestedTime);
}

void RestartWriterOutput::readRestartRecord(const std::string& fileName, int index)
{
    writer_.readRestartRecord(fileName, index);
}

void RestartWriterOutput::setWriteBehind(bool on)
{
    writer_.setWriteBehind(on);
}

RestartRecord RestartWriterOutput::currentRestartRecord()
{
    // Asking for a record also changes the controller: its record fields take the current values
    // first, and the record is filled from them.
    controller_.recordReportIndex = controller_.reportIndex;
    controller_.recordRegionTime = controller_.regionTime;
    RestartRecord record;
    record.time = SimulationClock::time;
    record.timeStep = SimulationClock::dt;
    record.stepMultiplier = controller_.stepMultiplier;
    record.regionTime = controller_.recordRegionTime;
    record.reportIndex = controller_.recordReportIndex;
    return record;
}

void RestartWriterOutput::applyRestartRecord(const RestartRecord& record)
{
    SimulationClock::time = record.time;
    SimulationClock::dt = record.timeStep;
    controller_.stepMultiplier = record.stepMultiplier;
    // Only the record fields are set; continueFromRestart checks the index against the region's
    // report steps before it becomes reportIndex.
    controller_.recordRegionTime = record.regionTime;
    controller_.recordReportIndex = record.reportIndex;
}

bool RestartWriterOutput::continuingRun() const
{
    return controller_.outputContinuesRun();
}

int RestartWriterOutput::modelCount() const
{
    return static_cast<int>(controller_.models().size());
}

ResultsWriter& RestartWriterOutput::modelResults(int model)
{
    // A negative index turns into a huge unsigned one, so at() throws for it as for one past the
    // end.
    SimulationModel* m = controller_.models().at(static_cast<std::size_t>(model)).get();
    if (m == nullptr || m->resultsWriter == nullptr)
        fatalError("Restart output: model " + std::to_string(model) + " has no results writer\n",
                   kExitInternalError);
    return *m->resultsWriter;
}

void RestartWriterOutput::dumpModel(int model, int recordIndex)
{
    SimulationModel* m = controller_.models().at(static_cast<std::size_t>(model)).get();
    // An entry emptied by deleteModels is skipped here, whereas modelResults ends the run on one.
    if (m != nullptr) m->dump(controller_.currentStep(), recordIndex);
}

std::unique_ptr<RestartOutput> makeRestartWriterOutput(SimulationController& controller)
{
    return std::make_unique<RestartWriterOutput>(controller);
}
