// The built program on the CO2 injection of GammaRunSupport.h with the
// natural-variable formulation, in steps of at most one or two days at the
// default Newton tolerance.
//
// About day 16 the injector's cell, single-phase liquid until then, takes
// in enough CO2 that its mixture's pseudo-critical temperature falls below
// the reservoir's 360 K, and the phase detection relabels the single phase
// as vapour.  The vapour's composition columns still held the initial oil
// (6 % CO2, where the cell held 79 %), so the cell's moles jumped at that
// iteration (a scaled residual of 16 in the injector cell, whatever the
// step length): the cell cycled liquid -> vapour -> two-phase -> liquid,
// the injector's perforation turned inverse, and the step was cut to 0.001
// day and the run ended with "Time step is too small".  With the relabelled phase carrying
// the cell's mixture, every step converges at its first attempt; the run
// puts in its 6 million sm3 and conserves the components of the oil in
// place (2e-5 of the moles in place, the default tolerance's).

#include "GammaRunSupport.h"

namespace {

using gamma_run::DeckSpec;
using gamma_run::RunResult;

class NaturalInjectionRun : public simulation_test::SimulationTest {};

TEST_F(NaturalInjectionRun, InjectorCellTurningVapourKeepsItsMixture)
{
    struct Case {
        std::vector<std::string> components;
        const char* longestStep;
    };
    const Case cases[] = {
        {{"C1", "C3", "NC10", "CO2"}, "1.0"},
        {{"C1", "C3", "C6", "NC10", "CO2", "N2"}, "2.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.components.size()) + " components, steps up to " + c.longestStep + " days");
        DeckSpec spec;
        spec.components = c.components;
        spec.model = "COMPOSITIONAL NATURAL";
        spec.injector = true;
        spec.extra = std::string("TUNING\n  0.001 ") + c.longestStep + " /\n";
        const RunResult result = gamma_run::run(spec);
        ASSERT_EQ(result.outcome.exitCode, 0) << result.outcome.output;
        EXPECT_EQ(result.outcome.output.find("Not converged!"), std::string::npos) << result.outcome.output;
        EXPECT_NEAR(result.cumulative[static_cast<std::size_t>(result.injector)][0], -6.0e6, 1.0);
        EXPECT_LT(result.runImbalance, 2e-5);
    }
}

}  // namespace
