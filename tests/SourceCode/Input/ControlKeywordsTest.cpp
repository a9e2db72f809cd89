// Deck keywords of the control section: model and solver choice, Newton
// and facility settings, implicit scheme, time stepping and input regions,
// restart, active window, output and verbosity; and the keyword lists of the
// fluid, well and control sections.

#include "KeywordTestSupport.h"

namespace {

using namespace keyword_test;

// ---- MODEL ------------------------------------------------------------------

TEST_F(ControlKeywords, ModelCodesCountsAndPhases)
{
    // A phase index of -1 stands for a phase that was not numbered. BLACK_OIL reads as 3
    // components and 3 phases without any counts, while DEAD_OIL stays at 2 and 2 although its
    // record asks for 5 5. In the other rows a missing phase count gives 2, the marker for the
    // component count gives 3, and water gets the index 2 only where the record asks for 3 phases.
    const struct {
        const char* record;
        int model, formulation, nc, np;
        bool thermal;
        int gas, oil, water;
        std::vector<std::string> names;
    } cases[] = {
        {"BLACK_OIL NATURAL", 0, 0, 3, 3, false, 0, 1, 2, {"GAS", "OIL", "WATER"}},
        {"DEAD_OIL DEAD_OIL 5 5", 4, 3, 2, 2, false, -1, 1, 0, {"WATER", "OIL"}},
        {"COMPOSITIONAL NATURAL 6", 1, 0, 6, 2, false, 0, 1, -1, {}},
        {"COMPOSITIONAL MOLAR 6 3", 1, 1, 6, 3, false, 0, 1, 2, {}},
        {"compositional natural 4 2 thermal", 1, 0, 4, 2, true, 0, 1, -1, {}},
        {"COMPOSITIONAL_KVALUE MOLAR * 2", 2, 1, 3, 2, false, 0, 1, -1, {}},
        {"GAMMA GAMMA 5", 3, 2, 5, 2, false, 0, 1, -1, {}},
    };
    for (const auto& c : cases) {
        // The phase indices are globals that outlast a deck, and a MODEL read while they are set
        // does not change them. Without this reset the DEAD_OIL row would still see the gas index
        // 0 of the BLACK_OIL row instead of -1.
        setPhaseIndices(-1, -1, -1);
        const InputRegion& r = deck.first(std::string("MODEL\n") + c.record + " /");
        EXPECT_EQ(r.controls.fluidModel, c.model) << c.record;
        EXPECT_EQ(r.controls.formulation, c.formulation) << c.record;
        EXPECT_EQ(r.fluid.nc, c.nc) << c.record;
        EXPECT_EQ(r.fluid.np, c.np) << c.record;
        EXPECT_EQ(r.controls.thermal, c.thermal) << c.record;
        EXPECT_EQ(gasPhaseIndex, c.gas) << c.record;
        EXPECT_EQ(oilPhaseIndex, c.oil) << c.record;
        EXPECT_EQ(waterPhaseIndex, c.water) << c.record;
        // Only BLACK_OIL and DEAD_OIL name their components on their own. DEAD_OIL lists WATER
        // before OIL, which matches its phase indices 0 for water and 1 for oil.
        EXPECT_EQ(r.fluid.componentNames, c.names) << c.record;
    }
}

// The word count is checked first, then the two names, the counts and the fifth word; each record
// here breaks one of these and is valid up to that word.
TEST_F(ControlKeywords, ModelRefusals)
{
    // The helper takes the keyword, the number of words needed and the number found: here 2 and 1,
    // because the formulation is missing.
    EXPECT_DECK_EXIT("MODEL\nBLACK_OIL /", parameterMessage("MODEL", 2, 1));
    EXPECT_DECK_EXIT("MODEL\nGAMMA_X NATURAL /",
                     "you should not enter 'GAMMA_X' but one of the following:\n\tCOMPOSITIONAL_KVALUE\n"
                     "\tCOMPOSITIONAL\n\tBLACK_OIL\n");
    EXPECT_DECK_EXIT("MODEL\nBLACK_OIL IMPLICIT /",
                     "you should not enter IMPLICIT but one of the following:\n\tNATURAL\n\tMOLAR\n\tGAMMA\n"
                     "\tDEAD_OIL\n");
    EXPECT_DECK_EXIT("MODEL\nCOMPOSITIONAL NATURAL 0 /", "NC must be greater than zero. Exit...\n");
    // A negative count gives two messages: the number reader reports the sign first, then the
    // count fails the same test as 0 does. Both lines are expected in this order.
    EXPECT_DECK_EXIT("MODEL\nCOMPOSITIONAL NATURAL -2 /", "Parameter is negative\nNC must be greater than zero. Exit...\n");
    EXPECT_DECK_EXIT("MODEL\nCOMPOSITIONAL NATURAL 4 0 /", "NP must be greater than zero. Exit...\n");
    // A fifth word that is not THERMAL would switch the energy equation off
    // without a word.
    EXPECT_DECK_EXIT("MODEL\nCOMPOSITIONAL NATURAL 4 2 THERMALL /",
                     "you should not enter THERMALL but one of the following:\n\tTHERMAL\n");
}

// A fluid model and a formulation that cannot run together are refused when
// MODEL is read, not in the middle of the run's property loop.
TEST_F(ControlKeywords, ModelCombinationsRefused)
{
    // The markers in rows such as "DEAD_OIL DEAD_OIL * * THERMAL" hold the places of the two
    // counts, so that THERMAL arrives as the fifth word. The row in lower case shows that the
    // message gives the names in capitals, however the deck spells them.
    const struct {
        const char* record;
        const char* message;
    } cases[] = {
        {"BLACK_OIL MOLAR",
         "MODEL keyword: the formulation MOLAR needs an equation-of-state fluid and cannot be used with the fluid "
         "model BLACK_OIL. Exit...\n"},
        {"dead_oil molar",
         "MODEL keyword: the formulation MOLAR needs an equation-of-state fluid and cannot be used with the fluid "
         "model DEAD_OIL. Exit...\n"},
        {"BLACK_OIL DEAD_OIL",
         "MODEL keyword: the formulation DEAD_OIL needs the fluid model DEAD_OIL and cannot be used with the fluid "
         "model BLACK_OIL. Exit...\n"},
        {"GAMMA NATURAL 3",
         "MODEL keyword: the formulation NATURAL needs a fluid with the phase states 0 to 2 and cannot be used with "
         "the fluid model GAMMA. Exit...\n"},
        {"GAMMA MOLAR 3",
         "MODEL keyword: the formulation MOLAR needs a fluid with the phase states 0 to 2 and cannot be used with "
         "the fluid model GAMMA. Exit...\n"},
        {"GAMMA DEAD_OIL",
         "MODEL keyword: the formulation DEAD_OIL needs the fluid model DEAD_OIL and cannot be used with the fluid "
         "model GAMMA. Exit...\n"},
        {"DEAD_OIL DEAD_OIL * * THERMAL",
         "MODEL keyword: the formulation DEAD_OIL has no energy equation and cannot be used with THERMAL. Exit...\n"},
        {"GAMMA GAMMA 4 * THERMAL",
         "MODEL keyword: the formulation GAMMA has no energy equation and cannot be used with THERMAL. Exit...\n"},
        {"COMPOSITIONAL GAMMA 4",
         "MODEL keyword: the formulation GAMMA needs the fluid model GAMMA and cannot be used with the fluid model "
         "COMPOSITIONAL. Exit...\n"},
        {"BLACK_OIL GAMMA",
         "MODEL keyword: the formulation GAMMA needs the fluid model GAMMA and cannot be used with the fluid model "
         "BLACK_OIL. Exit...\n"},
        // The energy equation needs library components.
        {"BLACK_OIL NATURAL * * THERMAL",
         "MODEL keyword: THERMAL needs the thermal data of equation-of-state components (critical properties, heat "
         "capacities, vaporization enthalpies), which the components of the fluid model BLACK_OIL do not have; the "
         "energy equation runs with the COMPOSITIONAL fluid models. Exit...\n"},
        {"DEAD_OIL NATURAL * * THERMAL",
         "MODEL keyword: THERMAL needs the thermal data of equation-of-state components (critical properties, heat "
         "capacities, vaporization enthalpies), which the components of the fluid model DEAD_OIL do not have; the "
         "energy equation runs with the COMPOSITIONAL fluid models. Exit...\n"},
    };
    for (const auto& c : cases) {
        // The record goes into the trace because the exit check is a macro with no message of its
        // own here; a failure would otherwise not tell which row it belongs to.
        SCOPED_TRACE(c.record);
        EXPECT_DECK_EXIT(std::string("MODEL\n") + c.record + " /", c.message);
    }
    // Combinations beside them are still read.
    const struct {
        // The rules run one way: the formulation DEAD_OIL needs the fluid DEAD_OIL, but that fluid
        // also runs with NATURAL. These rows would fail if a refusal were made too wide, for
        // instance by refusing THERMAL with every fluid.
        const char* record;
        int formulation;
        bool thermal;
    } accepted[] = {
        {"DEAD_OIL NATURAL", kNaturalVariableFormulation, false},
        {"COMPOSITIONAL MOLAR 4", kMolarVariableFormulation, false},
        {"GAMMA GAMMA 4", kGammaVariableFormulation, false},
        {"COMPOSITIONAL NATURAL 4 2 THERMAL", kNaturalVariableFormulation, true},
    };
    for (const auto& c : accepted) {
        const InputRegion& r = deck.first(std::string("MODEL\n") + c.record + " /");
        EXPECT_EQ(r.controls.formulation, c.formulation) << c.record;
        EXPECT_EQ(r.controls.thermal, c.thermal) << c.record;
    }
}

// The first MODEL of a deck fixes the phase numbering for the whole run, since the indices are
// global and not part of a region.
TEST_F(ControlKeywords, LaterModelKeepsThePhaseIndices)
{
    // Each TSTEP closes a region, so the two MODEL records land in two separate regions.
    std::vector<InputRegion*>& regions =
        deck.read("MODEL\nBLACK_OIL NATURAL /\nTSTEP\n1 /\nMODEL\nDEAD_OIL DEAD_OIL /\nTSTEP\n1 /\n");
    ASSERT_EQ(regions.size(), 2u);
    // Read alone, the DEAD_OIL model would give -1, 1 and 0 for gas, oil and water. The values 0,
    // 1 and 2 are those of the BLACK_OIL model read before it.
    EXPECT_EQ(gasPhaseIndex, 0);
    EXPECT_EQ(oilPhaseIndex, 1);
    EXPECT_EQ(waterPhaseIndex, 2);
    // The later region still stores its own model.
    EXPECT_EQ(regions[1]->controls.fluidModel, 4);
    EXPECT_EQ(regions[1]->fluid.np, 2);
}

// ---- LINEAR ---------------------------------------------------------------------

TEST_F(ControlKeywords, Linear)
{
    // A tolerance left out or given as a marker becomes 1e-4, and a missing iteration limit
    // becomes 100. The restart length follows the iteration limit when it is missing or 0: "1e-6
    // 50" and "* 50 0" both give 50, the bare "superlu" gives 100, and only the explicit 30
    // differs from its limit of 200.
    const struct {
        const char* record;
        std::string name;
        double tolerance;
        int maxIterations, restart;
    } cases[] = {
        {"GMRES_CPR1 1e-6 50", "GMRES_CPR1", 1e-6, 50, 50},
        {"GMRES_CPR1 * 50 0", "GMRES_CPR1", 1e-4, 50, 50},
        {"superlu", "SUPERLU", 1e-4, 100, 100},
        {"PARDISO 1e-3 200 30", "PARDISO", 1e-3, 200, 30},
    };
    for (const auto& c : cases) {
        const InputRegion& r = deck.first(std::string("LINEAR\n") + c.record + " /");
        // The region holds the solver names as a list; one LINEAR record leaves exactly one entry
        // in it, in capitals.
        EXPECT_EQ(r.controls.linearSolverNames, std::vector<std::string>{c.name}) << c.record;
        EXPECT_EQ(r.controls.toleranceForLinearSolver, c.tolerance) << c.record;
        EXPECT_EQ(r.controls.maxIterationsForLinearSolver, c.maxIterations) << c.record;
        EXPECT_EQ(r.controls.restartIterationsForLinearSolver, c.restart) << c.record;
    }
}

TEST_F(ControlKeywords, LinearRefusals)
{
    // A bad number ends with two lines: the reason from the number reader, then this one from the
    // keyword. The tests below put the reason in front of it.
    const std::string conversion = "LINEAR keyword: String to numerical conversion problem. Exit...\n";
    EXPECT_DECK_EXIT("LINEAR\nGMRES_CPR7 /", "you should not enter GMRES_CPR7 but one of the following:\n");
    EXPECT_DECK_EXIT("LINEAR\nGMRES_CPR1 -1e-6 /", "Parameter is negative\n" + conversion);
    EXPECT_DECK_EXIT("LINEAR\nGMRES_CPR1 1e-6 -5 /", "Parameter is negative\n" + conversion);
    // A number must use up its whole word: "3x" is refused and not read as 3.
    EXPECT_DECK_EXIT("LINEAR\nGMRES_CPR1 1e-6 50 3x /", "Conversion to Numerical type error\n" + conversion);
}

// A known name that cannot solve a simulation's systems in this build is
// refused while the deck is read, by its name, with the exit code of input
// errors; before, the deck was accepted and the run ended at its first
// linear system (not built) or diverged (transposed solvers).
TEST_F(ControlKeywords, LinearRefusesSolversThatCannotRunASimulation)
{
    // The common middle of the messages; each row puts the refused name before it and the solver
    // to choose instead after it.
    const std::string transposed =
        " solves the transposed systems of the adjoint gradient and cannot run a simulation; choose ";
    const struct {
        const char* record;
        // This is a std::string and not a pointer because the rows build their text by
        // concatenation; a pointer into such a temporary would dangle once the table is
        // initialized.
        std::string message;
    } cases[] = {
        {"SUPERLU_TRANSPOSE", "LINEAR: SUPERLU_TRANSPOSE" + transposed + "SUPERLU. Exit...\n"},
        {"PARDISO_TRANSPOSE 1e-6", "LINEAR: PARDISO_TRANSPOSE" + transposed + "PARDISO. Exit...\n"},
    };
    for (const auto& c : cases) EXPECT_DECK_EXIT(std::string("LINEAR\n") + c.record + " /", c.message);
}

// ---- NONLINEAR, FACILITY --------------------------------------------------------

TEST_F(ControlKeywords, NonlinearHandsItsValuesToTheWells)
{
    // The words are the treatment, the residual tolerance, the limits for Newton and stationary
    // iterations, then the largest changes dp, ds and dx. The record runs over a line break and
    // ends at the slash; the four values it leaves out come from the defaults 3, 0, 0.005 and
    // 0.001.
    const InputRegion& r = deck.first("NONLINEAR\nstd\n1e-5 20 /");
    const ControlSettings& c = r.controls;
    EXPECT_EQ(c.nonlinear.nonlinearTreatment, -1);
    EXPECT_EQ(c.nonlinear.eps_RHS, 1e-5);
    EXPECT_EQ(c.nonlinear.maxNewtonIterations, 20);
    EXPECT_EQ(c.nonlinear.maxStationaryIterations, 3);
    EXPECT_EQ(c.nonlinear.dp_max, 0.0);
    EXPECT_EQ(c.nonlinear.ds_max, 0.005);
    EXPECT_EQ(c.nonlinear.dx_max, 0.001);
    EXPECT_TRUE(c.nonlinear.given);
    // Without a FACILITY record the wells take the Newton tolerance and the three change limits,
    // defaults included.
    EXPECT_EQ(c.facility.eps_well, 1e-5);
    EXPECT_EQ(c.facility.facilityDpMax, 0.0);
    EXPECT_EQ(c.facility.facilityDsMax, 0.005);
    EXPECT_EQ(c.facility.facilityDxMax, 0.001);
    // Values handed over by NONLINEAR do not count as a FACILITY record, so the flag stays false.
    EXPECT_FALSE(c.facility.given);

    // With all seven words present, the third change limit is 0.2 and reaches the wells as well.
    // The eighth word, 99, is ignored.
    const InputRegion& t = deck.first("NONLINEAR\nTRUSTREGION 1e-3 8 2 10 0.1 0.2 99 /");
    EXPECT_EQ(t.controls.nonlinear.nonlinearTreatment, 1);
    EXPECT_EQ(t.controls.nonlinear.maxStationaryIterations, 2);
    EXPECT_EQ(t.controls.facility.facilityDxMax, 0.2);
}

TEST_F(ControlKeywords, FacilityThenNonlinear)
{
    // FACILITY alone leaves the three change limits at -1, which marks them as not set, so that a
    // NONLINEAR record can still fill them.
    const InputRegion& f = deck.first("FACILITY\n1e-3 5 /");
    EXPECT_EQ(f.controls.facility.eps_well, 1e-3);
    EXPECT_EQ(f.controls.facility.maxFacilitySolverIterations, 5);
    EXPECT_EQ(f.controls.facility.epsToUseFacilitySolver, 0.1);
    EXPECT_EQ(f.controls.facility.facilityDpMax, -1.0);
    EXPECT_EQ(f.controls.facility.facilityDsMax, -1.0);
    EXPECT_EQ(f.controls.facility.facilityDxMax, -1.0);
    EXPECT_TRUE(f.controls.facility.given);

    // With FACILITY first, its own tolerance 1e-3 is kept against the 1e-6 of NONLINEAR, while the
    // limits still at -1 are filled with 5, 0.1 and 0.01.
    const InputRegion& fn = deck.first("FACILITY\n1e-3 5 /\nNONLINEAR\nAPPL 1e-6 10 3 5 0.1 0.01 /");
    EXPECT_EQ(fn.controls.facility.eps_well, 1e-3);
    EXPECT_EQ(fn.controls.facility.facilityDpMax, 5.0);
    EXPECT_EQ(fn.controls.facility.facilityDsMax, 0.1);
    EXPECT_EQ(fn.controls.facility.facilityDxMax, 0.01);

    // In the other order NONLINEAR fills the well settings first. FACILITY then overwrites what
    // its record holds, tolerance and iteration count, and leaves the limit 5 in place.
    const InputRegion& nf = deck.first("NONLINEAR\nAPPL 1e-6 10 3 5 0.1 0.01 /\nFACILITY\n* 7 /");
    EXPECT_EQ(nf.controls.facility.eps_well, 0.0);  // a marker reads as 0 in a numeric record
    EXPECT_EQ(nf.controls.facility.maxFacilitySolverIterations, 7);
    EXPECT_EQ(nf.controls.facility.facilityDpMax, 5.0);
}

// The six negative records put the sign in each numeric place in turn, from the tolerance to the
// dx limit. The sign is checked before the lower limit of the Newton count, so -3 gives the
// negative message and not the one about at least 1. The count is cut to a whole number first,
// which is why 0.9 is reported as 0.
TEST_F(ControlKeywords, NonlinearRefusals)
{
    // A slash glued to a word belongs to the word: "STD/" is looked up as a name and does not end
    // the record.
    EXPECT_DECK_EXIT("NONLINEAR\nSTD/ /", "you should not enter STD/ but one of the following:\n\tAPPL\n\tTRUSTREGION\n\tSTD\n");
    // Negative tolerances, counts and limits are refused.
    for (const char* record : {"-1e-5", "1e-5 -3", "1e-5 12 -1", "1e-5 12 3 -1", "1e-5 12 3 0 -0.1", "1 2 3 4 5 -6"})
        EXPECT_DECK_EXIT(std::string("NONLINEAR\nAPPL ") + record + " /", kNegative);
    // Every step takes a Newton update: a limit below one is refused.
    for (const char* record : {"1e-5 0", "1e-5 0.9"})
        EXPECT_DECK_EXIT(std::string("NONLINEAR\nAPPL ") + record + " /",
                         "NONLINEAR keyword: the maximum number of Newton iterations must be at least 1 (every time "
                         "step takes one Newton update), the record gives 0. Exit...\n");
}

// ---- IMPLICIT -------------------------------------------------------------------

TEST_F(ControlKeywords, Implicit)
{
    // After the scheme come the implicit variable count, the smallest and largest CFL limit and
    // its increment, the FIM portion, the extended flag and the flow criterion. The default
    // variable count depends on the scheme: 1 for AIM and IMPES, 2 for IMPSAT, and for FIM 7 in
    // the row with 6 components and the energy equation, thus 6 + 1. The criterion is 0 for
    // INFLOW, 1 for OUTFLOW and 2 when no word is given.
    const struct {
        // Whole deck text and not just a record, because the FIM row needs a MODEL before it to
        // set the component count and the energy equation.
        const char* deck;
        int scheme, vars;
        double cflMin, cflMax, cflInc, fimPortion;
        int extended, criterion;
    } cases[] = {
        {"IMPLICIT\nAIM /", 0, 1, 1.0, 1.0, 0.0, 1.0, 0, 2},
        {"MODEL\nCOMPOSITIONAL NATURAL 6 2 THERMAL /\nIMPLICIT\nFIM /", 2, 7, 1.0, 1.0, 0.0, 1.0, 0, 2},
        {"IMPLICIT\nFAIM /", 3, 3, 1.0, 1.0, 0.0, 1.0, 0, 2},
        {"IMPLICIT\nIMPSAT * 0.5 /", 1, 2, 0.5, 1.0, 0.0, 1.0, 0, 2},
        {"IMPLICIT\nIMPES 1 0.5 2 0.1 0.8 1 inflow /", 1, 1, 0.5, 2.0, 0.1, 0.8, 1, 0},
        {"IMPLICIT\nAIM 2 * * * 0.3 0 OUTFLOW /", 0, 2, 1.0, 1.0, 0.0, 0.3, 0, 1},
    };
    for (const auto& c : cases) {
        const InputRegion& r = deck.first(c.deck);
        const ControlSettings& s = r.controls;
        EXPECT_EQ(s.implicit.implicitScheme, c.scheme) << c.deck;
        EXPECT_EQ(s.implicit.IMPVARS, c.vars) << c.deck;
        EXPECT_EQ(s.implicit.CFL_LIMIT_MIN, c.cflMin) << c.deck;
        EXPECT_EQ(s.implicit.CFL_LIMIT_MAX, c.cflMax) << c.deck;
        EXPECT_EQ(s.implicit.CFL_LIMIT_INC, c.cflInc) << c.deck;
        EXPECT_EQ(s.implicit.FIM_PORTION, c.fimPortion) << c.deck;
        EXPECT_EQ(s.implicit.EXTENDED_IMP, c.extended) << c.deck;
        EXPECT_EQ(s.implicit.aimFlowCriterion, c.criterion) << c.deck;
        EXPECT_TRUE(s.implicit.given) << c.deck;
    }
}

TEST_F(ControlKeywords, ImplicitRefusals)
{
    // This line closes every refusal that comes from the words after the scheme, even the one for
    // the flow criterion, which is a name and not a number.
    const std::string conversion = "IMPLICIT keyword: String to numerical conversion problem. Exit...\n";
    EXPECT_DECK_EXIT("IMPLICIT\n/", parameterMessage("IMPLICIT", 1, 0));
    EXPECT_DECK_EXIT("IMPLICIT\nSEQ /",
                     "you should not enter SEQ but one of the following:\n\tFIM\n\tAIM\n\tIMPES\n\tIMPSAT\n\tFAIM\n");
    // The marker stands at the FIM portion. Leaving that word out gives 1, but a marker there has
    // no default to stand for; the CFL limits, in contrast, accept markers.
    EXPECT_DECK_EXIT("IMPLICIT\nAIM 1 1 1 0 * /", "No default value is available\n" + conversion);
    EXPECT_DECK_EXIT("IMPLICIT\nAIM 1 -1 /", "Parameter is negative\n" + conversion);
    EXPECT_DECK_EXIT("IMPLICIT\nAIM 1 1 1 0 1 0 MOSTFLOW /",
                     "You should not enter MOSTFLOW but one of the following\n\tINFLOW\n\tOUTFLOW\n\tMAXFLOW\n" +
                         conversion);
}

// ---- TUNING, TSTEP ----------------------------------------------------------------

TEST_F(ControlKeywords, Tuning)
{
    // The record starts with the smallest, largest and initial time step and the cut factor. Two
    // words set the first two, and the rest keep their defaults, among them a cut factor of 2.
    const InputRegion& r = deck.first("TUNING\n0.001 10 /");
    const ControlSettings& c = r.controls;
    EXPECT_EQ(c.tuning.minTimeStep, 0.001);
    EXPECT_EQ(c.tuning.maxTimeStep, 10.0);
    EXPECT_EQ(c.tuning.initialTimeStep, 0.0);
    EXPECT_EQ(c.tuning.cutFactor, 2.0);
    EXPECT_EQ(c.tuning.changeTarget1, 10000.0);
    EXPECT_EQ(c.tuning.changeWeight, 0.0);
    EXPECT_TRUE(c.tuning.given);

    // Eight words fill every tuning value, and tuningValues() returns them in the order of the
    // record, so one comparison covers their places.
    const InputRegion& all = deck.first("TUNING\n0 1 0.5 3 100 0.2 0.1 0.5 /");
    EXPECT_EQ(all.controls.tuningValues(), (std::vector<double>{0, 1, 0.5, 3, 100, 0.2, 0.1, 0.5}));
    // An empty record is accepted: it changes no value but still marks the section as given.
    const InputRegion& empty = deck.first("TUNING\n/");
    EXPECT_TRUE(empty.controls.tuning.given);
    EXPECT_EQ(empty.controls.tuningValues(), ControlSettings().tuningValues());

    EXPECT_DECK_EXIT("TUNING\n1 30 0 2 -1 /", kNegative);
    // The negative number is the ninth word, one more than the record has values for; surplus
    // words are still checked for their sign.
    EXPECT_DECK_EXIT("TUNING\n1 30 0 2 1 1 1 0 -1 /", kNegative);
}

// A cut factor of 1 or less would retry a failing step for ever (1 keeps
// it, below 1 lengthens it, 0 makes it infinite); a default marker or a token that is no number reads as 0.
TEST_F(ControlKeywords, TuningRefusesACutFactorThatCannotShortenAStep)
{
    // The second column is the number as the message prints it: "1.0" becomes 1, and both the
    // marker "1*" and the word "two" become 0. A marker therefore does not bring back the default
    // of 2 here.
    const struct {
        const char* record;
        const char* shown;
    } cases[] = {{"0.01 30.0 0.01 1.0 /", "1"}, {"0.01 30.0 0.01 0.5 /", "0.5"}, {"0.01 30.0 0.01 0 /", "0"},
                 {"0.01 30.0 0.01 1* /", "0"},  {"0.01 30 0.01 two /", "0"}};
    for (const auto& c : cases)
        EXPECT_DECK_EXIT(std::string("TUNING\n") + c.record,
                         std::string("TUNING keyword: the cut factor (item 4) must be a number greater than 1, not ") +
                             c.shown + "; a failed time step is divided by it. Exit...\n");
    // Just above 1 still shortens every failed step.
    EXPECT_EQ(deck.first("TUNING\n0.01 30.0 0.01 1.001 /").controls.tuning.cutFactor, 1.001);
}

TEST_F(ControlKeywords, TstepStoresTheReportSteps)
{
    // The deck holds nothing but TSTEP, which is enough to make a region. The region's duration is
    // the sum of its steps: 10 + 20 + 30 = 60.
    std::vector<InputRegion*>& regions = deck.read("TSTEP\n10 20 30 /\n");
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0]->controls.reportSteps, (std::vector<double>{10, 20, 30}));
    EXPECT_EQ(regions[0]->controls.regionDuration, 60.0);
}

