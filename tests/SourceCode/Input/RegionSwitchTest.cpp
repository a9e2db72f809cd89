// The region switch: taking over what the next region states, rebuilding
// the active grid and the wells, and decks read through the keywords.

#include "GridTestSupport.h"

namespace {

using namespace grid_test;

// Two regions; the second switches a cell off in active-window mode.  The
// grid rebuilt after the switch keeps a valid connection list, compacts
// PBUB and RS with the other arrays, and a further switch works as well.
TEST_F(GridGeometry, ActnumChangeKeepsValidConnectionList)
{
    // A 3 x 3 grid has 6 connections in X and 6 in Y, which gives the 12 expected after loading.
    InputRegion* first = geometricRegion(3, 3, 1);
    // An ACTNUM in a later region takes effect only in this mode. Without the flag the next
    // regions would leave the grid as it is.
    first->controls.activeWindowGiven = true;
    first->controls.boxLastColumn = 2;
    WellSpecRecord s;
    s.name = "P";
    CompletionRecord p;
    // Cells count from zero with the column running fastest: column 3, row 3 is 2 + 2 x 3 = 8,
    // while ijk counts from one.
    p.cell = 8;
    p.ijk = {3, 3, 1};
    p.diameter = 0.2;
    p.kh = -1.0;
    p.direction = 2;
    s.completions = {p};
    first->wellOptions.wellSpecs["P"] = s;
    InputRegion* second = new InputRegion;
    second->grid.ACTNUM.assign(9, 1);
    // Cell 4 is the centre and has four neighbours, so 12 - 4 = 8 connections remain.
    second->grid.ACTNUM[4] = 0;
    second->controls.reportSteps = {5.0};
    InputRegion* third = new InputRegion;
    third->grid.ACTNUM.assign(9, 1);
    // This ACTNUM is complete in itself: cell 4 is active again, and cells 0 and 1 go off. The
    // connections 0-1, 0-3, 1-2 and 1-4 are lost, which again leaves 8.
    third->grid.ACTNUM[0] = 0;
    third->grid.ACTNUM[1] = 0;
    d.regionList = {first, second, third};

    d.currentRegion = 0;
    // The order matters: loading computes connections and volumes on all cells, updateActiveGrid
    // then compacts them, and the wells come last because their perforations use the active cell
    // numbers.
    d.loadFirstRegion();
    d.updateActiveGrid();
    d.computeWellIndices();
    ASSERT_EQ(d.grid.nconns, 12);
    ASSERT_EQ(d.wells.size(), 1u);
    EXPECT_EQ(d.wells[0]->perforationCells, std::vector<int>({8}));

    // This is a copy taken before any switch, so the later rebuilds are compared with fixed
    // values. The full grid is available because later regions state ACTNUM.
    const std::vector<Connection> fullConnections = d.fullGrid.connections;
    // The lambda returns nothing, as the ASSERT macros need. A failed ASSERT leaves just the
    // lambda, and the test goes on after the call.
    auto checkGrid = [&](int activeCells, int activeConnections, const std::vector<int>& off) {
        const GridData& g = d.grid;
        EXPECT_TRUE(d.gridChanged);
        EXPECT_EQ(g.nb, activeCells);
        // The cell count is also held in a global, which has to follow each compaction. Code
        // sizing its arrays by the global would otherwise disagree with the grid.
        EXPECT_EQ(GlobalCounts::nb, activeCells);
        EXPECT_EQ(g.nconns, activeConnections);
        ASSERT_EQ(static_cast<int>(g.connections.size()), g.nconns);
        for (const Connection& c : g.connections) {
            ASSERT_EQ(c.size, 2);
            ASSERT_GE(c.cells[0], 0);
            ASSERT_LT(c.cells[0], g.nb);
            ASSERT_GE(c.cells[1], 0);
            ASSERT_LT(c.cells[1], g.nb);
            // Maps back to a connection of the full grid with the same T.
            const int a = d.originalCellIndex[static_cast<std::size_t>(c.cells[0])];
            // The connections hold active cell numbers, and originalCellIndex turns them back into
            // numbers of the full grid. Comparing the active numbers directly with the full list
            // would match the wrong cells.
            const int b = d.originalCellIndex[static_cast<std::size_t>(c.cells[1])];
            bool found = false;
            // The search expects the two cells in the same order as in the full grid, so
            // compaction must not swap the ends of a connection.
            for (const Connection& f : fullConnections)
                if (f.cells[0] == a && f.cells[1] == b) {
                    found = true;
                    EXPECT_EQ(f.transCoefficients[0].value, c.transCoefficients[0].value);
                }
            EXPECT_TRUE(found) << a << " " << b;
            for (int cell : off) {
                EXPECT_NE(a, cell);
                EXPECT_NE(b, cell);
            }
        }
        for (const std::vector<double>* v : {&g.VOLUME, &g.PORO, &g.DEPTH, &g.PRESSURE, &g.TEMP,
                                             &g.PBUB, &g.RS})
            EXPECT_EQ(static_cast<int>(v->size()), activeCells);
    };

    // False means that the output prefix and format did not change. advanceRegion has to come
    // first, as it takes over the new ACTNUM from which prepareGridAndWells rebuilds the grid and
    // wells.
    EXPECT_FALSE(d.advanceRegion());
    d.prepareGridAndWells();
    checkGrid(8, 8, {4});
    ASSERT_EQ(d.wells.size(), 1u);
    // The well cell 8 moves to 7 because one inactive cell, 4, lies before it.
    EXPECT_EQ(d.wells[0]->perforationCells, std::vector<int>({7}));

    EXPECT_FALSE(d.advanceRegion());
    d.prepareGridAndWells();
    // The second switch must start from the full grid. Applied to the 8 cells already compacted,
    // the new ACTNUM would not fit and cell 4 could not come back. Two inactive cells before cell
    // 8 give the perforation cell 6.
    checkGrid(7, 8, {0, 1});
    EXPECT_EQ(d.wells[0]->perforationCells, std::vector<int>({6}));
}

TEST_F(GridGeometry, RegionWithoutActnumOrWithoutActiveWindowChangesNothing)
{
    InputRegion* first = geometricRegion(2, 1, 1);
    InputRegion* second = new InputRegion;
    InputRegion* third = new InputRegion;
    // This region states ACTNUM, but no region here sets the active-window flag. The inactive
    // second cell is therefore ignored, and d.grid.ACTNUM stays {1, 1}. The second region covers
    // the other case, with no ACTNUM at all.
    third->grid.ACTNUM = {1, 0};
    d.regionList = {first, second, third};
    d.loadFirstRegion();
    d.updateActiveGrid();
    d.advanceRegion();
    d.prepareGridAndWells();
    EXPECT_FALSE(d.gridChanged);
    d.advanceRegion();
    d.prepareGridAndWells();
    EXPECT_FALSE(d.gridChanged);
    EXPECT_EQ(d.grid.nb, 2);
    EXPECT_EQ(d.grid.ACTNUM, std::vector<std::int32_t>({1, 1}));
}

TEST_F(GridGeometry, AdvanceRegionTakesOverTheStatedSettings)
{
    InputRegion* first = geometricRegion(2, 1, 1);
    first->controls.output.outputPrefix = "RUN";
    InputRegion* second = new InputRegion;
    // Report steps and the region duration belong to each region and are taken over without a
    // flag. The sections are taken over only when their given flag is set.
    second->controls.reportSteps = {1.0, 2.0};
    second->controls.regionDuration = 3.0;
    second->controls.nonlinear.maxNewtonIterations = 99;  // no NONLINEAR section: ignored
    InputRegion* third = new InputRegion;
    // NONLINEAR is given without FACILITY. The facility settings then follow it: eps_well takes
    // 1e-6 from eps_RHS, and the three facility limits take 20, 0.1 and 0.05.
    third->controls.nonlinear.given = true;
    third->controls.nonlinear.eps_RHS = 1e-6;
    third->controls.nonlinear.dp_max = 20.0;
    third->controls.nonlinear.ds_max = 0.1;
    third->controls.nonlinear.dx_max = 0.05;
    third->controls.nonlinear.maxNewtonIterations = 7;
    third->controls.implicit.given = true;
    third->controls.implicit.implicitScheme = 0;
    third->controls.output.given = true;
    third->controls.output.outputPrefix = "RUN";
    // The prefix and format are kept equal to those of the first region, so only the frequency
    // differs. The switch must take the frequency over and still return false.
    third->controls.output.outputFormat = first->controls.output.outputFormat;
    third->controls.output.outputFrequency = 5;
    // Both sections are given with different tolerances, 1e-3 and 1e-8. This shows that the values
    // from NONLINEAR are not written over those stated in FACILITY.
    InputRegion* fourth = new InputRegion;
    fourth->controls.nonlinear.given = true;
    fourth->controls.nonlinear.eps_RHS = 1e-3;
    fourth->controls.facility.given = true;
    fourth->controls.facility.eps_well = 1e-8;
    fourth->controls.facility.facilityDpMax = 3.0;
    fourth->controls.output.given = true;
    fourth->controls.output.outputPrefix = "NEXT";
    d.regionList = {first, second, third, fourth};
    d.loadFirstRegion();

    // The settings are copied before the switch, since d.controls itself is changed by it. The
    // ignored 99 is compared with this copy.
    const ControlSettings before = d.controls;
    EXPECT_FALSE(d.advanceRegion());
    EXPECT_EQ(d.currentRegion, 1);
    EXPECT_EQ(d.controls.reportSteps, std::vector<double>({1.0, 2.0}));
    EXPECT_EQ(d.controls.regionDuration, 3.0);
    EXPECT_EQ(d.controls.implicit.implicitScheme, 4);
    EXPECT_EQ(d.controls.nonlinear.maxNewtonIterations, before.nonlinear.maxNewtonIterations);

    EXPECT_FALSE(d.advanceRegion());  // same prefix and format
    EXPECT_EQ(d.controls.nonlinear.maxNewtonIterations, 7);
    EXPECT_EQ(d.controls.facility.eps_well, 1e-6);
    EXPECT_EQ(d.controls.facility.facilityDpMax, 20.0);
    EXPECT_EQ(d.controls.facility.facilityDsMax, 0.1);
    EXPECT_EQ(d.controls.facility.facilityDxMax, 0.05);
    EXPECT_EQ(d.controls.implicit.implicitScheme, 0);
    EXPECT_EQ(d.controls.output.outputFrequency, 5);

    // The return value reports to the caller that the output goes to a new prefix. The settings
    // are taken over in the same call, as the checks below show.
    EXPECT_TRUE(d.advanceRegion());  // new prefix
    EXPECT_EQ(d.controls.output.outputPrefix, "NEXT");
    EXPECT_EQ(d.controls.nonlinear.eps_RHS, 1e-3);
    EXPECT_EQ(d.controls.facility.eps_well, 1e-8);  // FACILITY wins
    EXPECT_EQ(d.controls.facility.facilityDpMax, 3.0);
}

TEST_F(GridGeometry, VerboseSectionSetsTheLoggerLevels)
{
    InputRegion* second = new InputRegion;
    second->controls.verbose.given = true;
    second->controls.verbose.fileLevel = 3;
    second->controls.verbose.screenLevel = 0;
    d.regionList = {geometricRegion(2, 1, 1), second};
    d.loadFirstRegion();
    Logger& log = Logger::instance();
    // The logger is one object shared by the tests of the process. Its levels are saved here and
    // put back at the end, or later tests would run with the levels 3 and 0. The EXPECT checks in
    // between do not leave the test early, so the restore is reached.
    const int savedFile = log.getFileLevel();
    const int savedScreen = log.getScreenLevel();
    d.advanceRegion();
    EXPECT_EQ(log.getFileLevel(), 3);
    EXPECT_EQ(log.getScreenLevel(), 0);
    EXPECT_EQ(d.controls.verbose.fileLevel, 3);
    EXPECT_EQ(d.controls.verbose.screenLevel, 0);
    log.setFileLevel(savedFile);
    log.setScreenLevel(savedScreen);
}

// With two regions the first advance is allowed and reaches the last one, and the second has
// nowhere to go. Standard output is redirected just before that second call, so the message is
// read from standard error.
TEST(GridGeometryDeath, AdvancingPastTheLastRegionExits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            trux_test::resetSimulatorData();
            SimulatorData& d = SimulatorData::instance();
            d.regionList.push_back(geometricRegion(2, 1, 1));
            d.regionList.push_back(new InputRegion);
            d.loadFirstRegion();
            d.advanceRegion();
            std::cout.rdbuf(std::cerr.rdbuf());
            Logger::instance().setScreenLevel(1);
            d.advanceRegion();
        },
        testing::ExitedWithCode(1), "Inconsistency in timestep treatment. Exit...");
}

