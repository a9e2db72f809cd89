/*
 * Checks how an OutputWriter turns a dump request into a file. The output format picks the branch,
 * the HDF5 branch creates a file named after the request plus ".H5", and a restart file that is
 * that same file ends the run before anything is overwritten. A small subclass replaces the
 * plain-text set-up, so a test can tell that this branch was taken without such files being
 * written. Cases that end the run execute in a death test's child process, which shares the test's
 * directory.
 */
#include "Output/OutputWriter.h"

#include <filesystem>

#include "OutputTestSupport.h"

using namespace output_test;

namespace {

// A writer whose plain-text set-up only counts its calls.
struct CountingWriter : OutputWriter {
    CountingWriter() : OutputWriter("") {}
    void copyRecordsFrom(const std::string&, int) override {}
    int createAsciiFiles(const std::string& name) override
    {
        asciiNames.push_back(name);
        // Differs from the 0 that the no-output and HDF5 branches return, so a 7 from dump shows
        // that this result was passed on.
        return 7;
    }
    std::vector<std::string> asciiNames;
};

const std::string kSameFileMessage = "Critical Error! Restart file and output file are the same.\n";

} // namespace

using OutputWriterTest = OutputTest;

TEST_F(OutputWriterTest, DumpFollowsTheFormat)
{
    CountingWriter writer;
    OutputSettings& settings = OutputSettings::instance();

    // The order of the formats matters: the checks that r.SIM.H5 is absent hold only until the
    // HDF5 case creates it.
    settings.setFormat(kNoOutput);
    EXPECT_EQ(writer.dump("r.SIM"), 0);
    EXPECT_FALSE(trux_test::fileExists("r.SIM.H5"));
    EXPECT_EQ(settings.outputFileName(), "");

    settings.setFormat(kAsciiOutput);
    EXPECT_EQ(writer.dump("r.SIM"), 7);
    EXPECT_EQ(writer.asciiNames, std::vector<std::string>{"r.SIM"});
    EXPECT_FALSE(trux_test::fileExists("r.SIM.H5"));

    settings.setFormat(kHdf5Output);
    EXPECT_EQ(writer.dump("r.SIM"), 0);
    EXPECT_EQ(settings.hdf5FileName, "r.SIM.H5");
    EXPECT_EQ(settings.outputFileName(), "r.SIM.H5");
    EXPECT_TRUE(isHdf5File("r.SIM.H5"));

    // A format that dump does not handle. The base name changes to q because r.SIM.H5 exists by
    // now.
    settings.setFormat(5);
    testing::internal::CaptureStdout();
    EXPECT_EQ(writer.dump("q"), kUnsupportedFormatResult);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Dumping in others format than ASCII and HDF5 formats is not yet supported\n");
    EXPECT_FALSE(trux_test::fileExists("q.H5"));
}

TEST_F(OutputWriterTest, CreateFileEmptiesAnExistingFile)
{
    // These bytes are no HDF5 file, so creation has to truncate them; a size below 1000 shows that
    // they were not kept.
    trux_test::writeFile("r.SIM.H5", std::string(1000, 'x'));
    CountingWriter writer;
    EXPECT_EQ(writer.createFile("r.SIM"), 0);
    EXPECT_TRUE(isHdf5File("r.SIM.H5"));
    EXPECT_LT(std::filesystem::file_size("r.SIM.H5"), 1000u);
    // Without a RESTART keyword the empty restart name matches nothing.
    EXPECT_TRUE(SimulatorData::instance().controls.restartFile.empty());
}

TEST_F(OutputWriterTest, RestartSourceIsNeverTheOutputFile)
{
    trux_test::writeFile("r.SIM.H5", "the earlier run's records");
    // A death test's child runs this again in the same directory.
    std::error_code ec;
    std::filesystem::create_directory("sub", ec);
    // The target is resolved from the link's own directory, hence the "../". On a second pass the
    // link exists already, and passing ec keeps that from throwing.
    std::filesystem::create_symlink("../r.SIM.H5", "sub/link.H5", ec);
    const std::string absolute = std::filesystem::absolute("r.SIM.H5").string();
    // Five spellings of one file, of which a plain comparison of names would catch just the first.
    for (const std::string& restart : {std::string("r.SIM.H5"), std::string("./r.SIM.H5"), absolute,
                                       std::string("sub/link.H5"), std::string("sub/../r.SIM.H5")}) {
        SimulatorData::instance().controls.restartFile = restart;
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                CountingWriter writer;
                writer.createFile("r.SIM");
            },
            testing::ExitedWithCode(kExitInputError), "^" + quoted(kSameFileMessage) + "$")
            << restart;
        // The child ran in this directory, so unchanged text shows that the check comes before the
        // truncation.
        EXPECT_EQ(trux_test::readFile("r.SIM.H5"), "the earlier run's records");
    }
    // The same name written differently in the dump request.
    SimulatorData::instance().controls.restartFile = "r.SIM.H5";
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            CountingWriter writer;
            writer.createFile("./r.SIM");
        },
        testing::ExitedWithCode(kExitInputError), "^" + quoted(kSameFileMessage) + "$");
    // Another file is fine.
    CountingWriter writer;
    EXPECT_EQ(writer.createFile("s.SIM"), 0);
    EXPECT_EQ(trux_test::readFile("r.SIM.H5"), "the earlier run's records");
}

TEST_F(OutputWriterTest, UncreatableFileEndsTheRun)
{
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            CountingWriter writer;
            writer.createFile("missing_dir/r.SIM");
        },
        testing::ExitedWithCode(kExitInputError), "^" + quoted("File missing_dir/r.SIM.H5 cannot be created.\n") + "$");
}
