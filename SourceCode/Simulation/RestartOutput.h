#pragma once
// What the simulation controller needs of the restart writer: the operations
// on the results file and on the restart records (group RESTART with TIMES,
// DELTA_T, DELTA_MULT, INPUT_TIME, INPUT_DATA, REPORT_INDEX, one element per
// record).
//
// The controller owns one writer for its whole life, made by the builder it
// is given, which receives the controller: the writer reads and writes the
// controller's restart fields (recordReportIndex, recordRegionTime,
// stepMultiplier, reportIndex, regionTime), its models, SimulationClock and
// the restart fields of SimulatorData.  The HDF5 writer of the output
// library is connected through an implementation of this interface.
//
// Every operation runs on the main thread, between time steps.

#include <functional>
#include <memory>
#include <string>

class SimulationController;

class RestartOutput {
public:
    virtual ~RestartOutput() = default;

    // Creates the results file "<fileName>.H5" for HDF5 output; nothing for
    // ASCII and no output.  Returns 0, or a negative code for a format it
    // cannot write.
    virtual int dump(const std::string& fileName) = 0;
    // For HDF5 output: the restart group in the results file, the models'
    // results opened in it, and on a pending restart the records before the
    // restart index copied from the restart file.
    virtual void createRestartFile() = 0;
    // Nothing while a restart is pending or without output; otherwise fills
    // the controller's record fields (report index, region time, region
    // index), appends a restart record (HDF5) and has every model of the
    // controller dump its state with `stepNumber`.
    virtual void writeReportStep(int stepNumber) = 0;
    // Index of the last record of the restart file whose time is below the
    // requested time or within 1e-12 of it (0 when none is); the requested
    // time becomes that record's time.  A requested time below 1e-12 gives 0
    // and is left unchanged.
    virtual int readRestartTimes(double& requestedTime) = 0;
    // Record `index` of `fileName` into the simulation clock, the
    // controller's stepMultiplier, recordRegionTime and recordReportIndex and
    // the restart region index of SimulatorData.
    virtual void readRestartRecord(const std::string& fileName, int index) = 0;
    // Whether a record's last writes may go on behind writeReportStep (the
    // HDF5 writer writes it on a thread of its own while the
    // next step runs); turning it off waits until every record is in the
    // file.  A writer that writes everything at once ignores it.
    virtual void setWriteBehind(bool /*on*/) {}
};

using RestartOutputBuilder = std::function<std::unique_ptr<RestartOutput>(SimulationController&)>;