TEST_F(ControlKeywords, TstepRefusals)
{
    // An empty list is refused on its own, since it has no step whose length could be reported.
    // The messages below count the steps from 1.
    EXPECT_DECK_EXIT("TSTEP\n/", "TSTEP keyword: time step array is empty. Exit...\n");
    // A step of zero or less length would never move the time forward.
    EXPECT_DECK_EXIT("TSTEP\n10 0 /",
                     "TSTEP keyword: report step 2 has the length 0; every length must be greater than zero. Exit...\n");
    EXPECT_DECK_EXIT("TSTEP\n-5 /",
                     "TSTEP keyword: report step 1 has the length -5; every length must be greater than zero. Exit...\n");
}

// A later region inherits the grid, the component and phase counts and the wells. Tables, solver
// settings and the other controls start again from the defaults, and the "given" flags tell which
// sections a region's own part of the deck contained.
TEST_F(ControlKeywords, ThreeRegionsInheritAndFlagTheirSections)
{
    Logger& log = Logger::instance();
    // Kept to compare with after reading: the VERBOSE record of the second region asks for DEBUG
    // and SILENT and must not change either level.
    const int fileLevel = log.getFileLevel(), screenLevel = log.getScreenLevel();
    // The four TSTEP records cut this deck into four regions; each keyword belongs to the region
    // closed by the next TSTEP after it.
    std::vector<InputRegion*>& regions = deck.read(
        "DIMENS\n2 3 4 /\nMODEL\nCOMPOSITIONAL NATURAL 5 /\nTESTWELL\nINJ /\nTESTWELL\nPROD /\n"
        "NONLINEAR\nAPPL 1e-5 /\nTUNING\n0.1 /\nSWOF\n0 0 1 0 1 1 0 0 /\nTSTEP\n10 20 /\n"
        "OUTPUT\nHDF5 REPORT LATER /\nVERBOSE\nDEBUG SILENT /\nLINEAR\nSUPERLU /\nTSTEP\n5 /\n"
        "IMPLICIT\nAIM /\nFACILITY\n1e-3 /\nTESTWELL\nNEW /\nTSTEP\n1 1 1 /\n"
        "TUNING\n5 /\nTSTEP\n7 /\n");
    ASSERT_EQ(regions.size(), 4u);
    // VERBOSE of a later region leaves the logger alone.
    EXPECT_EQ(log.getFileLevel(), fileLevel);
    EXPECT_EQ(log.getScreenLevel(), screenLevel);

    // DIMENS and MODEL stand only before the first TSTEP, so the later regions can have these
    // values only by inheritance. The block count is 2 * 3 * 4 = 24.
    for (std::size_t i = 0; i < 3; ++i) {
        const InputRegion& r = *regions[i];
        EXPECT_EQ(r.grid.nx, 2) << i;
        EXPECT_EQ(r.grid.ny, 3) << i;
        EXPECT_EQ(r.grid.nz, 4) << i;
        EXPECT_EQ(r.grid.nb, 24) << i;
        EXPECT_EQ(r.fluid.nc, 5) << i;
        EXPECT_EQ(r.fluid.np, 2) << i;
    }
    // One row for each region, true only where the keyword stands in that region's part of the
    // deck. The first row has facility false although its NONLINEAR record hands values to the
    // wells.
    const struct {
        bool nonlinear, facility, tuning, implicit, output, verbose;
        std::vector<double> steps;
    } flags[] = {
        {true, false, true, false, false, false, {10, 20}},
        {false, false, false, false, true, true, {5}},
        {false, true, false, true, false, false, {1, 1, 1}},
        {false, false, true, false, false, false, {7}},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const ControlSettings& c = regions[i]->controls;
        EXPECT_EQ(c.nonlinear.given, flags[i].nonlinear) << i;
        EXPECT_EQ(c.facility.given, flags[i].facility) << i;
        EXPECT_EQ(c.tuning.given, flags[i].tuning) << i;
        EXPECT_EQ(c.implicit.given, flags[i].implicit) << i;
        EXPECT_EQ(c.output.given, flags[i].output) << i;
        EXPECT_EQ(c.verbose.given, flags[i].verbose) << i;
        EXPECT_EQ(c.reportSteps, flags[i].steps) << i;
    }
    // Everything else of a new region starts from the defaults.
    EXPECT_EQ(regions[0]->fluid.waterOilTable.rowCount, 2);
    // The eight SWOF numbers make two rows of four columns in the first region; the table is not
    // carried over.
    EXPECT_EQ(regions[1]->fluid.waterOilTable.rowCount, 0);
    // The first region's 0.1 is not inherited; 0.01 is the default again, as is the 1e-4 below in
    // place of 1e-5.
    EXPECT_EQ(regions[1]->controls.tuning.minTimeStep, 0.01);
    EXPECT_EQ(regions[1]->controls.nonlinear.eps_RHS, 1e-4);
    // The fluid model code falls back to 0 although the component count 5 of the first region's
    // MODEL is inherited; COMPOSITIONAL would be 1.
    EXPECT_EQ(regions[1]->controls.fluidModel, 0);
    EXPECT_EQ(regions[1]->controls.linearSolverNames, std::vector<std::string>{"SUPERLU"});
    // SUPERLU was chosen for the second region only, so the third is back at the default solver.
    EXPECT_EQ(regions[2]->controls.linearSolverNames, std::vector<std::string>{"GMRES_CPR0"});
    EXPECT_EQ(regions[1]->controls.output.outputPrefix, "LATER");
    // The region stores the levels it was given, DEBUG as 3 and SILENT as 0, even though the
    // logger did not take them.
    EXPECT_EQ(regions[1]->controls.verbose.fileLevel, 3);
    EXPECT_EQ(regions[1]->controls.verbose.screenLevel, 0);
    EXPECT_EQ(regions[2]->controls.implicit.implicitScheme, 0);
    // The third region's AIM has the code 0; without its own IMPLICIT record the fourth returns to
    // the default 2, the code of FIM.
    EXPECT_EQ(regions[3]->controls.implicit.implicitScheme, 2);

    // The well options are carried over whole; of every well the "given"
    // flags and the injected stream are cleared.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(regions[i]->wellOptions.wellRateUseSTC) << i;
        EXPECT_EQ(regions[i]->wellOptions.pseudoWells.size(), 1u) << i;
    }
    const auto& w0 = regions[0]->wellOptions.wellSpecs;
    ASSERT_EQ(w0.size(), 2u);
    // In the region whose deck part names the well, its flag is still set; the loop below checks
    // that passing it on clears it.
    EXPECT_TRUE(w0.at("INJ").controlsChanged);
    for (std::size_t i = 1; i < 4; ++i) {
        const auto& wells = regions[i]->wellOptions.wellSpecs;
        // INJ and PROD come from the first region and NEW joins in the third, so the regions after
        // the first hold 2, 3 and 3 wells.
        ASSERT_EQ(wells.size(), i < 2 ? 2u : 3u) << i;
        for (const auto& [name, w] : wells) {
            // NEW is defined in this very region, so its changed flag must be set. One region
            // later it is an inherited well and goes through the checks below like the others.
            if (i == 2 && name == "NEW") {
                EXPECT_TRUE(w.controlsChanged);
                continue;
            }
            EXPECT_FALSE(w.controlsChanged) << i << name;
            EXPECT_FALSE(w.completionsChanged) << i << name;
            EXPECT_TRUE(w.injectionComposition.empty()) << i << name;
            // The definition itself survives the clearing: completions, control mode and rate must
            // be the same in every later region, or a well not named again would stop working as
            // set.
            EXPECT_EQ(w.completions.size(), 2u) << i << name;
            EXPECT_EQ(w.controlMode, 1) << i << name;
            EXPECT_EQ(w.gasRate, 100.0) << i << name;
        }
    }
}

