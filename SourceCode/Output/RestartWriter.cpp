/*
 * Keeps the restart bookkeeping of a run and drives the results writers of its models. createFile
 * decides whether the output file of the run is kept or made anew, and initRestartGroup acts on
 * that decision, so createFile has to come first. createRestartFile then brings over the earlier
 * records of a pending restart, after which writeReportStep adds one restart record and one dump
 * per model at each report. Going the other way, findRestartIndex turns a requested time into a
 * record index and readRestartRecord loads that record into the controller. The record index ties
 * the parts together: entry k of each restart dataset describes the same report.
 */
#include "Output/RestartWriter.h"

#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/StepRecord.h"
#include "Input/SimulatorData.h"
#include "Output/H5Handle.h"
#include "Output/H5Helpers.h"
#include "Layout/OutputSettings.h"
#include "Output/ResultsDatasets.h"
#include "Output/ResultsWriter.h"
#include "Output/RunOutputData.h"

namespace RS = RestartDatasets;

namespace {

// Restart times closer than this are the same time.
constexpr double kTimeTolerance = 1e-12;

// The six datasets are made together because appendRestartRecord extends each of them by one
// element and readRestartRecord reads them all at one index. A missing one would make the index
// mean different reports.
void createRestartGroup(hid_t file)
{
    H5Group group(H5Gcreate2(file, RS::kGroup, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    if (!group.valid()) h5Failure(file, RS::kGroup, "create group");
    H5Helpers::createExtendable1D(group, RS::kDeltaT, H5T_NATIVE_DOUBLE, 1);
    H5Helpers::createExtendable1D(group, RS::kDeltaMult, H5T_NATIVE_DOUBLE, 1);
    H5Helpers::createExtendable1D(group, RS::kInputTime, H5T_NATIVE_DOUBLE, 1);
    H5Helpers::createExtendable1D(group, RS::kInputData, H5T_NATIVE_INT, 1);
    H5Helpers::createExtendable1D(group, RS::kReportIndex, H5T_NATIVE_INT, 1);
    H5Helpers::createExtendable1D(group, RS::kTimes, H5T_NATIVE_DOUBLE, 1);
}

} // namespace

RestartWriter::RestartWriter(RestartController& controller, const std::string& prefix)
    : OutputWriter(prefix), controller_(controller)
{
}

int RestartWriter::createAsciiFiles(const std::string& name)
{
    // The results writers keep the plain-text series; they learn their file
    // names from the same request.
    int result = 0;
    // A failing model does not stop the loop, so the models after it still get their files. Only
    // the first nonzero code is kept: results 0, -2, -1 return -2.
    for (int m = 0; m < controller_.modelCount(); ++m) {
        const int r = controller_.modelResults(m).createAsciiFiles(name);
        if (result == 0) result = r;
    }
    return result;
}

int RestartWriter::createFile(const std::string& name)
{
    const std::string fileName = name + ".H5";
    // Both conditions are needed: a new run must not keep the records of an old one, and a
    // continued run may ask for another file. The answer is stored because initRestartGroup later
    // chooses by it between keeping and truncating.
    keptFile_ = controller_.continuingRun() && runFile_.sameFileAs(FileIdentity::of(fileName));
    if (keptFile_) {
        // This path skips OutputWriter::createFile, so the name is set here; initRestartGroup and
        // the record writers take the file from this setting.
        OutputSettings::instance().hdf5FileName = fileName;
        Logger::instance().channel(kAllLevel) << "Output continues in file " << fileName << "\n";
        return 0;
    }
    const int result = OutputWriter::createFile(name);
    // The name passed to the base class has no extension, while the identity is that of the full
    // file name. It is taken again in initRestartGroup once HDF5 has created the file.
    runFile_ = FileIdentity::of(fileName);
    return result;
}

void RestartWriter::initRestartGroup()
{
    const std::string& fileName = OutputSettings::instance().hdf5FileName;
    if (keptFile_) {
        // The records of the earlier input regions stay; the models find
        // their groups and add only what they lack.
        H5File file = openFileReadWrite(fileName);
        // A kept file that has no restart group yet gets an empty one; an existing group is left
        // untouched.
        if (!tryOpenGroup(file, RS::kGroup).valid()) createRestartGroup(file);
    } else {
        h5Initialize();
        H5check();
        // H5F_ACC_TRUNC discards whatever a file of this name held, which is why the kept file
        // must not come this way.
        H5File file(H5Fcreate(fileName.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
        if (!file.valid()) fatalError("File " + fileName + " cannot be created.\n", kExitInputError);
        createRestartGroup(file);
        runFile_ = FileIdentity::of(fileName);
    }
    // The restart group has to exist by now, since each model sizes its missing datasets by the
    // number of records in the file. The file handle of either branch is out of scope before the
    // models open the file by name.
    for (int m = 0; m < controller_.modelCount(); ++m) controller_.modelResults(m).open(fileName);
}

void RestartWriter::createRestartFile()
{
    if (OutputSettings::instance().format != kHdf5Output) return;
    initRestartGroup();
    const RunOutputData run = RunOutputData::current();
    if (run.restartMode != kRestartPending) return;
    // The restart index serves as a count here: with 5, records 0 to 4 are copied and the next
    // append becomes record 5. The models copy the same count, which keeps their records in step
    // with the restart group.
    copyRecordsFrom(run.restartFileName, run.restartIndex);
    for (int m = 0; m < controller_.modelCount(); ++m)
        controller_.modelResults(m).copyRecordsFrom(run.restartFileName, run.restartIndex);
}

void RestartWriter::writeReportStep(int recordIndex)
{
    const RunOutputData run = RunOutputData::current();
    if (run.restartMode == kRestartPending || run.outputFormat == kNoOutput) return;
    // Outside HDF5 there is no restart record, and each model only dumps its state.
    if (OutputSettings::instance().format != kHdf5Output) {
        for (int m = 0; m < controller_.modelCount(); ++m) controller_.dumpModel(m, recordIndex);
        return;
    }
    // The restart record and every model's records of this step go through
    // one open of the results file.
    const H5WriteSession session(OutputSettings::instance().hdf5FileName, writeBehind_);
    // The restart record goes to the end of its datasets whatever recordIndex is, so the caller's
    // index has to agree with the number of records already stored.
    appendRestartRecord();
    for (int m = 0; m < controller_.modelCount(); ++m) controller_.dumpModel(m, recordIndex);
}

void RestartWriter::setWriteBehind(bool on)
{
    // The flag is read when writeReportStep builds its session, so a change takes effect from the
    // next report on.
    writeBehind_ = on;
    if (!on) finishWritingBehind();
}

RestartRecord RestartWriter::fillRestartRecord()
{
    RestartRecord record = controller_.currentRestartRecord();
    SimulatorData& data = SimulatorData::instance();
    // Filling a record also changes the simulator data, so this is not a pure query: from here on
    // the restart region is the one now being simulated.
    data.restartRegion = data.currentRegion;
    record.regionIndex = data.currentRegion;
    return record;
}

void RestartWriter::appendRestartRecord()
{
    // The record and the file name are captured by value, because the write may run after the
    // simulation has moved on. Reading the controller inside the lambda could store a later state.
    std::function<void()> write = [record = fillRestartRecord(),
                                   fileName = OutputSettings::instance().hdf5FileName] {
        H5File file = openFileReadWrite(fileName);
        H5Group group = openGroup(file, RS::kGroup);
        H5Helpers::appendElement(group, RS::kTimes, record.time);
        H5Helpers::appendElement(group, RS::kDeltaT, record.timeStep);
        H5Helpers::appendElement(group, RS::kDeltaMult, record.stepMultiplier);
        H5Helpers::appendElement(group, RS::kInputTime, record.regionTime);
        H5Helpers::appendElement(group, RS::kInputData, record.regionIndex);
        H5Helpers::appendElement(group, RS::kReportIndex, record.reportIndex);
    };
    // When the session takes the write, it must not run here as well, or the record would be
    // appended twice. Otherwise it runs at once.
    if (!H5WriteSession::keepForWriterThread(write)) write();
}

int RestartWriter::findRestartIndex(double& time)
{
    // The start of the run needs no stored record, and the caller's time is left unchanged.
    if (time < kZeroTime) return 0;
    const std::string fileName = RunOutputData::current().restartFileName;
    std::vector<double> times;
    {
        H5File file = openFileReadOnly(fileName);
        H5Helpers::readDoubleDataset(file, RS::kTimesPath, times);
    }
    if (times.empty())
        fatalError("Restart file '" + fileName + "' holds no restart record (" + RS::kTimesPath + " is empty)\n",
                   kExitInputError);
    // The search runs from the last record backwards, so of several equal times the latest record
    // wins. With stored times 0, 10 and 20, a request for 15 gives index 1 and sets time to 10,
    // while 25 gives index 2 and 20.
    int i = static_cast<int>(times.size()) - 1;
    while (i >= 0 && !(time > times[i] || std::fabs(time - times[i]) < kTimeTolerance)) --i;
    // Reached when every stored time is later than the request: with times 5 and 10, a request for
    // 3 gives record 0 and time becomes 5.
    if (i < 0) i = 0;
    time = times[i];
    return i;
}

void RestartWriter::readRestartRecord(const std::string& fileName, int index)
{
    // Checked before the cast, since a negative index would turn into a huge unsigned one.
    if (index < 0) fatalError("Restart file '" + fileName + "': negative record index\n", kExitInputError);
    const hsize_t k = static_cast<hsize_t>(index);
    RestartRecord record;
    {
        H5File file = openFileReadOnly(fileName);
        H5Group group = openGroup(file, RS::kGroup);
        H5Helpers::readDatasetElement(group, RS::kTimes, k, record.time);
        H5Helpers::readDatasetElement(group, RS::kDeltaT, k, record.timeStep);
        H5Helpers::readDatasetElement(group, RS::kDeltaMult, k, record.stepMultiplier);
        H5Helpers::readDatasetElement(group, RS::kInputTime, k, record.regionTime);
        H5Helpers::readDatasetElement(group, RS::kInputData, k, record.regionIndex);
        H5Helpers::readDatasetElement(group, RS::kReportIndex, k, record.reportIndex);
    }
    // The simulator data and the controller change only after all six values have been read and
    // the file handle has gone out of scope.
    SimulatorData::instance().restartRegion = record.regionIndex;
    controller_.applyRestartRecord(record);
}

void RestartWriter::copyRecordsFrom(const std::string& sourceFile, int count)
{
    if (count <= 0) return;
    const hsize_t k = static_cast<hsize_t>(count);
    H5File source = openFileReadOnly(sourceFile);
    H5File destination = openFileReadWrite(OutputSettings::instance().hdf5FileName);
    // The copies work from the root of both files, so each dataset name needs the group in front,
    // as in RESTART/TIMES.
    const std::string group = std::string(RS::kGroup) + "/";
    // The copy is typed, so the four datasets of doubles and the two of ints go through separate
    // loops.
    for (const char* name : {RS::kTimes, RS::kDeltaT, RS::kDeltaMult, RS::kInputTime})
        H5Helpers::copyLeadingRecords<double>(source, destination, group + name, k, 1);
    for (const char* name : {RS::kInputData, RS::kReportIndex})
        H5Helpers::copyLeadingRecords<int>(source, destination, group + name, k, 1);
}
