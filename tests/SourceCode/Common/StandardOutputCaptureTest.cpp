// Standard output caught into a string: nesting, the stream restored, and a
// run that ends while output is caught writes the caught text out before
// the process goes.

#include "Common/StandardOutputCapture.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "Common/FatalError.h"
#include "CommonTestSupport.h"

using namespace trux_test;

namespace {

TEST(StandardOutputCapture, NestedCapturesTakeTheirOwnTextAndRestoreTheStream)
{
    std::string inner;
    std::string outer;
    const std::string seen = captureStdout(kErrorLevel, [&] {
        std::cout << "before ";
        StandardOutputCapture a;
        std::cout << "a1 ";
        {
            StandardOutputCapture b;
            std::cout << "b ";
            inner = b.finish();
            EXPECT_EQ(b.finish(), "");
        }
        std::cout << "a2";
        outer = a.finish();
        std::cout << "after";
    });
    EXPECT_EQ(inner, "b ");
    EXPECT_EQ(outer, "a1 a2");
    EXPECT_EQ(seen, "before after");
    // A capture left without finish restores the stream all the same.
    const std::string dropped = captureStdout(kErrorLevel, [] {
        { StandardOutputCapture c; std::cout << "dropped"; }
        std::cout << "kept";
    });
    EXPECT_EQ(dropped, "kept");
}

// Ends of the run inside captures: what reaches the screen (standard output
// sent to standard error, where the death test reads) and the exit code.
TEST(StandardOutputCaptureDeathTest, AnEndInsideACaptureWritesTheCaughtText)
{
    const struct {
        const char* name;
        void (*end)();
        int exitCode;
        const char* screen;
    } cases[] = {
        {"message on standard output",
         [] {
             StandardOutputCapture c;
             std::cout << "reading data from x\n";
             fatalErrorOnStandardOutput("solver type can be only:\nKRYLOV\nPARDISO\n", kExitInputError);
         },
         1, "^reading data from x\nsolver type can be only:\nKRYLOV\nPARDISO\n$"},
        {"message through the logger",
         [] {
             StandardOutputCapture c;
             fatalError("Error: bad value\n", kExitInternalError);
         },
         255, "^Error: bad value\n$"},
        {"nested captures, outer text first",
         [] {
             StandardOutputCapture outer;
             std::cout << "outer\n";
             StandardOutputCapture inner;
             std::cout << "inner\n";
             fatalErrorOnStandardOutput("end\n", kExitInputError);
         },
         1, "^outer\ninner\nend\n$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                stdoutToStderr();
                c.end();
            },
            testing::ExitedWithCode(c.exitCode), c.screen);
    }
}

}  // namespace
