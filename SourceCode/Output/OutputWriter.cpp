/*
 * Turns a dump request into output files by the process-wide format code; for HDF5 it leaves an
 * empty "<name>.H5", closed again at once, which later writes must reopen by the name kept in the
 * settings.
 */
#include "Output/OutputWriter.h"
#include "Output/ResultsFileLock.h"

#include <ostream>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "Output/FileIdentity.h"
#include "Output/H5Handle.h"
#include "Layout/OutputSettings.h"

int OutputWriter::dump(const std::string& name)
{
    switch (OutputSettings::instance().format) {
    case kAsciiOutput:
        return createAsciiFiles(name);
    case kHdf5Output:
        return createFile(name);
    case kNoOutput:
        return 0;
    default: {
        Logger& logger = Logger::instance();
        logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel())
            << "Dumping in others format than ASCII and HDF5 formats is not yet supported\n";
        return kUnsupportedFormatResult;
    }
    }
}

void OutputWriter::open(const std::string& /*fileName*/) {}

int OutputWriter::createFile(const std::string& name)
{
    OutputSettings& settings = OutputSettings::instance();
    settings.hdf5FileName = name + ".H5";
    // The names may differ in spelling (a link, "./x" for "x"): only the
    // files themselves tell whether truncating would destroy the source.
    if (sameFile(settings.hdf5FileName, SimulatorData::instance().controls.restartFile))
        fatalError("Critical Error! Restart file and output file are the same.\n", kExitInputError);
    // Comes after the same-file check and before H5Fcreate, because H5F_ACC_TRUNC discards
    // whatever an existing file of that name holds.
    claimResultsFile(settings.hdf5FileName);
    Logger::instance().channel(kAllLevel) << "Filename passed to H5Fcreate is: " << settings.hdf5FileName << "\n";
    // Waits for a record still out on the writer thread and closes the file that thread kept open,
    // so the create below never runs beside another library call.
    h5Initialize();
    H5check();
    H5File file(H5Fcreate(settings.hdf5FileName.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
    if (!file.valid()) fatalError("File " + settings.hdf5FileName + " cannot be created.\n", kExitInputError);
    file.reset();
    return 0;
}
