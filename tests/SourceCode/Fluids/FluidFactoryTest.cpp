// The fluid factories: the model of each code and type tag, and the ending
// of the run for wrong codes and for models this program does not have.

#include <memory>

#include <gtest/gtest.h>

#include "FluidTestSetup.h"
#include "Fluids/BlackOilFluid.h"
#include "Fluids/DeadOilFluid.h"

using namespace fluid_test;

namespace {

class FluidFactoryTest : public ::testing::Test {
protected:
    static void blackOilInput()
    {
        SimulatorData& data = freshInput(3, 3, 1);
        setBlackOilPhaseIndices();
        spe1::loadBlackOil(data.fluid);
        data.fluid.waterOilTable.loadRows(kSwof);
        data.fluid.gasOilTable.loadRows(kSgof);
    }
    static void deadOilInput()
    {
        SimulatorData& data = freshInput(2, 2, 1);
        setPhaseIndices(-1, 1, 0);
        spe1::loadDeadOil(data.fluid);
        data.fluid.waterOilTable.loadRows(kSwof);
    }
};

using FluidFactoryDeathTest = FluidFactoryTest;

const char* kWrongModel = "Wrong fluid model in createFluid\\(\\)!\n";
const char* kWrongCopy = "Wrong fluid model in createFluidCopy\\(\\)!\n";

} // namespace

TEST_F(FluidFactoryTest, ModelCodes)
{
    EXPECT_EQ(static_cast<int>(FluidModelCode::BLACK_OIL), 0);
    EXPECT_EQ(static_cast<int>(FluidModelCode::COMPOSITIONAL), 1);
    EXPECT_EQ(static_cast<int>(FluidModelCode::COMPOSITIONAL_KVALUE), 2);
    EXPECT_EQ(static_cast<int>(FluidModelCode::GAMMA), 3);
    EXPECT_EQ(static_cast<int>(FluidModelCode::DEAD_OIL), 4);

    blackOilInput();
    std::unique_ptr<Fluid> f = createFluid(0);
    ASSERT_NE(dynamic_cast<BlackOilFluid*>(f.get()), nullptr);
    EXPECT_EQ(static_cast<int>(f->typeTag), 0);
    EXPECT_EQ(f->phaseProperties.size(), 3u);
    std::unique_ptr<Fluid> c = f->createFluidCopy(10);
    ASSERT_NE(dynamic_cast<BlackOilFluid*>(c.get()), nullptr);
    for (int p = 0; p < 3; ++p) EXPECT_NE(c->phaseProperties[p].get(), f->phaseProperties[p].get());

    deadOilInput();
    f = createFluid(4);
    ASSERT_NE(dynamic_cast<DeadOilFluid*>(f.get()), nullptr);
    EXPECT_EQ(static_cast<int>(f->typeTag), 5);
    EXPECT_EQ(f->phaseProperties.size(), 2u);
    c = f->createFluidCopy(10);
    ASSERT_NE(dynamic_cast<DeadOilFluid*>(c.get()), nullptr);

    // clone copies each model by its own class.
    const std::unique_ptr<Fluid> deadOilClone = f->clone();
    EXPECT_NE(dynamic_cast<DeadOilFluid*>(deadOilClone.get()), nullptr);
    blackOilInput();
    f = createFluid(0);
    const std::unique_ptr<Fluid> blackOilClone = f->clone();
    EXPECT_NE(dynamic_cast<BlackOilFluid*>(blackOilClone.get()), nullptr);
    for (int p = 0; p < 3; ++p) EXPECT_NE(blackOilClone->phaseProperties[p].get(), f->phaseProperties[p].get());
}

TEST_F(FluidFactoryDeathTest, WrongCodes)
{
    blackOilInput();
    for (int code : {5, -1, 42}) {
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                createFluid(code);
            },
            ::testing::ExitedWithCode(255), kWrongModel)
            << code;
    }
}

// The equation-of-state models this program does not have are named, then
// the run ends as for a wrong code.  Three compositional phases build the
// multiphase fluid, which refuses a deck without CSAT.
TEST_F(FluidFactoryDeathTest, ModelsNotInThisProgram)
{
    freshInput(3, 3, 1);
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            createFluid(1);
        },
        ::testing::ExitedWithCode(1), "with 3 phases \\(MultiPhaseCompositionalFluid\\) takes its phase states only "
                                      "from the tie-simplex tables, but the deck gives no CSAT settings");
    // The K-value fluid has two phases.
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            createFluid(2);
        },
        ::testing::ExitedWithCode(1), "COMPOSITIONAL_KVALUE: the K-value fluid has two phases; the MODEL gives 3");
}

// A copy is made by the class of its tag; tags beyond the last, and tags
// that do not match the object's class, end the run.
TEST_F(FluidFactoryDeathTest, CopiesOfOtherTags)
{
    freshInput(3, 3, 1);
    PlainFluid beyond(static_cast<FluidTypeTag>(6));
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            beyond.createFluidCopy(1);
        },
        ::testing::ExitedWithCode(255), kWrongCopy);
    // A tag that does not match the object's class is refused too.
    for (FluidTypeTag tag : {FluidTypeTag::BlackOil, FluidTypeTag::Compositional, FluidTypeTag::Gamma,
                             FluidTypeTag::MultiPhaseCompositional, FluidTypeTag::KValue}) {
        PlainFluid impostor(tag);
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                impostor.createFluidCopy(1);
            },
            ::testing::ExitedWithCode(255), std::string("^") + kWrongCopy);
    }
}

// The phases of the model must have been set up by MODEL.
TEST_F(FluidFactoryDeathTest, PhasesOfTheModel)
{
    blackOilInput();
    setPhaseIndices(0, 1, -1);
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            createFluid(0);
        },
        ::testing::ExitedWithCode(1),
        "The BLACK_OIL fluid needs the gas, oil and water phases of the MODEL keyword\\. Exit\\.\\.\\.");
    deadOilInput();
    setPhaseIndices(-1, 1, 2);
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            createFluid(4);
        },
        ::testing::ExitedWithCode(1), "The DEAD_OIL fluid needs the water and oil phases of the MODEL keyword");
}
