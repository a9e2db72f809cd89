#pragma once
// The restart writer of the simulation controller: keeps one restart record
// per report in the group /RESTART of the HDF5 output file - six growable
// 1-D datasets of equal length (TIMES, DELTA_T, DELTA_MULT, INPUT_TIME as
// native double; INPUT_DATA, REPORT_INDEX as native int) - and, for a
// restarted run, finds the record to resume from in the restart source,
// reads it back and copies the earlier records into the new file so that it
// continues the old numbering.  The length of /RESTART/TIMES is the record
// count of the whole file: record k of every model group belongs to
// TIMES[k].
//
// The restart source (RESTART keyword) is only ever opened read-only, and
// is never the output file under any spelling (OutputWriter::createFile).
// When a later input region of the same run asks for output again under the
// same file name, the file and its records are kept.
//
// Owned by the controller; main thread only, between time steps.

#include <string>

#include "Output/FileIdentity.h"
#include "Output/OutputWriter.h"
#include "Output/RestartController.h"

class RestartWriter : public OutputWriter {
public:
    RestartWriter(RestartController& controller, const std::string& prefix);

    // In ASCII format: every model's results writer forms its plain-text
    // files for `name`; returns 0, or the first failure code of a model.
    int createAsciiFiles(const std::string& name) override;
    // The output file of a continued run is kept as it is (same file, same
    // run); otherwise OutputWriter::createFile.
    int createFile(const std::string& name) override;
    // Copies the first `count` restart records of the source file into the
    // output file (nothing for 0).
    void copyRecordsFrom(const std::string& sourceFile, int count) override;

    // In HDF5 format: initRestartGroup, then, on a pending restart, the
    // copies of the restart source's first restartIndex records (restart
    // group, then every model group).
    void createRestartFile();
    // Creates the output file with its empty restart group (or keeps the
    // continued file with its records) and has every model open its group.
    void initRestartGroup();
    // Unless a restart is pending or the output format is none: in HDF5
    // format appends a restart record; then every model dumps its state
    // with `recordIndex`.
    virtual void writeReportStep(int recordIndex);
    // Whether the HDF5 records of writeReportStep finish on the results
    // file's writer thread (H5WriteBehind.h): their last writes - the chunks
    // written, the file closed - then overlap the next time
    // step.  Off (the default), every record is in the file when
    // writeReportStep returns; turning it off waits for the writes handed
    // over.  Any other use of the file waits for them too.
    void setWriteBehind(bool on);
    // Appends the current record to the six datasets (in a session that
    // finishes behind: hands the append to it).
    void appendRestartRecord();
    // The controller's record of the current state, with the current input
    // region, which also becomes the simulator data's restart region.
    RestartRecord fillRestartRecord();
    // The record to resume from for the requested time t (0 below 1e-12,
    // without opening the file): the last stored record at or before t
    // (within 1e-12), or record 0 when t lies before all; t becomes the
    // stored time.  A restart source without records ends the run.
    int findRestartIndex(double& time);
    // Reads record `index` of `fileName` (read-only) into the controller and
    // the simulator data's restart region.
    void readRestartRecord(const std::string& fileName, int index);

private:
    RestartController& controller_;
    // The output file this writer created for the run in progress, and
    // whether the last createFile kept it.
    FileIdentity runFile_;
    bool keptFile_ = false;
    bool writeBehind_ = false;
};
