#pragma once
// Process-wide record of how and where the simulator writes its output: the
// output format, the two switches of the OUTPUT keyword and the names of the
// output files in use.  One instance for the whole process, created on first
// use with format 0, both switches false and empty names.  Every writer
// consults it at every write, so a change of format or file takes effect for
// all writers at once.  Used on the main thread only, between time steps.
//
// Header-only: the deck keywords (below the output library) set the two
// switches.

#include <cstdint>
#include <string>

// Output format codes: the OUTPUT keyword's words ASCII, HDF5 and NO.
enum OutputFormat : std::int32_t {
    kAsciiOutput = 0,
    kHdf5Output = 1,
    kNoOutput = 2,
};

// Output frequency codes: the OUTPUT keyword's words TIME, REPORT, NEWTON.
enum OutputFrequency : std::int32_t {
    kTimeStepOutput = 1,
    kReportStepOutput = 2,
    kNewtonStepOutput = 3,
};

struct OutputSettings {
    // An OutputFormat code; other values are refused by the writers' dump.
    std::int32_t format = kAsciiOutput;
    // OUTPUT's fourth word WITH_MAX_RHS: the results groups carry MAX_RHS;
    // never cleared once set.
    bool withMaxRhs = false;
    // OUTPUT's fourth word WELLS: the wells write their per-well report
    // files; never cleared once set.
    bool wells = false;
    // "<name>.rates.txt", set by the results writer's ASCII set-up.
    std::string ratesFileName;
    // "<name>.newtonsteps.vars.txt", "<name>.timesteps.vars.txt" or
    // "<name>.reportsteps.vars.txt", by the output frequency.
    std::string variablesFileName;
    // "<name>.CFL.txt".
    std::string cflFileName;
    // "<name>.H5", set only when the HDF5 output file is created.
    std::string hdf5FileName;

    static OutputSettings& instance()
    {
        static OutputSettings settings;
        return settings;
    }

    void setFormat(std::int32_t code) { format = code; }

    // The variables file for ASCII, the HDF5 file for HDF5, empty otherwise.
    std::string outputFileName() const
    {
        if (format == kAsciiOutput) return variablesFileName;
        if (format == kHdf5Output) return hdf5FileName;
        return std::string();
    }
};
