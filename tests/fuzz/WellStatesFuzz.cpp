// Fuzz target: the well-state records of an HDF5 results file as the
// optimisation problem reads them back after a run: the record count
// (length of /RESTART/TIMES), then the WELL_STATES column and time of every
// record, through the model's results writer.  The input is the file
// "RESULTS.H5".  HDF5's own error report is off (the output library switches
// it off); a refused file ends with the program's message.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Optimization/Problem/ModelResults.h"
#include "Output/ResultsWriter.h"
#include "ResultsFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = trux_fuzz::writeScratchFile("RESULTS.H5", data, size);
    trux_fuzz::runInput([&path] {
        trux_fuzz::setSeedRun();
        trux_fuzz::SeedModel model;
        ResultsWriter writer(model, trux_fuzz::kSeedModelGroup);
        const int stored = resultsRecordCount(path);
        std::vector<WellStateRecord> states;
        for (int k = 0; k < stored; ++k) writer.readWellStates(path, k, states);
    });
    return 0;
}
