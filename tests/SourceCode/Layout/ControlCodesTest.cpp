// The codes of the control keywords keep the integer values that stored
// settings and files use, and the one table of IMPLICIT words gives each
// scheme word its code.

#include <gtest/gtest.h>

#include <string_view>

#include "Layout/ControlCodes.h"
#include "Layout/FluidModelCode.h"
#include "Layout/LinearSolverNames.h"
#include "Layout/OutputSettings.h"

namespace {

// Pins the control codes to literal integers, then ties the GMRES constants to the lookup by
// solver name. Both tests walk a local table and report the name of a failing row. The first
// compares constants with numbers and the second compares the same constants with
// linearSolverCode, so renumbering only the constants or only the name table makes a test fail.
TEST(ControlCodes, NamedCodesKeepTheirValues)
{
    // Codes are unique only within their own group: 0 stands for NATURAL, BLACK_OIL, APPL, AIM,
    // INFLOW and ASCII alike. GAMMA and DEAD_OIL appear twice with different values, 2 and 3 as
    // formulations but 3 and 4 as models, so their labels say which one is meant.
    const struct {
        const char* name;
        int code, value;
    } codes[] = {
        {"NATURAL", kNaturalVariableFormulation, 0},
        {"MOLAR", kMolarVariableFormulation, 1},
        {"GAMMA formulation", kGammaVariableFormulation, 2},
        {"DEAD_OIL formulation", kDeadOilFormulation, 3},
        {"BLACK_OIL", static_cast<int>(FluidModelCode::BLACK_OIL), 0},
        {"COMPOSITIONAL", static_cast<int>(FluidModelCode::COMPOSITIONAL), 1},
        {"COMPOSITIONAL_KVALUE", static_cast<int>(FluidModelCode::COMPOSITIONAL_KVALUE), 2},
        {"GAMMA model", static_cast<int>(FluidModelCode::GAMMA), 3},
        {"DEAD_OIL model", static_cast<int>(FluidModelCode::DEAD_OIL), 4},
        {"STD", kTreatmentStandard, -1},
        {"APPL", kTreatmentChop, 0},
        {"TRUSTREGION", kTreatmentTrustRegion, 1},
        {"AIM", kSchemeAim, 0},
        {"IMPES", kSchemeImpes, 1},
        {"FIM", kSchemeFim, 2},
        {"FAIM", kSchemeFaim, 3},
        {"no IMPLICIT", kSchemeInherited, 4},
        {"INFLOW", kInflowCriterion, 0},
        {"OUTFLOW", kOutflowCriterion, 1},
        {"MAXFLOW", kMaxflowCriterion, 2},
        {"ASCII", kAsciiOutput, 0},
        {"HDF5", kHdf5Output, 1},
        {"NO", kNoOutput, 2},
        {"TIME", kTimeStepOutput, 1},
        {"REPORT", kReportStepOutput, 2},
        {"NEWTON", kNewtonStepOutput, 3},
        {"GMRES_BILU0", kGmresBilu0SolverCode, 4},
        {"GMRES_CPR0", kGmresCpr0SolverCode, 5},
        {"GMRES_CPRS0", kGmresCprs0SolverCode, 6},
        {"GMRES_BILU1", kGmresBilu1SolverCode, 7},
        {"GMRES_CPR1", kGmresCpr1SolverCode, 8},
        {"GMRES_CPRS1", kGmresCprs1SolverCode, 9},
        {"GMRES_CPRNF", kGmresCprnfSolverCode, 10},
        {"GMRES_CPRCNF", kGmresCprcnfSolverCode, 11},
    };
    // A non-fatal check, so one wrong code does not hide the rows after it.
    for (const auto& c : codes) EXPECT_EQ(c.code, c.value) << c.name;
}

// The GMRES codes are the codes of the solver-name table.
TEST(ControlCodes, GmresCodesAreThoseOfTheNameTable)
{
    // The expected column holds the constants, not numbers, since the test above already fixes the
    // numbers.
    const struct {
        const char* name;
        int code;
    } names[] = {
        {"GMRES_BILU0", kGmresBilu0SolverCode}, {"GMRES_CPR0", kGmresCpr0SolverCode},
        {"GMRES_CPRS0", kGmresCprs0SolverCode}, {"GMRES_BILU1", kGmresBilu1SolverCode},
        {"GMRES_CPR1", kGmresCpr1SolverCode},   {"GMRES_CPRS1", kGmresCprs1SolverCode},
        {"GMRES_CPRNF", kGmresCprnfSolverCode}, {"GMRES_CPRCNF", kGmresCprcnfSolverCode},
    };
    // An unknown name yields -1, which matches none of these codes (4 to 11), so a solver missing
    // from the name table fails here too.
    for (const auto& n : names) EXPECT_EQ(linearSolverCode(n.name), n.code) << n.name;
}

}  // namespace
