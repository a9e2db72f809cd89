/*
 * Checks how vectors of doubles are written to text and binary files, read back from text, and
 * printed under a banner. The formats are pinned by exact strings and bytes, while a round trip
 * over special and random values shows that the text form loses nothing. Failures end the process
 * with code 1 and a message sent through the logger, so those tests run the call in a child
 * process by means of EXPECT_EXIT. The printing tests also look at the logger's levels and at the
 * number format left on a channel.
 */
#include "Common/VectorFiles.h"

#include "CommonTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace trux_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Adds nothing to its base; it gives these tests a suite name of their own.
class VectorFilesTest : public TempDirTest {};

// Comparing bit patterns tells -0.0 from 0.0, which the == operator treats as equal. Copying the
// bytes with memcpy is the defined way to read a double as an integer.
uint64_t bits(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

TEST_F(VectorFilesTest, TextFormat)
{
    saveVectorToFile("v.txt", std::vector<double>{1.0, -2.5});
    // The index takes 8 characters and the value is right-aligned in the next 30, which makes the
    // 38 checked below. A minus sign or a three-digit exponent uses up padding and does not widen
    // the line.
    const std::string expected = "       0        1.0000000000000000e+00\n"
                                 "       1       -2.5000000000000000e+00\n";
    EXPECT_EQ(readFile("v.txt"), expected);
    std::istringstream lines(readFile("v.txt"));
    std::string line;
    while (std::getline(lines, line)) EXPECT_EQ(line.size(), 38u);

    // The last value is subnormal and has fewer significant bits than a normal double, so its 17
    // digits show the nearest number that can be stored, not 4 followed by zeros.
    const double values[3] = {0.1, 1e300, -4e-310};
    saveVectorToFile("w.txt", 3, values);
    EXPECT_EQ(readFile("w.txt"), "       0        1.0000000000000001e-01\n"
                                 "       1       1.0000000000000001e+300\n"
                                 "       2      -3.9999999999999878e-310\n");

    saveVectorToFile("v.txt", std::vector<double>{}); // truncates
    EXPECT_EQ(readFile("v.txt"), "");
}

TEST_F(VectorFilesTest, TextRoundTripIsBitExact)
{
    // A fixed seed gives the same values in each run, so a failing index can be reproduced.
    std::mt19937_64 rng(42);
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  -2.5,
                                  0.1,
                                  1.0 / 3.0,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::denorm_min(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::infinity()};
    for (int i = 0; i < 2000; ++i) {
        // Random bit patterns spread over the whole range of exponents, very small numbers
        // included; a uniform draw over the range would give almost only huge ones. Patterns that
        // are infinite or not a number are skipped.
        const uint64_t b = rng();
        double x;
        std::memcpy(&x, &b, sizeof x);
        if (std::isfinite(x)) values.push_back(x);
    }
    // NaN goes last so that the exact comparison can stop one element short. The text does not
    // carry its bit pattern, so only the fact that it is NaN is checked.
    values.push_back(std::numeric_limits<double>::quiet_NaN());
    saveVectorToFile("round.txt", values);

    // Filled with a value that is not among the special cases, so an element the loader never
    // wrote would stand out.
    std::vector<double> back(values.size(), 12345.0);
    loadVectorFromFile("round.txt", static_cast<int>(back.size()), back.data());
    for (size_t i = 0; i + 1 < values.size(); ++i) ASSERT_EQ(bits(back[i]), bits(values[i])) << i;
    EXPECT_TRUE(std::isnan(back.back()));
}

TEST_F(VectorFilesTest, LoadReadsOnlyTheRequestedCount)
{
    saveVectorToFile("v.txt", std::vector<double>{1.0, -2.5});
    double two[2] = {0, 0};
    loadVectorFromFile("v.txt", 2, two);
    EXPECT_EQ(two[0], 1.0);
    EXPECT_EQ(two[1], -2.5);
    // The second element must still be 7 after a load of one value, although the file holds two:
    // the count limits what is written, not the length of the file.
    double one[2] = {7, 7};
    loadVectorFromFile("v.txt", 1, one);
    EXPECT_EQ(one[0], 1.0);
    EXPECT_EQ(one[1], 7.0);
    // With a count of 0 the pointer is not written through, so null is accepted.
    loadVectorFromFile("v.txt", 0, nullptr);

    // Any whitespace layout and exponent form is read.
    writeFile("loose.txt", "0 1.5\n 1\t-2E2   2 3e-1\n");
    double three[3];
    loadVectorFromFile("loose.txt", 3, three);
    EXPECT_EQ(three[0], 1.5);
    EXPECT_EQ(three[1], -200.0);
    EXPECT_EQ(three[2], 0.3);
}

TEST_F(VectorFilesTest, BinaryFormat)
{
    const std::vector<double> values = {1.0, -2.5, 1e-300};
    saveVectorToBinaryFile("v.bin", values);
    const std::string raw = readFile("v.bin");
    // Three doubles of 8 bytes each and nothing else: the file has no header and no count, so a
    // reader must work out the length from the file size.
    ASSERT_EQ(raw.size(), 24u);
    for (int i = 0; i < 3; ++i) {
        double x;
        std::memcpy(&x, raw.data() + 8 * i, 8);
        EXPECT_EQ(bits(x), bits(values[i]));
    }
    EXPECT_EQ(static_cast<unsigned char>(raw[7]), 0x3f); // little-endian 1.0 = 3ff0...
    EXPECT_EQ(static_cast<unsigned char>(raw[6]), 0xf0);
    saveVectorToBinaryFile("v.bin", {});
    EXPECT_EQ(readFile("v.bin").size(), 0u);
}

// Builds the expected title line. Half the title's length, rounded down, is taken from 36 on each
// side: 4 characters leave 34 + 4 + 34 = 72, while 3 characters leave 35 + 3 + 35 = 73. The cast
// to int matters for long titles: 80 characters give 36 - 40 = -4 and thus no fill, where unsigned
// arithmetic would wrap to a huge count.
std::string banner(char fill, const std::string& title)
{
    const int reps = 36 - static_cast<int>(title.size() / 2);
    const std::string side = reps > 0 ? std::string(reps, fill) : "";
    return side + title + side;
}

TEST_F(VectorFilesTest, PrintVectorShapes)
{
    struct Case {
        char fill;
        std::string title;
        std::vector<double> values;
        std::string expected;
    };
    // The closing line is 72 characters long whatever the title, even below one of 73 or 80.
    const std::string line72(72, '=');
    const std::string title80(80, 'T');
    const Case cases[] = {
        {'=', "abcd", {1.0, -2.5},
         "\n" + std::string(34, '=') + "abcd" + std::string(34, '=') + "\n" +
             "1.0000000000000000e+00\n-2.5000000000000000e+00\n" + line72 + "\n\n"},
        {'=', "abc", {}, "\n" + std::string(35, '=') + "abc" + std::string(35, '=') + "\n" + line72 + "\n\n"},
        {'-', "", {0.5}, "\n" + std::string(72, '-') + "\n5.0000000000000000e-01\n" + std::string(72, '-') + "\n\n"},
        {'=', title80, {}, "\n" + title80 + "\n" + line72 + "\n\n"},
        {'*', std::string(72, 'x'), {}, "\n" + std::string(72, 'x') + "\n" + std::string(72, '*') + "\n\n"},
        {'*', std::string(70, 'x'), {}, "\n*" + std::string(70, 'x') + "*\n" + std::string(72, '*') + "\n\n"},
    };
    for (const Case& c : cases) {
        // Cuts out the text between the first and second line ends and checks the hand-written
        // table against the formula before the real output is compared with either.
        EXPECT_EQ(c.expected.substr(1, c.expected.find('\n', 1) - 1), banner(c.fill, c.title));
        CaptureStdout();
        printVector(c.fill, c.title, c.values);
        EXPECT_EQ(GetCapturedStdout(), c.expected) << c.title;
    }

    // Pointer form, and the float format stays set afterwards.
    const double v[1] = {2.0};
    CaptureStdout();
    printVector('#', "xy", 1, v);
    // printVector leaves its scientific format with 16 decimals on the channel, so the 0.5 written
    // next appears in that form. Code that prints numbers afterwards has to set the format it
    // wants.
    Logger::instance().channel(1) << 0.5 << std::endl;
    EXPECT_EQ(GetCapturedStdout(), "\n" + std::string(35, '#') + "xy" + std::string(35, '#') +
                                       "\n2.0000000000000000e+00\n" + std::string(72, '#') + "\n\n" +
                                       "5.0000000000000000e-01\n");
}

TEST_F(VectorFilesTest, PrintVectorWritesAtTheMessageLevelPair)
{
    Logger& logger = Logger::instance();
    logger.openLogFile("print.log", false);
    logger.setFileLevel(2);
    logger.setScreenLevel(1);

    // A message goes out where its level is not above the level set: 2 reaches the file, which is
    // set to 2, but 3 does not reach the screen, which is set to 1.
    logger.pushLevelPair(2, 3); // file only
    CaptureStdout();
    printVector('=', "ab", std::vector<double>{1.0});
    EXPECT_EQ(GetCapturedStdout(), "");
    logger.channel(2, 3) << std::flush; // only a line end or a flush empties the buffer
    const std::string printed =
        "\n" + std::string(35, '=') + "ab" + std::string(35, '=') + "\n1.0000000000000000e+00\n" + std::string(72, '=') + "\n\n";
    EXPECT_EQ(readFile("print.log"), printed);
    // The screen was not reached, so its format is unchanged.
    CaptureStdout();
    logger.channel(1) << 0.5 << std::endl;
    EXPECT_EQ(GetCapturedStdout(), "0.5\n");

    logger.pushLevelPair(3, 3); // neither
    CaptureStdout();
    printVector('=', "ab", std::vector<double>{1.0});
    EXPECT_EQ(GetCapturedStdout(), "");
    // Taking off the pair (3, 3) brings back (2, 3), which also shows that printVector left the
    // stack of pairs as it found it.
    logger.popLevelPair();
    EXPECT_EQ(logger.getMessageFileLevel(), 2);
    EXPECT_EQ(logger.getMessageScreenLevel(), 3);
}

TEST_F(VectorFilesTest, SaveIntoMissingDirectoryExits)
{
    // Death tests match standard error, so the child first sends its standard output there. The
    // pattern is anchored at both ends, which rules out any further text around the message.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            saveVectorToFile("no_dir/v.txt", std::vector<double>{1.0});
        },
        testing::ExitedWithCode(1), "^could not open file no_dir/v\\.txt for saving\n$");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            saveVectorToBinaryFile("no_dir/v.bin", std::vector<double>{1.0});
        },
        testing::ExitedWithCode(1), "^could not open file no_dir/v\\.bin for saving\n$");
}