TEST_F(ControlKeywords, KeywordsAfterTheLastTstepAreDiscarded)
{
    // Only a TSTEP turns the keywords read so far into a region. The trailing TUNING neither makes
    // a second region nor reaches back into the first.
    std::vector<InputRegion*>& regions = deck.read("TSTEP\n1 /\nTUNING\n5 /\nDIMENS\n4 1 1 /\n");
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_FALSE(regions[0]->controls.tuning.given);
}

// ---- RESTART, INPUTSOLUTION, ACTIVEWINDOW -------------------------------------

TEST_F(ControlKeywords, RestartAndInputSolution)
{
    // File names keep the case written in the deck.
    const InputRegion& r = deck.first("RESTART\nrun1.h5 365 /\nINPUTSOLUTION\nSol.txt other /");
    // Naming a restart file sets the mode to 2, also when the time is only a marker, which reads
    // as 0. Of the INPUTSOLUTION record only the first word is used; "other" is dropped.
    EXPECT_EQ(r.controls.restartMode, 2);
    EXPECT_EQ(r.controls.restartTime, 365.0);
    EXPECT_EQ(r.controls.restartFile, "run1.h5");
    EXPECT_EQ(r.controls.inputSolutionFile, "Sol.txt");
    const InputRegion& d = deck.first("RESTART\nrun1.h5 * /");
    EXPECT_EQ(d.controls.restartTime, 0.0);
    EXPECT_EQ(d.controls.restartMode, 2);

    EXPECT_DECK_EXIT("RESTART\nrun1.h5 /", "Error, number of parameters in RESTART keyword must be 2");
    EXPECT_DECK_EXIT("RESTART\nrun1.h5 -1 /",
                     "Parameter is negative\nRESTART keyword: restart time '-1' is specified incorrectly. Exit...\n");
    EXPECT_DECK_EXIT("INPUTSOLUTION\n/", "Error, input solution file should be specified\n");
}

