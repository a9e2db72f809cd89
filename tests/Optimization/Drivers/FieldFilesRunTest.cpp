// The field file of a permeability history match (OPTFOUT FIELD) written by
// the built program: the permeability of every cell at the last point that
// got a gradient, numbered with that point's gradient and simulation, row
// by row; and the refusal of FIELD in an optimisation without PERM or TRAN
// controls.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/SourceCode/Common/CommonTestSupport.h"
#include "tests/Optimization/Problem/DeadOilDeckText.h"
#include "tests/Optimization/Problem/ProgramRunSupport.h"

namespace {

class FieldFilesRun : public trux_test::TempDirTest {};

// The PERM values of the block of ".opt.pars" whose simulation number is
// `simulation`.
std::vector<double> multipliersOfSimulation(const std::string& pars, int simulation)
{
    std::istringstream in(pars);
    std::string line;
    std::vector<double> values;
    bool inBlock = false;
    while (std::getline(in, line)) {
        if (line.rfind(" Objective # ", 0) == 0) inBlock = std::stoi(line.substr(13)) == simulation;
        std::istringstream fields(line);
        int index = 0;
        std::string name;
        double value = 0.0;
        if (inBlock && line.find(" PERM:") != std::string::npos && fields >> index >> name >> value)
            values.push_back(value);
    }
    return values;
}

TEST_F(FieldFilesRun, AHistoryMatchWritesThePermeabilityOfThePointOfItsLastGradient)
{
    trux_test::writeFile("TRUE.txt", deck_text::rowFloodWithPermeability(200.0));
    trux_test::writeFile("GUESS.txt", deck_text::rowFloodWithPermeability(80.0));
    trux_test::writeFile("MAKE.txt", "SIMULATOR\nTRUE.txt\n/\nMAKEHIST\n  HISTORY.TXT /\n/\n");
    ASSERT_EQ(trux_test::runTruxBinary("MAKE.txt 1").exitCode, 0);
    trux_test::writeFile("HM.txt", "SIMULATOR\nGUESS.txt\n/\nOPTPARS\nPERM * 0.5 5 /\n/\nOPTFUNC\nHMOP /\nHMPI /\n/\n"
                                   "OPTDIMS\n3 20 /\nOPTOPTS\nIPOPT DISCRETE_AD /\nOPTFOUT\nFIELD /\n" +
                                       trux_test::readFile("HISTORY.TXT") + "\n");
    const trux_test::ProgramOutcome outcome = trux_test::runTruxBinary("HM.txt 1");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;

    const std::string name = "GUESS_FLSM_with_IPOPT_DISCRETE";
    std::istringstream field(trux_test::readFile(name + ".perm.dat"));
    int gradient = -1, simulation = -1;
    field >> gradient >> simulation;
    // IPOPT asks a gradient at every point it accepts: the file follows the
    // last simulation but one.
    EXPECT_GE(gradient, 1);
    EXPECT_GE(simulation, gradient);
    // One layer of one row of five cells: 80 mD times the point's
    // multipliers, then the empty line that ends the layer.
    const std::vector<double> multipliers =
        multipliersOfSimulation(trux_test::readFile(name + ".opt.pars"), simulation);
    ASSERT_EQ(multipliers.size(), 5u);
    std::string rest, row;
    std::getline(field, rest);
    std::getline(field, row);
    std::istringstream values(row);
    for (double m : multipliers) {
        double k = 0.0;
        ASSERT_TRUE(values >> k) << row;
        EXPECT_NEAR(k, 80.0 * m, 1e-5 * 80.0 * m);
    }
    EXPECT_NE(row.find("e+"), std::string::npos) << "scientific notation: " << row;
    std::getline(field, rest);
    EXPECT_EQ(rest, "");
    EXPECT_FALSE(std::getline(field, rest)) << "more than one layer";
}

TEST_F(FieldFilesRun, FieldIsRefusedInAnOptimisationWithoutPermOrTranControls)
{
    trux_test::writeFile("TRUX.txt", deck_text::deadOilRow(5, 1, 10.0) + deck_text::rowFloodSchedule());
    trux_test::writeFile("OPT.txt", "SIMULATOR\nTRUX.txt\n/\nOPTPARS\nWBHP PROD 110 250 /\n/\nOPTFUNC\nFOPT FIELD 1.0 /\n/\n"
                                    "OPTDIMS\n3 20 /\nOPTFOUT\nFIELD /\n");
    const trux_test::ProgramOutcome outcome = trux_test::runTruxBinary("OPT.txt 1");
    EXPECT_EQ(outcome.exitCode, 255);
    EXPECT_NE(outcome.output.find("Error: OPTFOUT FIELD writes the permeability (PERM controls) or transmissibility "
                                  "(TRAN controls) field of a history match; this optimisation has neither.\n"),
              std::string::npos)
        << outcome.output;
    EXPECT_EQ(outcome.output.find("Optimizing using"), std::string::npos);
}

} // namespace
