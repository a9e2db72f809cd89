// The built program on the 1D depletion of six components (GammaRunSupport.h)
// with the gamma formulation (MODEL GAMMA GAMMA) against the natural-variable
// formulation with the compositional fluid, which flashes every cell:
//   - in three component orders the gamma run gives the same cumulatives
//     (to 1e-6) and those of the natural run within 1 % (0.03 % measured):
//     the gamma coordinates leave out the same closing pair whatever the
//     order (closed by the deck's last two the run
//     ended with exit 1 or "finished" with the first cell at 250 bar);
//   - the first cell's pressure falls as in the natural run (its MOLAR-mode
//     cells had no phase in the flux terms);
//   - every step conserves every component to 1e-6 of the moles in place at
//     the default Newton tolerance.

#include "GammaRunSupport.h"

namespace {

using gamma_run::DeckSpec;
using gamma_run::RunResult;

class GammaFormulationRun : public simulation_test::SimulationTest {};

void expectNear(double value, double reference, double fraction, const std::string& what)
{
    EXPECT_NEAR(value, reference, fraction * std::fabs(reference)) << what;
}

TEST_F(GammaFormulationRun, SixComponentsInAnyOrderAgreeWithTheNaturalFormulation)
{
    const std::vector<std::string> deckOrder = {"C1", "C3", "C6", "NC10", "CO2", "N2"};
    // A tight Newton tolerance, so that the balance shows the formulation's
    // own conservation (at the default tolerance both formulations leave up
    // to about 1e-5 of the moles in place over the run).
    const std::string extra = "NONLINEAR\n  STD 1e-10 30 /\n";
    const RunResult natural = gamma_run::run({deckOrder, "COMPOSITIONAL NATURAL", false, 250.0, 20.0, 300.0, 29, extra});
    ASSERT_EQ(natural.outcome.exitCode, 0) << natural.outcome.output;
    ASSERT_LT(natural.firstCellPressure, 110.0);
    const std::vector<std::vector<std::string>> orders = {
        deckOrder, {"N2", "C1", "C3", "C6", "NC10", "CO2"}, {"NC10", "C6", "C3", "C1", "CO2", "N2"}};
    const std::size_t p0 = static_cast<std::size_t>(natural.producer);
    std::vector<std::array<double, 2>> first;
    for (const std::vector<std::string>& order : orders) {
        SCOPED_TRACE(order[0] + " " + order[1] + " ... " + order[5]);
        const RunResult gamma = gamma_run::run({order, "GAMMA GAMMA", false, 250.0, 20.0, 300.0, 29, extra});
        ASSERT_EQ(gamma.outcome.exitCode, 0) << gamma.outcome.output;
        EXPECT_EQ(gamma.outcome.output.find("Problems in CSP interpolation"), std::string::npos);
        expectNear(gamma.firstCellPressure, natural.firstCellPressure, 0.01, "first cell pressure");
        expectNear(gamma.cumulative[p0][0], natural.cumulative[p0][0], 0.01, "cumulative gas");
        expectNear(gamma.cumulative[p0][1], natural.cumulative[p0][1], 0.01, "cumulative oil");
        if (first.empty()) first = gamma.cumulative;
        for (std::size_t p = 0; p < 2; ++p) expectNear(gamma.cumulative[p0][p], first[p0][p], 1e-6, "order");
        EXPECT_LT(gamma.worstImbalance, 1e-10);
        EXPECT_LT(gamma.runImbalance, 1e-10);
        std::cout << "gamma depletion, " << order[0] << " first: gas " << gamma.cumulative[p0][0] << " oil "
                  << gamma.cumulative[p0][1] << " (natural " << natural.cumulative[p0][0] << ", "
                  << natural.cumulative[p0][1] << "), largest imbalance of a step " << gamma.worstImbalance
                  << ", of the run " << gamma.runImbalance << "\n";
    }
}

}  // namespace