TEST_F(ControlKeywords, ActiveWindow)
{
    // An empty record switches the window on with mode 1 and the default factors and limits.
    const InputRegion& e = deck.first("ACTIVEWINDOW\n/");
    EXPECT_TRUE(e.controls.activeWindowGiven);
    EXPECT_EQ(e.controls.activeWindowMode, 1);
    EXPECT_EQ(e.controls.activeWindowFactor1, 1.3);
    EXPECT_EQ(e.controls.activeWindowFactor2, 1.3);
    EXPECT_EQ(e.controls.activeWindowLimit1, 70000.0);
    EXPECT_EQ(e.controls.activeWindowLimit2, 50000.0);

    // AUTO gives mode 2, but a single number is not taken: the first factor stays at 1.3 and does
    // not become 2.0. The next record, with all four numbers, sets all four values.
    const InputRegion& a = deck.first("ACTIVEWINDOW\nauto 2.0 /");
    EXPECT_EQ(a.controls.activeWindowMode, 2);
    EXPECT_EQ(a.controls.activeWindowFactor1, 1.3);

    const InputRegion& f = deck.first("ACTIVEWINDOW\nAUTO 1.5 1.2 100 50 /");
    EXPECT_EQ(f.controls.activeWindowFactor1, 1.5);
    EXPECT_EQ(f.controls.activeWindowFactor2, 1.2);
    EXPECT_EQ(f.controls.activeWindowLimit1, 100.0);
    EXPECT_EQ(f.controls.activeWindowLimit2, 50.0);

    EXPECT_DECK_EXIT("ACTIVEWINDOW\nAUTOMATIC /", "You should not enter AUTOMATIC but one of the following\nAUTO\nMANUAL\n");
    EXPECT_DECK_EXIT("ACTIVEWINDOW\nMANUAL 1.5 x 100 50 /",
                     "ACTIVEWINDOW keyword: String to numerical conversion problem. Exit...\n");
    // A zero growth factor would divide the first window column by zero.
    EXPECT_DECK_EXIT("ACTIVEWINDOW\nAUTO 1.5 0 100 50 /",
                     "ACTIVEWINDOW keyword: the growth factor (word 3) must be greater than zero, not 0. Exit...\n");
    // The message repeats the word as the deck has it, 0.0 and not 0, although both fail the same
    // test.
    EXPECT_DECK_EXIT("ACTIVEWINDOW\nAUTO 1.5 0.0 100 50 /",
                     "ACTIVEWINDOW keyword: the growth factor (word 3) must be greater than zero, not 0.0. Exit...\n");
}

