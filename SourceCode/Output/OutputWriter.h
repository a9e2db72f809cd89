#pragma once
// Base of the two writers of the output subsystem: the RestartWriter of the
// simulation controller and the per-model ResultsWriter.  It holds the
// writer's prefix, turns a dump request into the output files of the format
// chosen in OutputSettings, and creates the HDF5 output file "<name>.H5",
// which carries both the /RESTART group and one group per model.
//
// Ownership: the controller owns its restart writer, a model its results
// writer; both are destroyed through this base.  Main thread only.

#include <string>
#include <utility>

// Result of dump for a format code other than ASCII, HDF5 and none.
inline constexpr int kUnsupportedFormatResult = -4;

class OutputWriter {
public:
    // `prefix`: empty for the restart writer, the model's name for a results
    // writer.
    explicit OutputWriter(std::string prefix) : prefix_(std::move(prefix)) {}
    virtual ~OutputWriter() = default;
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    const std::string& prefix() const { return prefix_; }

    // By OutputSettings::format: ASCII createAsciiFiles(name); HDF5
    // createFile(name); none 0 and nothing created; any other code writes
    // "Dumping in others format than ASCII and HDF5 formats is not yet
    // supported\n" at the logger's message level pair and returns
    // kUnsupportedFormatResult.
    virtual int dump(const std::string& name);
    // Opens the writer's part of an output file; the base does nothing.
    virtual void open(const std::string& fileName);
    // Copies the first `count` records of the writer's datasets from the
    // source file into the current output file.
    virtual void copyRecordsFrom(const std::string& sourceFile, int count) = 0;
    // Creates the writer's plain-text files for `name`; 0 on success.
    virtual int createAsciiFiles(const std::string& name) = 0;
    // Creates (or empties) "<name>.H5" and makes it OutputSettings'
    // hdf5FileName; returns 0.  Refuses, before anything is created, a file
    // that is the restart source of the run under any spelling ("Critical
    // Error! Restart file and output file are the same.", exit code 1); a
    // file that cannot be created ends the run ("File <file> cannot be
    // created.", exit code 1).
    virtual int createFile(const std::string& name);

protected:
    std::string prefix_;
};