TEST_F(GridGeometry, DeckWithActnumChangeKeepsValidGridAndWells)
{
    // Each TSTEP closes a region, so the ACTNUM after the first TSTEP belongs to the second
    // region. The repeat counts 5*1 0 6*1 switch off cell 5 and keep the other eleven.
    const std::string deck =
        "DIMENS\n4 3 1 /\n"
        "DX\n10.0 /\nDY\n10.0 /\nDZ\n5.0 /\n"
        "PERMX\n100.0 /\nPERMY\n100.0 /\nPERMZ\n10.0 /\n"
        "PORO\n0.2 /\nDEPTH\n2000.0 /\nPRESSURE\n200.0 /\nPBUB\n150.0 /\nRS\n80.0 /\n"
        "ACTIVEWINDOW\nMANUAL /\nACTNUMBOX\n0 4 /\n"
        "WELSPECS\nP1 G1 4 3 * /\n/\n"
        "COMPDAT\nP1 4 3 1 1 /\n/\n"
        "WCONPROD\nP1 OPEN ORAT 100 * * * * 50 /\n/\n"
        "TSTEP\n10.0 /\n"
        "ACTNUM\n5*1 0 6*1 /\n"
        "TSTEP\n20.0 /\n";
    {
        // The block ends the life of the reader and the scratch directory object before the
        // regions are used. The regions themselves are stored in d and remain.
        const ScratchDir dir("trux_geom_");
        const std::string path = dir.write("DECK.txt", deck);
        SimulatorKeywordTable table;
        registerDeckKeywords(table);
        SimulatorInputReader reader(path, d.regions(), table);
        captureStdout(0, [&] { reader.readAll(); });
    }
    ASSERT_EQ(d.regions().size(), 2u);

    d.currentRegion = 0;
    captureStdout(0, [&] {
        d.loadFirstRegion();
        d.updateActiveGrid();
        d.computeWellIndices();
    });
    EXPECT_EQ(d.grid.nb, 12);
    // 3 x 3 connections in X and 4 x 2 in Y make 17.
    EXPECT_EQ(d.grid.nconns, 17);
    ASSERT_EQ(d.wells.size(), 1u);
    // Column 4, row 3 of a grid four columns wide is 3 + 2 x 4 = 11.
    EXPECT_EQ(d.wells[0]->perforationCells, std::vector<int>({11}));
    ASSERT_EQ(d.wells[0]->controls.size(), 3u);
    EXPECT_EQ(d.wells[0]->controls[0].type, 2);
    EXPECT_EQ(d.wells[0]->referenceDepth, 2000.0);
    // DX = DY = 10, PERMX = PERMY = 100, DZ = 5, diameter 0.3048.
    const double r0 = 0.28 * std::sqrt(200.0) / 2.0;
    // 500 is the permeability 100 times the height 5, and the leading number equals 2 pi TC. With
    // r0 about 1.98 the logarithm is about 2.564, which gives a well index near 10.45.
    EXPECT_NEAR(d.wells[0]->wellIndices[0].value,
                0.05357492834509528 * 500.0 / std::log(2.0 * r0 / 0.3048), 1e-12);

    captureStdout(0, [&] {
        d.advanceRegion();
        d.prepareGridAndWells();
    });
    EXPECT_TRUE(d.gridChanged);
    EXPECT_EQ(d.grid.nb, 11);
    // Cell 5 (column 1, row 1) had four connections.
    EXPECT_EQ(d.grid.nconns, 13);
    ASSERT_EQ(d.grid.connections.size(), 13u);
    // The connections are checked in full-grid numbers: a neighbour in X is one cell further and
    // one in Y four further, a full row. The resistances of the two halves are 5 / 100 each, which
    // sum to the 0.1 in the expected value.
    for (const Connection& c : d.grid.connections) {
        ASSERT_EQ(c.size, 2);
        const int a = d.originalCellIndex[static_cast<std::size_t>(c.cells[0])];
        const int b = d.originalCellIndex[static_cast<std::size_t>(c.cells[1])];
        EXPECT_NE(a, 5);
        EXPECT_NE(b, 5);
        EXPECT_TRUE(b == a + 1 || b == a + 4);
        // Area 50 and half-lengths 5 in both directions.
        EXPECT_NEAR(c.transCoefficients[0].value, -TC * 50.0 / 0.1, 1e-12);
    }
    EXPECT_EQ(d.grid.PBUB.size(), 11u);
    EXPECT_EQ(d.grid.RS.size(), 11u);
    EXPECT_EQ(d.grid.VOLUME.size(), 11u);
    ASSERT_EQ(d.wells.size(), 1u);
    // The off cell 5 lies before the well cell, so 11 becomes 10.
    EXPECT_EQ(d.wells[0]->perforationCells, std::vector<int>({10}));
}