// ---- OUTPUT, VERBOSE, EXTRACTPROPERTIES, STREAMLINES, DEBUG_JACOBIAN ---------

TEST_F(ControlKeywords, Output)
{
    // The check below looks for a line on the screen, so the level is set here and does not depend
    // on what an earlier test left behind.
    Logger::instance().setScreenLevel(1);
    // The capture covers this one read only. GoogleTest allows a single stdout capture at a time,
    // so it has to be ended before another one can start.
    testing::internal::CaptureStdout();
    const InputRegion& r = deck.first("OUTPUT\nHDF5 REPORT run1 /");
    const std::string out = testing::internal::GetCapturedStdout();
    // The prefix names output files: it keeps its case.
    EXPECT_NE(out.find("-- Output files prefix: run1\n"), std::string::npos) << out;
    EXPECT_EQ(r.controls.output.outputFormat, 1);
    EXPECT_EQ(r.controls.output.outputFrequency, 2);
    EXPECT_EQ(r.controls.output.outputPrefix, "run1");
    EXPECT_TRUE(r.controls.output.given);
    // Option words match in any case.
    const InputRegion& lower = deck.first("OUTPUT\nascii newton Case_A with_max_rhs /");
    EXPECT_EQ(lower.controls.output.outputFormat, 0);
    EXPECT_EQ(lower.controls.output.outputFrequency, 3);
    EXPECT_EQ(lower.controls.output.outputPrefix, "Case_A");
    EXPECT_TRUE(OutputSettings::instance().withMaxRhs);
    // This switch lives in a process-wide object and not in the region, so it would stay on for
    // the checks that follow.
    OutputSettings::instance().withMaxRhs = false;

    // A quoted slash is an ordinary word and does not end the record. In the place of the
    // frequency it gives the code 1, and the prefix after it is still read.
    const InputRegion& slash = deck.first("OUTPUT\nHDF5 TIME first /\nOUTPUT\nASCII \"/\" second /");
    EXPECT_EQ(slash.controls.output.outputFormat, 0);
    EXPECT_EQ(slash.controls.output.outputFrequency, 1);
    EXPECT_EQ(slash.controls.output.outputPrefix, "second");

    // A second OUTPUT record with only a format replaces the format and keeps the frequency and
    // prefix of the first.
    const InputRegion& single = deck.first("OUTPUT\nASCII NEWTON pre /\nOUTPUT\nHDF5 /");
    EXPECT_EQ(single.controls.output.outputFormat, 1);
    EXPECT_EQ(single.controls.output.outputFrequency, 3);
    EXPECT_EQ(single.controls.output.outputPrefix, "pre");

    OutputSettings& settings = OutputSettings::instance();
    // Both switches start from false, so that the checks below can tell a record that sets them
    // from one that leaves them alone.
    settings.withMaxRhs = false;
    settings.wells = false;
    // With the format NO, the word WELLS does not turn the well output on. The prefix is stored
    // all the same.
    const InputRegion& no = deck.first("OUTPUT\nNO TIME quiet WELLS /");
    EXPECT_EQ(no.controls.output.outputFormat, 2);
    EXPECT_EQ(no.controls.output.outputFrequency, 2);
    EXPECT_EQ(no.controls.output.outputPrefix, "quiet");
    EXPECT_FALSE(settings.wells);

    // An unknown word after the prefix is passed over and sets nothing, whereas an unknown format
    // or frequency ends the run.
    deck.first("OUTPUT\nASCII TIME pre FOO /");
    EXPECT_FALSE(settings.withMaxRhs);
    EXPECT_FALSE(settings.wells);
    // The switches are only ever turned on by these records: the second one leaves the option out
    // and it stays on, and it is still on after the next deck is read.
    deck.first("OUTPUT\nASCII NEWTON pre WITH_MAX_RHS /\nOUTPUT\nASCII NEWTON pre /");
    EXPECT_TRUE(settings.withMaxRhs);
    deck.first("OUTPUT\nHDF5 REPORT pre WELLS /");
    EXPECT_TRUE(settings.wells);
    EXPECT_TRUE(settings.withMaxRhs);
    settings.withMaxRhs = false;
    settings.wells = false;

    EXPECT_DECK_EXIT("OUTPUT\n/", parameterMessage("OUTPUT", 1, 0));
    EXPECT_DECK_EXIT("OUTPUT\nXML /", "you should not enter XML but one of the following:\n\tASCII\n\tHDF5\n\tNO\n");
    EXPECT_DECK_EXIT("OUTPUT\nASCII DAILY /",
                     "you should not enter DAILY but one of the following:\n\tTIME\n\tREPORT\n\tNEWTON\n");
}

