#pragma once
// Process-wide record of how and where the simulator writes its output: the
// output format, the two switches of the OUTPUT keyword and the names of the
// output files in use.  One instance for the whole process, created on first
// use with format 0, both switches false and empty names.

#include <cstdint>
#include <string>

struct OutputSettings {
    // 0 ASCII, 1 HDF5, 2 none.
    std::int32_t format = 0;
    // OUTPUT's fourth word WITH_MAX_RHS; never cleared once set.
    bool withMaxRhs = false;
    // OUTPUT's fourth word WELLS: the wells write their per-well report
    // files; never cleared once set.
    bool wells = false;
    std::string ratesFileName;
    std::string variablesFileName;
    std::string cflFileName;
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
        if (format == 0) return variablesFileName;
        if (format == 1) return hdf5FileName;
        return std::string();
    }
};
