// The named-array registry: ids, memory figures, re-allocation through one
// member, clearing and its report, failed look-ups and the exit message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "OutputCapture.h"
#include "SchurSolvers/Allocator.h"
#include "SchurSolvers/LibraryVerbosity.h"
#include "SchurSolvers/SolverStatistics.h"

namespace {

using schur::Allocator;
using schur::AllocatorClass;

// Exercises a process-wide registry that groups int and double arrays by owning class: registering
// gives an id, the id finds the record, allocations fill that record and clearing empties it. This
// helper runs a callable with standard output redirected and returns the text, which is how the
// clearing reports are compared; captures must not be nested. The registry and the verbosity level
// are shared by the tests in a process, and the first test expects ids 1 and 2, so nothing may
// have registered before it. Look-ups that end the program run in child processes.
std::string captured(auto body)
{
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

TEST(Allocator, IdsCountsReallocationAndClearing)
{
    Allocator& registry = Allocator::instance();
    EXPECT_EQ(registry.registerClass("Owner"), 1u);
    EXPECT_EQ(registry.registerClass("Owner"), 2u);  // the same name is a new class
    EXPECT_EQ(registry.classWithID_(2).name, "Owner");
    EXPECT_NE(&registry.classWithID_(1), &registry.classWithID_(2));

    AllocatorClass& owner = registry.classWithID_(1);
    int* first = nullptr;
    int* second = nullptr;
    double* third = nullptr;
    registry.allocateIntArray(owner, first, 10, "first");
    // No name is given here or for the double array, so the registry enters its own defaults,
    // int_array and double_array.
    registry.allocateIntArray(owner, second, 20);
    registry.allocateDoubleArray(owner, third, 5);
    EXPECT_EQ(owner.memoryUsage(), 160.0);  // 4 x 30 + 8 x 5
    EXPECT_EQ(owner.intNames, (std::vector<std::string>{"first", "int_array"}));
    EXPECT_EQ(owner.doubleNames, (std::vector<std::string>{"double_array"}));

    // Through the same member: the old array goes, the entry stays as first
    // registered (name and count), so the memory figure does not change.
    registry.allocateIntArray(owner, first, 50, "again");
    // Writes all 50 elements because the recorded count stays 10 and cannot show that the array
    // grew.
    for (int i = 0; i < 50; ++i) first[i] = i;
    EXPECT_EQ(owner.intNames, (std::vector<std::string>{"first", "int_array"}));
    EXPECT_EQ(owner.intCounts, (std::vector<std::int64_t>{10, 20}));
    // The figure follows the registered counts, not the live sizes: with 50 ints in first it would
    // be 4 x 70 + 8 x 5 = 320.
    EXPECT_EQ(owner.memoryUsage(), 160.0);

    EXPECT_EQ(captured([&] { registry.clearClass(owner); }), "");
    EXPECT_TRUE(owner.intPointers.empty() && owner.doublePointers.empty() && owner.intNames.empty());
    EXPECT_EQ(owner.memoryUsage(), 0.0);
    // A second clearing frees nothing; at level 5 it still names the class.
    schur::libraryVerboseLevel = schur::kAllocatorReportLevel;
    EXPECT_EQ(captured([&] { registry.clearClass(owner); }), "Clearing class with name: Owner\n");

    // After clearing, the member registers anew with its new name and count.
    registry.allocateIntArray(owner, first, 7, "renewed");
    EXPECT_EQ(owner.intNames, (std::vector<std::string>{"renewed"}));
    // 4 x 7 = 28; the earlier count of 10 would give 40.
    EXPECT_EQ(owner.memoryUsage(), 28.0);
    registry.clearClass(owner);
}

TEST(Allocator, ClearingReportOnlyAtLevelFive)
{
    Allocator& registry = Allocator::instance();
    // The id is kept from the call, so this test does not depend on how many classes were
    // registered before.
    const std::uint64_t id = registry.registerClass("Krylov");
    // Level 6 is as silent as 3, so the report depends on the level being exactly 5, not at least
    // 5.
    const struct {
        int level;
        const char* report;
    } cases[] = {
        {0, ""},
        {3, ""},
        {6, ""},
        {5, "Clearing class with name: Krylov\n"
            "class Krylov deleting int pointer with name pivots\n"
            "class Krylov deleting double pointer with name double_array\n"
            "class Krylov deleting double pointer with name work\n"},
    };
    for (const auto& c : cases) {
        int* pivots = nullptr;
        double* a = nullptr;
        double* b = nullptr;
        AllocatorClass& record = registry.classWithID_(id);
        // A double array is registered before the int one, yet the expected report lists ints
        // first, then doubles in the order they were registered.
        registry.allocateDoubleArray(record, a, 3);
        registry.allocateIntArray(record, pivots, 4, "pivots");
        registry.allocateDoubleArray(record, b, 8, "work");
        schur::libraryVerboseLevel = c.level;
        EXPECT_EQ(captured([&] { registry.clearClass(record); }), c.report) << "level " << c.level;
    }
}

TEST(AllocatorDeathTest, FailedLookUpsEndTheRunWithCodeOne)
{
    // In this style the child starts the program again and reruns the test up to the exit
    // statement, so "Only" is registered there too and gets id 1.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Allocator::instance().registerClass("Only");
    // Ids start at 1, so 0 lies below the range and 2 is one past the single registered class.
    const struct {
        void (*call)();
        const char* message;
    } cases[] = {
        {[] { Allocator::instance().classWithID_(0); }, "Allocator::classWithID_(0), find failed\n"},
        {[] { Allocator::instance().classWithID_(2); }, "Allocator::classWithID_(2), find failed\n"},
        {[] { schur::SolverStatistics::startTimer(0); }, "SolverStatistics::findID_(0), find failed\n"},
        {[] { schur::SolverStatistics::stopTimer(0); }, "SolverStatistics::findID_(0), find failed\n"},
    };
    for (const auto& c : cases) {
        // Exit tests match standard error only, so the child redirects its output before the call.
        // The pattern is anchored at the start but open at the end, which leaves room for text
        // written during exit.
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                c.call();
            },
            testing::ExitedWithCode(1), "^" + trux_test::literal(c.message));
    }
}

TEST(AllocatorDeathTest, ProcessExitWritesTheDestructorLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The registry is first touched so that it exists, and std::exit then runs the destructors of
    // static objects. Anchors at both ends allow the destructor's line and nothing else.
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            schur::Allocator::instance();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^~destructor Allocator\\(\\)\n$");
}

}  // namespace