TEST_F(ControlKeywords, VerboseInTheFirstRegionSetsTheLogger)
{
    Logger& log = Logger::instance();
    // The logger is shared by the whole test program, so its levels are kept here and put back
    // before the exit checks.
    const int fileLevel = log.getFileLevel(), screenLevel = log.getScreenLevel();
    log.setScreenLevel(1);
    // One word sets the file level only. The screen level of the region is then the one the logger
    // has already, the 1 set just above.
    const InputRegion& r = deck.first("VERBOSE\nall /");
    EXPECT_EQ(r.controls.verbose.fileLevel, 2);
    EXPECT_EQ(r.controls.verbose.screenLevel, 1);
    EXPECT_TRUE(r.controls.verbose.given);
    EXPECT_EQ(log.getFileLevel(), 2);
    EXPECT_EQ(log.getScreenLevel(), 1);

    // Two words give the file level and the screen level in this order, and a third is ignored. In
    // the first region both go to the logger at once.
    const InputRegion& both = deck.first("VERBOSE\nSILENT DEBUG extra /");
    EXPECT_EQ(both.controls.verbose.fileLevel, 0);
    EXPECT_EQ(both.controls.verbose.screenLevel, 3);
    EXPECT_EQ(log.getFileLevel(), 0);
    EXPECT_EQ(log.getScreenLevel(), 3);
    log.setFileLevel(fileLevel);
    log.setScreenLevel(screenLevel);

    EXPECT_DECK_EXIT("VERBOSE\n/", parameterMessage("VERBOSE", 1, 0));
    EXPECT_DECK_EXIT("VERBOSE\nLOUD /",
                     "you should not enter LOUD but one of the following:\n\tSILENT\n\tBRIEF\n\tALL\n\tDEBUG\n");
}

