// The allocation-failure scope and the end-of-run handler of the shared
// error path.
#include "Common/AllocationFailure.h"
#include "Common/EndRunHandler.h"
#include "Common/FatalError.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>

#include "OutputCapture.h"
#include "SanitizerBuild.h"

namespace {

using trux_test::kAddressSanitizerBuild;

// Serves only as an address to recognise. The test compares the installed handler with it and does
// not let an allocation fail while it is installed.
void otherHandler() {}

TEST(AllocationFailureScope, InstallsAndRestoresTheNewHandler)
{
    std::set_new_handler(&otherHandler);
    {
        AllocationFailureScope scope;
        EXPECT_NE(std::get_new_handler(), &otherHandler);
        EXPECT_NE(std::get_new_handler(), nullptr);
        EXPECT_STREQ(allocationFailureMessage(), kAllocationFailureMessage);
        setAllocationFailureMessage("grid of 7 cells\n");
        EXPECT_STREQ(allocationFailureMessage(), "grid of 7 cells\n");
    }
    EXPECT_EQ(std::get_new_handler(), &otherHandler);
    // otherHandler returns without freeing memory, and operator new retries after its handler
    // returns. Left installed, it would turn a failing allocation in a later test into an endless
    // loop.
    std::set_new_handler(nullptr);
    // A message longer than the buffer is cut, not overrun.
    setAllocationFailureMessage(std::string(2000, 'x'));
    // Of the 2000 characters 511 are kept, followed by the terminating null.
    EXPECT_EQ(std::string(allocationFailureMessage()), std::string(511, 'x'));
}

// An allocation that no machine can satisfy (through operator new itself,
// kept in a volatile sink so that the compiler cannot drop it).
void* volatile allocationSink = nullptr;
void allocateTooMuch()
{
    // 2^62 bytes is 4 EiB. The volatile variable makes the size a run-time value, so the compiler
    // cannot judge the request in advance.
    volatile std::size_t bytes = std::size_t(1) << 62;
    allocationSink = ::operator new(bytes);
}

TEST(AllocationFailureDeathTest, FailedAllocationEndsWithTheMessage)
{
    if (kAddressSanitizerBuild)
        GTEST_SKIP() << "AddressSanitizer's operator new reports a failed allocation and aborts; it never calls the "
                        "new handler, so the message cannot be shown in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both anchors are set, so the child's stderr must hold the default message and nothing else.
    EXPECT_EXIT(
        {
            AllocationFailureScope scope;
            allocateTooMuch();
        },
        testing::ExitedWithCode(1), "^" + trux_test::literal(kAllocationFailureMessage) + "$");
    // The message set inside the scope must replace the default one. Without a leading anchor the
    // pattern leaves the "ERROR! " prefix unchecked.
    EXPECT_EXIT(
        {
            AllocationFailureScope scope;
            setAllocationFailureMessage("ERROR! Not enough memory for the arrays of the grid. Exit...\n");
            allocateTooMuch();
        },
        testing::ExitedWithCode(1), "Not enough memory for the arrays of the grid\\. Exit\\.\\.\\.\n$");
}

struct EndOfRun {
    int code;
};

// Leaves by exception, so control unwinds to the catch block of the test instead of returning into
// the code that ends the run.
void throwEndOfRun(int code) { throw EndOfRun{code}; }

TEST(EndRunHandler, HandlerReplacesTheEndOfTheProcess)
{
    setEndRunHandler(&throwEndOfRun);
    int caught = 0;
    const std::string screen = trux_test::captureStdout(kBriefLevel, [&caught] {
        try {
            fatalError("ERROR! refused. Exit...\n", kExitInternalError);
        } catch (const EndOfRun& e) {
            caught = e.code;
        }
    });
    // The handler outlives the test unless it is cleared here, and a later fatal error would then
    // throw instead of ending the process.
    setEndRunHandler(nullptr);
    EXPECT_EQ(caught, kExitInternalError);
    EXPECT_EQ(screen, "ERROR! refused. Exit...\n");
}

TEST(EndRunHandlerDeathTest, WithoutHandlerTheProcessEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Installing a handler first shows that passing null really removes it. If it stayed active,
    // the statement below would throw instead of exiting.
    setEndRunHandler(&throwEndOfRun);
    setEndRunHandler(nullptr);
    EXPECT_EXIT(endRun(kExitInputError), testing::ExitedWithCode(1), "");
}

}  // namespace