TEST_F(GridGeometry, DeadOilExampleDeckSetsUpGridAndWells)
{
    // The test reads the example deck itself, so a change to that deck can change the expected
    // numbers below.
    const std::string path = std::string(TRUX_SOURCE_DIR) + "/examples/deadoil_2d/TRUX.txt";
    {
        SimulatorKeywordTable table;
        registerDeckKeywords(table);
        SimulatorInputReader reader(path, d.regions(), table);
        captureStdout(0, [&] { reader.readAll(); });
    }
    ASSERT_EQ(d.regions().size(), 2u);

    d.currentRegion = 0;
    // The printed summary is kept so that its text can be checked. It is written during the load,
    // before the shale cells are removed, and so covers all 100 cells.
    const std::string loaded = captureStdout(2, [&] { d.loadFirstRegion(); });
    // 100 cells of 50 x 50 x 10 m with porosity 0.2.
    EXPECT_NE(loaded.find("-- Reservoir bulk volume = 2.5e+06 sm3, average cell bulk volume = 25000 sm3\n"
                          "-- Reservoir pore volume = 500000 sm3, average cell pore volume = 5000 sm3\n"),
              std::string::npos)
        << loaded;
    // 10 x 9 connections in each of X and Y.
    EXPECT_EQ(d.grid.nconns, 180);

    const std::string compacted = captureStdout(2, [&] { d.updateActiveGrid(); });
    EXPECT_NE(compacted.find("Number of Cells: 100\nNumber of Active Cells: 98\n"
                             "Number of Connections: 180\nNumber of Active Connections: 173\n"),
              std::string::npos)
        << compacted;
    // The two shale cells 44 and 45 (columns 5 and 6 of row 5) are gone with
    // their 3 X and 4 Y connections.
    EXPECT_EQ(d.grid.nb, 98);
    EXPECT_EQ(GlobalCounts::nb, 98);
    EXPECT_EQ(d.grid.nconns, 173);
    ASSERT_EQ(d.grid.connections.size(), 173u);
    ASSERT_EQ(d.originalCellIndex.size(), 98u);
    EXPECT_EQ(d.originalCellIndex[43], 43);
    // Active numbers up to 43 equal the original ones, and from 44 on they are two behind. The
    // last active cell, 97, is original cell 99.
    EXPECT_EQ(d.originalCellIndex[44], 46);
    ASSERT_EQ(d.grid.VOLUME.size(), 98u);
    ASSERT_EQ(d.grid.PORO.size(), 98u);
    // Volume and porosity must have been compacted to the same cells. The sum is 98 x 5000 =
    // 490000, which is 10000 below the total printed during the load.
    double pore = 0.0;
    for (std::size_t m = 0; m < 98; ++m) pore += d.grid.VOLUME[m] * d.grid.PORO[m];
    EXPECT_NEAR(pore, 98 * 50.0 * 50.0 * 10.0 * 0.2, 1e-6);

    // Every kept connection joins two active neighbours; the area is 50 x 10
    // and the half lengths 25.  Rows 1 to 5 have 200 mD, rows 6 to 10 100 mD.
    int crossing = 0;
    for (const Connection& c : d.grid.connections) {
        ASSERT_EQ(c.size, 2);
        const int a = d.originalCellIndex[static_cast<std::size_t>(c.cells[0])];
        const int b = d.originalCellIndex[static_cast<std::size_t>(c.cells[1])];
        ASSERT_TRUE(b == a + 1 || b == a + 10) << a << " " << b;
        // A row has ten cells, so the original numbers 0 to 49 are rows 1 to 5. The active number
        // would shift this border by two.
        const double ka = a < 50 ? 200.0 : 100.0;
        const double kb = b < 50 ? 200.0 : 100.0;
        EXPECT_NEAR(c.transCoefficients[0].value, handTransmissibility(500.0, 50.0, ka, 50.0, kb), 1e-12);
        // The two permeabilities differ just where a Y connection leaves row 5. The half-cell
        // resistances 0.125 and 0.25 are added, which gives 1333.3 TC, against 2000 TC inside the
        // upper half and 1000 TC inside the lower.
        if (ka != kb) {
            // -TC * 500 / (25/200 + 25/100).
            EXPECT_NEAR(c.transCoefficients[0].value, -TC * 500.0 / 0.375, 1e-12);
            ++crossing;
        }
    }
    // Ten Y connections join rows 5 and 6; two of them start in a shale cell.
    EXPECT_EQ(crossing, 8);

    captureStdout(0, [&] { d.computeWellIndices(); });
    ASSERT_EQ(d.wells.size(), 2u);
    const Well& inj = *d.wells[0];
    const Well& prod = *d.wells[1];
    EXPECT_EQ(inj.name, "INJ");
    EXPECT_EQ(prod.name, "PROD");
    // The concrete well type is checked here because the static_cast to StdWell further down
    // relies on it.
    EXPECT_NE(dynamic_cast<const StdWell*>(&inj), nullptr);
    EXPECT_NE(dynamic_cast<const StdWell*>(&prod), nullptr);
    // Corner cells 0 and 99; cell 99 is active cell 97.
    EXPECT_EQ(inj.perforationCells, std::vector<int>({0}));
    EXPECT_EQ(prod.perforationCells, std::vector<int>({97}));
    EXPECT_EQ(inj.referenceDepth, 2000.0);
    EXPECT_EQ(prod.referenceDepth, 2000.0);
    // Vertical perforations of the default diameter 0.3048 m in a 50 x 50 m
    // cell: r0 = 0.14 sqrt(5000) = 9.8995 m, Kh = k * 10 m,
    // WI = 2 pi TC Kh / ln(2 r0 / 0.3048).
    const double r0 = 0.14 * std::sqrt(5000.0);
    const double wi = 2.0 * M_PI * TC * 10.0 / std::log(2.0 * r0 / 0.3048);
    ASSERT_EQ(inj.wellIndices.size(), 1u);
    ASSERT_EQ(prod.wellIndices.size(), 1u);
    EXPECT_NEAR(inj.wellIndices[0].value, 200.0 * wi, 1e-11);
    EXPECT_NEAR(prod.wellIndices[0].value, 100.0 * wi, 1e-11);
    // The plain numbers guard against an error in the formula above, for example in TC. The
    // logarithm is about 4.174, and the producer has half the index of the injector because its
    // cell has half the permeability.
    EXPECT_NEAR(inj.wellIndices[0].value, 25.6724, 5e-5);
    EXPECT_NEAR(prod.wellIndices[0].value, 12.8362, 5e-5);
    // Water injector under RATE: WRAT with its BHP limit, BHP with its WRAT
    // limit, SHUT; producer under BHP without rate targets: BHP, SHUT.
    ASSERT_EQ(inj.controls.size(), 3u);
    EXPECT_EQ(inj.controls[0].type, 3);
    EXPECT_EQ(inj.controls[0].limitType, 0);
    // The injection rate is stored with a negative sign.
    EXPECT_EQ(inj.controls[0].rate.value, -200.0);
    EXPECT_EQ(inj.controls[0].bhp.value, 300.0);
    EXPECT_EQ(inj.controls[0].injectionTemperature, 350.0);
    EXPECT_EQ(inj.controls[1].type, 0);
    // The limits mirror each other: the rate control, type 3, names type 0 as its limit, and the
    // BHP control names type 3. The producer has no rate target, so its limitType is -1.
    EXPECT_EQ(inj.controls[1].limitType, 3);
    EXPECT_EQ(inj.controls[2].type, -1);
    ASSERT_EQ(prod.controls.size(), 2u);
    EXPECT_EQ(prod.controls[0].type, 0);
    EXPECT_EQ(prod.controls[0].limitType, -1);
    EXPECT_EQ(prod.controls[0].bhp.value, 150.0);
    EXPECT_EQ(prod.controls[1].type, -1);

    // Second report period: the producer's BHP target drops to 120.  The
    // wells as the model leaves them initialised: a BHP unknown each and the
    // first control active.
    std::vector<ovrix::ADscalar> rows(8);
    for (std::size_t n = 0; n < 2; ++n) {
        auto* w = static_cast<StdWell*>(d.wells[n]);
        // The injector gets entries 0 to 3 and the producer 4 to 7, which is why the last check
        // starts at offset 4.
        w->wellRow = rows.data() + 4 * n;
        // activeControl points into the controls list of the well, so replacing that list would
        // leave it dangling unless the pointer is set again.
        w->activeControl = &w->controls.front();
    }
    // The address is kept to show that the producer is updated in place. A rebuilt well would lose
    // its row and its active control, which the model has already set up.
    const Well* prodObject = d.wells[1];
    captureStdout(0, [&] {
        EXPECT_FALSE(d.advanceRegion());
        d.prepareGridAndWells();
    });
    // A new target value alone does not count as a change of the wells, so the model is not told
    // to set them up again. The region states no new active cells either, and the grid stays as it
    // was.
    EXPECT_FALSE(d.wellsChanged);
    EXPECT_FALSE(d.gridChanged);
    EXPECT_EQ(d.grid.nb, 98);
    EXPECT_EQ(d.controls.reportSteps, (std::vector<double>{30.0, 30.0}));
    // The duration is the sum of the two report steps, 30 + 30.
    EXPECT_EQ(d.controls.regionDuration, 60.0);
    ASSERT_EQ(d.wells.size(), 2u);
    EXPECT_EQ(d.wells[1], prodObject);
    EXPECT_EQ(d.wells[1]->controls[0].bhp.value, 120.0);
    // After the update the pointer must still refer to the first control in the current list, now
    // with the target 120.
    EXPECT_EQ(d.wells[1]->activeControl, &d.wells[1]->controls[0]);
    // The BHP unknown in the model's row has to move to the new target together with the control.
    // Changing the control alone would leave the unknown at its old value.
    EXPECT_EQ(rows[4 + CellPropertyLayout::PRES].value, 120.0);
}

}  // namespace