TEST_F(ControlKeywords, ExtractPropertiesStreamlinesDebugJacobian)
{
    // The second EXTRACTPROPERTIES replaces file and properties of the first and does not add to
    // them. Property names are put in capitals, the file name is not. DEBUG_JACOBIAN may end the
    // deck without a slash, as it takes no record.
    const InputRegion& r = deck.first(
        "EXTRACTPROPERTIES\nout.txt poro permx /\nEXTRACTPROPERTIES\nprops.txt sat /\nSTREAMLINES\n4 /\n"
        "DEBUG_JACOBIAN");
    EXPECT_EQ(r.controls.extractTarget, "props.txt");
    EXPECT_EQ(r.controls.extractProperties, std::vector<std::string>{"SAT"});
    EXPECT_EQ(r.controls.streamlineSeeds, 4);
    EXPECT_EQ(r.controls.debugJacobianIndex, 0);

    // The seed count accepts hexadecimal, so 0x10 is 16; the 3 after it is unused. Without the
    // keyword DEBUG_JACOBIAN its index stays at -1, which keeps it apart from the 0 the keyword
    // sets.
    const InputRegion& two = deck.first("EXTRACTPROPERTIES\nout.txt poro permx /\nSTREAMLINES\n0x10 3 /");
    EXPECT_EQ(two.controls.extractProperties, (std::vector<std::string>{"PORO", "PERMX"}));
    EXPECT_EQ(two.controls.streamlineSeeds, 16);
    EXPECT_EQ(two.controls.debugJacobianIndex, -1);

    EXPECT_DECK_EXIT("EXTRACTPROPERTIES\nout.txt /", "Error, properties for extraction are not specified\n");
    // Only the first number is used, but the others are checked for their sign as well.
    EXPECT_DECK_EXIT("STREAMLINES\n4 -1 /", kNegative);
    EXPECT_DECK_EXIT("STREAMLINES\n/", "STREAMLINES keyword: the number of streamlines is not specified. Exit...\n");
}

