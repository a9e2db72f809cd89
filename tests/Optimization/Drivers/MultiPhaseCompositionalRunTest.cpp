// The built program on a three-phase compositional deck: a 3 x 1 x 1 box
// of methane, decane and water split into gas, oil and water
// (Peng-Robinson) at 100 bar and 350 K, depleted by one producer held at
// 70 bar, the phase states answered by the tie-simplex tables:
//   - the first run tabulates the feed once and leaves "CSAT_tables.txt";
//     every cell stays three-phase, with its three saturations positive;
//   - a run with the load flag reads the file instead of tabulating and
//     gives the same stored states, bit for bit;
//   - four threads that each tabulate and save leave one complete file,
//     which the next run loads;
//   - the producer reports gas, oil and water at standard conditions (its
//     stream flashed into the three phases; every surface rate was 0).

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/SourceCode/Simulation/SimulationTestSupport.h"
#include "Layout/GlobalCounts.h"
#include "Optimization/Problem/ModelResults.h"
#include "tests/Optimization/Problem/ProgramRunSupport.h"
#include "TruxRunSupport.h"

namespace {

using L = CellPropertyLayout;

std::string threePhaseDeck(int loadFlag)
{
    return R"(MODEL
  COMPOSITIONAL NATURAL 3 3 /
DIMENS
  3 1 1 /
DX
  50.0 /
DY
  50.0 /
DZ
  10.0 /
PERMX
  100.0 /
PERMY
  100.0 /
PERMZ
  100.0 /
PORO
  0.2 /
DEPTH
  2000.0 /
ROCK
  100.0 4.0e-5 /
PRESSURE
  100.0 /
TEMP
  350.0 /
COMPS
  C1 NC10 H2O /
EOS
  PR /
ZMF
  3*0.3 3*0.3 3*0.4 /
CSAT
  3 340.0 360.0 4 60.0 120.0 0.01 1e-4 0.01 3 )" +
           std::to_string(loadFlag) + R"( /
SWOF
  0.00 0.00 1.00 0.0
  0.20 0.05 0.60 0.0
  0.50 0.30 0.20 0.0
  0.80 0.70 0.00 0.0
  1.00 1.00 0.00 0.0 /
SGOF
  0.00 0.00 1.00 0.0
  0.20 0.08 0.45 0.0
  0.40 0.30 0.12 0.0
  0.60 0.60 0.00 0.0
  1.00 1.00 0.00 0.0 /
WELSPECS
  PROD G 3 1 2000.0 /
/
COMPDAT
  PROD 3 1 1 1 OPEN /
/
WCONPROD
  PROD OPEN BHP * * * * * 70.0 /
/
LINEAR
  SUPERLU /
NONLINEAR
  STD 1e-10 30 /
OUTPUT
  HDF5 TIME COMP /
TSTEP
  5*5.0 /
)";
}

const std::string kOptFile = "SIMULATOR\nTRUX.txt\n/\n\nMAKEHIST\n  HISTORY.TXT /\n/\n";
const std::string kResults = "COMP_making_history.SIM.H5";
const std::string kTabulating = "CSAT: parameterizing z = {0.3, 0.3, 0.4}";

class MultiPhaseCompositionalRun : public simulation_test::SimulationTest {
protected:
    void SetUp() override
    {
        SimulationTest::SetUp();
        SimulatorData::instance().fluid = FluidData();
        setPhaseIndices(-1, -1, -1);
    }

    // A model of the deck over which the stored records are read back.
    static std::unique_ptr<trux_run::DeckModel> readingModel()
    {
        trux_test::writeFile("TRUX.txt", trux_run::withoutDirectSolver(threePhaseDeck(0)));
        return std::make_unique<trux_run::DeckModel>("TRUX.txt");
    }

    // Runs the deck; the program's output and the stored cell states.
    std::string run(int loadFlag, int threads, std::string& states)
    {
        std::remove(kResults.c_str());
        trux_test::writeFile("OPT.txt", kOptFile);
        trux_test::writeFile("TRUX.txt", threePhaseDeck(loadFlag));
        const trux_run::Outcome outcome = trux_run::runTruxBinary("OPT.txt " + std::to_string(threads));
        EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
        const trux_test::ProgramOutcome dump =
            trux_test::runCommand("h5dump -d /FLOW_TRANSPORT/GRIDPROPTIME -m %.17g " + kResults);
        EXPECT_EQ(dump.exitCode, 0) << dump.output;
        states = dump.output;
        return outcome.output;
    }
};