TEST_F(VectorFilesTest, SaveFailureGoesToTheLog)
{
    // Screen level -1 keeps the message off the screen, and the empty pattern accepts whatever
    // appears there. The log file written by the child remains on disk, where the parent reads it
    // after the child has exited.
    EXPECT_EXIT(
        {
            Logger::instance().setScreenLevel(-1);
            Logger::instance().openLogFile("fail.log", false);
            saveVectorToFile("no_dir/v.txt", std::vector<double>{1.0});
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(readFile("fail.log"), "could not open file no_dir/v.txt for saving\n");
}

TEST_F(VectorFilesTest, LoadFailuresExit)
{
    EXPECT_EXIT(
        {
            stdoutToStderr();
            double v[1];
            loadVectorFromFile("missing.txt", 1, v);
        },
        testing::ExitedWithCode(1), "^could not open file missing\\.txt for loading\n$");

    // The number in the message is the zero-based position of the first value that could not be
    // read: values 0 and 1 are there, so loading three fails at 2.
    saveVectorToFile("short.txt", std::vector<double>{1.0, 2.0});
    EXPECT_EXIT(
        {
            stdoutToStderr();
            double v[3];
            loadVectorFromFile("short.txt", 3, v);
        },
        testing::ExitedWithCode(1), "^could not read value 2 of 3 from file short\\.txt\n$");

    writeFile("bad.txt", "0 1.0\n1 abc\n");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            double v[2];
            loadVectorFromFile("bad.txt", 2, v);
        },
        testing::ExitedWithCode(1), "^could not read value 1 of 2 from file bad\\.txt\n$");

    // An index with no value after it counts as a failed read of that entry, not as a shorter
    // vector.
    writeFile("index_only.txt", "0\n");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            double v[1];
            loadVectorFromFile("index_only.txt", 1, v);
        },
        testing::ExitedWithCode(1), "^could not read value 0 of 1 from file index_only\\.txt\n$");

    // A directory opens as a stream on Linux but cannot be read.
    std::filesystem::create_directory("dir.txt");
    // Either outcome is accepted, failing to open or failing to read, because the point at which a
    // directory is refused depends on the platform.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            double v[1];
            loadVectorFromFile("dir.txt", 1, v);
        },
        testing::ExitedWithCode(1), "from file dir\\.txt\n|for loading\n");
}

} // namespace
