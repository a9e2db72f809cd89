// The device list of the command line: the table it fills, and the message
// and exit code of a bad list.

#include <gtest/gtest.h>

#include "LinearSolvers/GpuDeviceTable.h"
#include "OutputCapture.h"

namespace {

// Calls setupGpuDevices and reads the outcome back through gpuDeviceTable(). A second call
// replaces the first table, so the default of one device is checked before the three-device list
// goes in. Bad lists end the process, so each one runs as a death test in a child process.
TEST(GpuDeviceTable, FilledFromTheListOrDeviceZero)
{
    setupGpuDevices(nullptr);
    EXPECT_EQ(gpuDeviceTable().deviceCount, 1);
    EXPECT_EQ(gpuDeviceTable().deviceIds[0], 0);
    setupGpuDevices("2,0,5");
    const GpuDeviceTable& t = gpuDeviceTable();
    ASSERT_EQ(t.deviceCount, 3);
    EXPECT_EQ(t.deviceIds[0], 2);
    EXPECT_EQ(t.deviceIds[1], 0);
    EXPECT_EQ(t.deviceIds[2], 5);
    // The table holds three entries, but number 5 can only exist if devices 0 to 5 do, hence six.
    EXPECT_EQ(vdev::deviceCount(), 6);
    for (int d = 0; d < 3; ++d) {
        EXPECT_NE(t.copyStreams[d], nullptr);
        EXPECT_NE(t.computeStreams[d], t.copyStreams[d]);
    }
}

TEST(GpuDeviceTableDeathTest, BadListsEndTheRun)
{
    struct Case {
        const char* list;
        const char* message;
    };
    const Case cases[] = {
        {"0,,1", "Error: cuda_devices \\(third argument\\) \"0,,1\": not a comma-separated list of device numbers 0 to 7"},
        {"a", "Error: cuda_devices \\(third argument\\) \"a\": not a comma-separated list"},
        {"", "Error: cuda_devices \\(third argument\\) \"\": not a comma-separated list"},
        {"8", "\"8\": not a comma-separated list of device numbers 0 to 7"},
        {"12", "\"12\": not a comma-separated list"},
        {"0,1,", "\"0,1,\": not a comma-separated list"},
        {"1,0,1", "\"1,0,1\": names device 1 twice"},
        {"0,1,2,3,4,5,6,7,0", "names device 0 twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        // A death test matches its regular expression against standard error only, so standard
        // output is redirected there first. The pattern's literal parentheses need escapes.
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                setupGpuDevices(c.list);
            },
            ::testing::ExitedWithCode(255), c.message);
    }
}

}  // namespace