TEST_F(MultiPhaseCompositionalRun, TabulatesOnceStaysThreePhaseAndReloadsItsTables)
{
    std::remove("CSAT_tables.txt");
    std::string tabulated;
    const std::string first = run(0, 1, tabulated);
    EXPECT_EQ(trux_test::occurrences(first, kTabulating), 1) << first;
    EXPECT_EQ(trux_test::occurrences(first, "CSAT: writing 1 table(s) to file...\n"), 1) << first;

    // Every stored state: three phases, each with a positive saturation.
    {
        const std::unique_ptr<trux_run::DeckModel> read = readingModel();
        SimulationModel& model = read->model();
        const int records = resultsRecordCount(kResults);
        ASSERT_GE(records, 6);
        for (int k = 0; k < records; ++k) {
            loadModelCellState(model, kResults, k);
            const LevelRecord& r = model.levels.levels[0];
            for (int i = 0; i < GlobalCounts::nb; ++i) {
                EXPECT_EQ(r.status[static_cast<std::size_t>(i)], 6) << "record " << k << ", cell " << i;
                const ovrix::ADscalar* cell = &r.variables[static_cast<std::size_t>(i) * r.width()];
                for (int p = 0; p < 3; ++p) EXPECT_GT(cell[L::SAT + p].value, 0.0) << "cell " << i << ", phase " << p;
            }
        }
        // The producer has drawn the box down towards its 70 bar.
        EXPECT_LT(model.levels.levels[0].variables[L::PRES].value, 100.0);
    }

    std::string loaded;
    const std::string second = run(1, 4, loaded);
    EXPECT_EQ(trux_test::occurrences(second, kTabulating), 0) << second;
    EXPECT_GE(trux_test::occurrences(second, "CSAT: loading 1 table(s) from file...\n"), 1) << second;
    EXPECT_EQ(loaded, tabulated);
}

TEST_F(MultiPhaseCompositionalRun, FourThreadsThatEachTabulateLeaveOneLoadableFile)
{
    std::remove("CSAT_tables.txt");
    std::string states;
    const std::string first = run(0, 4, states);
    // Each thread fluid that meets the feed first tabulates it (how many do
    // depends on how the threads meet the cells; the log keeps the lines of
    // some threads only) and saves its table when it is destroyed, one after
    // the other, each replacing the file whole.
    const int writes = trux_test::occurrences(first, "CSAT: writing 1 table(s) to file...\n");
    EXPECT_GE(writes, 1) << first;
    EXPECT_LE(writes, 4) << first;
    std::string reloaded;
    const std::string second = run(1, 1, reloaded);
    EXPECT_EQ(trux_test::occurrences(second, "CSAT: loading 1 table(s) from file...\n"), 1) << second;
    EXPECT_EQ(trux_test::occurrences(second, kTabulating), 0) << second;
    EXPECT_EQ(reloaded, states);
}

TEST_F(MultiPhaseCompositionalRun, TheProducerReportsGasOilAndWaterAtStandardConditions)
{
    std::remove("CSAT_tables.txt");
    std::string states;
    run(0, 1, states);
    const std::unique_ptr<trux_run::DeckModel> read = readingModel();
    SimulationModel& model = read->model();
    const int records = resultsRecordCount(kResults);
    ASSERT_GE(records, 6);
    std::vector<WellStateRecord> wells;
    for (int k = 1; k < records; ++k) {
        readModelWellStates(model, kResults, k, wells);
        ASSERT_EQ(wells.size(), 1u);
        ASSERT_EQ(wells[0].vPhaseRatesAtSC.size(), 3u);
        for (int p = 0; p < 3; ++p) EXPECT_GT(wells[0].vPhaseRatesAtSC[static_cast<std::size_t>(p)], 0.0) << k << " " << p;
        // Methane leaves as gas, decane as oil: by volume at standard
        // conditions the gas far exceeds the liquids.
        EXPECT_GT(wells[0].vPhaseRatesAtSC[0], 100.0 * wells[0].vPhaseRatesAtSC[1]);
    }
}

}  // namespace