TEST_F(ControlKeywords, DebugJacobianReadsNoRecord)
{
    // A '/' after DEBUG_JACOBIAN is left to the keyword reader; reading goes
    // on with the next keyword.
    const InputRegion& r = deck.first("DEBUG_JACOBIAN\n/\nSTREAMLINES\n2 /");
    EXPECT_EQ(r.controls.debugJacobianIndex, 0);
    EXPECT_EQ(r.controls.streamlineSeeds, 2);
}

// Pins the names and their order, as the vectors are compared element by element. Adding, removing
// or moving a keyword in one of these sections needs the same change here.
TEST(DeckSectionLists, FluidAndControlKeywords)
{
    const DeckKeywordLists& lists = deckKeywordLists();
    EXPECT_EQ(lists.fluid.keywords(),
              (std::vector<std::string>{"COMPS", "COREY",  "JFUNC",  "WOSYS", "DENSITY", "SGOF",
                                        "SWOF",  "PVDO",   "PVTO",   "PVTG",  "PVDG",    "PVTW",
                                        "SCOND", "CSAT",   "ACSP_SIMPLEXES", "KVALMETH", "EOS",
                                        "PCRIT", "TCRIT",  "ACF",    "MW",    "ZCRIT",   "VCRIT",
                                        "BIC",   "DIFFUSE", "SSHIFT"}));
    EXPECT_EQ(lists.well.keywords(),
              (std::vector<std::string>{"COMPDAT", "WELSPECS", "PSEUDOWELLS", "WCONPROD", "WCONINJE", "WELLSTRE",
                                        "WELL_RATES_AT", "WELSEGS"}));
    EXPECT_EQ(lists.control.keywords(),
              (std::vector<std::string>{"MODEL", "TUNING", "LINEAR", "NONLINEAR", "IMPLICIT", "TSTEP", "OUTPUT",
                                        "INPUTSOLUTION", "EXTRACTPROPERTIES", "VERBOSE", "ACTIVEWINDOW", "RESTART",
                                        "STREAMLINES", "FACILITY", "DEBUG_JACOBIAN"}));
}

}  // namespace
