// The table of linear-solver names: codes, system kinds and the refusal of
// an unknown name.

#include <gtest/gtest.h>

#include "Layout/LinearSolverNames.h"
#include "OutputCapture.h"

namespace {

using testing::ExitedWithCode;
using trux_test::literal;

// Sends each name through all four lookups, which must agree on one row: the code from
// parseLinearSolverName and linearSolverCode, the kind from tryParseLinearSolverName, and the use
// from linearSolverUse. Kind is 0 for the PARDISO and SUPERLU names and 1 for the GMRES ones.
TEST(LinearSolverNames, CodesAndKinds)
{
    // The GPU nested-factorisation solver runs on virtual devices; the transposed direct solvers serve the adjoint only.
    constexpr LinearSolverUse run = LinearSolverUse::kSimulation;
    constexpr LinearSolverUse transposed = LinearSolverUse::kTransposedSystems;
    constexpr LinearSolverUse notBuilt = LinearSolverUse::kNotBuilt;
    const struct {
        const char* name;
        int code, kind;
        LinearSolverUse use;
    } names[] = {
        {"PARDISO", 0, 0, run},           {"PARDISO_TRANSPOSE", 1, 0, transposed},
        {"SUPERLU", 2, 0, run},           {"SUPERLU_TRANSPOSE", 3, 0, transposed},
        {"GMRES_BILU0", 4, 1, run},       {"GMRES_CPR0", 5, 1, run},
        {"GMRES_CPRS0", 6, 1, run},       {"GMRES_BILU1", 7, 1, run},
        {"GMRES_CPR1", 8, 1, run},        {"GMRES_CPRS1", 9, 1, run},
        {"GMRES_CPRNF", 10, 1, run},      {"GMRES_CPRCNF", 11, 1, run},
    };
    for (const auto& n : names) {
        // No row has -7 as code or kind, so a call that leaves its output unset fails, and no
        // value carries over from the row before.
        int code = -7, kind = -7;
        parseLinearSolverName(n.name, code);
        EXPECT_EQ(code, n.code) << n.name;
        EXPECT_TRUE(tryParseLinearSolverName(n.name, kind));
        EXPECT_EQ(kind, n.kind) << n.name;
        EXPECT_EQ(linearSolverCode(n.name), n.code);
        EXPECT_EQ(linearSolverUse(n.name), n.use) << n.name;
    }
    EXPECT_EQ(linearSolverUse("GMRES_CPR2"), notBuilt);
    int kind = 42;
    // Names must match in full and in case: neither lower case nor a bare prefix is accepted.
    EXPECT_FALSE(tryParseLinearSolverName("gmres_cpr0", kind));
    EXPECT_FALSE(tryParseLinearSolverName("GMRES", kind));
    // A refused name leaves the caller's value untouched.
    EXPECT_EQ(kind, 42);
    EXPECT_EQ(linearSolverCode("GMRES_CPR2"), -1);
}

TEST(LinearSolverNamesDeathTest, UnknownNameEndsTheProcess)
{
    // The threadsafe style starts the test program afresh for the child process instead of
    // carrying on from a fork, which matters if other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int code = 0;
    // EXPECT_EXIT matches only what the child writes to stderr, so stdout is redirected before the
    // parse call. The expected text is taken as a pattern, and this message contains parentheses,
    // hence the call to literal.
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            parseLinearSolverName("GMRES_CPR2", code);
        },
        ExitedWithCode(1),
        literal("you should not enter GMRES_CPR2 but one of the following:\n\tPARDISO(_TRANSPOSE)\n"
               "\tSUPERLU(_TRANSPOSE)\n\tGMRES(_BILU#/CPR#/CPRS#/CPRNF/CPRCNF)\n"));
}

}  // namespace
