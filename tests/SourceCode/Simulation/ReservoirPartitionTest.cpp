// Reservoir set-up: the cell-to-cell stencil with repeated and multi-point
// connections, the division of the cells among threads (one thread, METIS,
// a partition file, the partition cache), the side rule of the thread
// connection lists, the refusal of bad partition files and the gravity
// coefficients.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../Common/CommonTestSupport.h"
#include "Formulations/ConnectionGraph.h"
#include "Formulations/GammaVariableFormulation.h"
#include "ReservoirTestSupport.h"

using namespace reservoir_test;

namespace {

// Builds reservoirs from small box grids and checks how cells and connections are shared among
// threads, along with the stencil, the gravity coefficients and phase presence. Each test fills
// the input with setupInput, adjusts it, sets the thread count and only then constructs a
// TestModel, because construction builds the reservoir from that state. Log text is captured
// around the construction. partsOf turns the thread cell lists into one owner per cell, and
// checkSideRule takes that result to judge the connection lists.
class ReservoirPartitionTest : public trux_test::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // In this style GoogleTest runs the test binary again for each death test instead of
        // continuing in a bare fork, which matters for code that uses threads. The child repeats
        // the test body up to its own EXPECT_EXIT, so the set-up before it must be repeatable.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }

    // The file is a bare array of 32-bit integers in native byte order, one per cell and without a
    // header, so 8 cells take 32 bytes. An existing file of that name is replaced.
    static void writeParts(const std::string& name, const std::vector<std::int32_t>& parts)
    {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(parts.data()),
                  static_cast<std::streamsize>(parts.size() * sizeof(std::int32_t)));
    }

    // Part of every cell from the thread lists; every cell in one list.
    static std::vector<int> partsOf(const Reservoir& r)
    {
        // -1 marks a cell no list has claimed yet. The check inside the loop therefore catches a
        // cell listed twice, and the check after it catches a cell left out.
        std::vector<int> part(static_cast<std::size_t>(r.numCells()), -1);
        for (std::size_t t = 0; t < r.threadCells.size(); ++t)
            for (int i : r.threadCells[t]) {
                EXPECT_EQ(part[static_cast<std::size_t>(i)], -1) << "cell " << i << " in two lists";
                part[static_cast<std::size_t>(i)] = static_cast<int>(t);
            }
        for (int p : part) EXPECT_GE(p, 0);
        return part;
    }

    // The connection lists follow the ownership of the two flux cells.
    static void checkSideRule(const Reservoir& r, const std::vector<int>& part)
    {
        // Counts assembled cell ends per connection, summed over all threads; the closing check
        // wants exactly two for each.
        std::vector<int> seen(static_cast<std::size_t>(r.numConnections()), 0);
        for (std::size_t t = 0; t < r.threadConnections.size(); ++t) {
            // Starting below the first index and demanding a strict increase also rules out the
            // same connection appearing twice in one thread's list.
            int last = -1;
            for (const ThreadConnectionEntry& e : r.threadConnections[t]) {
                EXPECT_GT(e.connection, last) << "list of thread " << t << " not in connection order";
                last = e.connection;
                // Ownership is judged by the first two cells only, so further cells of a
                // multi-point connection have no say in which threads list it.
                const bool first = part[static_cast<std::size_t>(r.connections[e.connection].cells[0])] == static_cast<int>(t);
                const bool second = part[static_cast<std::size_t>(r.connections[e.connection].cells[1])] == static_cast<int>(t);
                // Side 0 means the thread owns both cells, -1 only the first, 1 only the second.
                // An entry owning neither would also be expected as 1 here, which is why the next
                // check is needed.
                EXPECT_EQ(e.side, first && second ? 0 : (first ? -1 : 1));
                EXPECT_TRUE(first || second);
                // An inner connection counts 2 from its single entry. One cut between threads 0
                // and 1 counts 1 from the entry with side -1 and 1 from the entry with side 1,
                // again 2.
                seen[static_cast<std::size_t>(e.connection)] += e.side == 0 ? 2 : 1;
            }
        }
        // Every connection is assembled once at each of its two cells.
        for (int count : seen) EXPECT_EQ(count, 2);
    }
};

}  // namespace

TEST_F(ReservoirPartitionTest, OneThreadOwnsEveryCellAndConnection)
{
    setupInput(2, 4, 3, 2);
    useThreads(1);
    // The optional lets the model be constructed inside the captured lambda and still be alive for
    // the checks that follow.
    std::optional<TestModel> model;
    const std::string log = trux_test::captureStdout(kBriefLevel, [&] { model.emplace(); });
    TestModel& m = *model;
    EXPECT_EQ(log.find("Number of cells in each thread"), std::string::npos);
    EXPECT_EQ(log.find("Number of cuts"), std::string::npos);
    ASSERT_EQ(m.reservoir->threadCells.size(), 1u);
    EXPECT_EQ(static_cast<int>(m.reservoir->threadCells[0].size()), m.cells);
    ASSERT_EQ(static_cast<int>(m.reservoir->threadConnections[0].size()), m.reservoir->numConnections());
    for (const ThreadConnectionEntry& e : m.reservoir->threadConnections[0]) EXPECT_EQ(e.side, 0);
    // With one thread there is no division to keep, so no cache file may appear.
    EXPECT_FALSE(trux_test::fileExists(Logger::instance().name() + ".res_partition.bin"));
}

TEST_F(ReservoirPartitionTest, StencilOfRepeatedAndMultiPointConnections)
{
    SimulatorData& data = setupInput(2, 5, 1, 1);
    std::vector<Connection>& c = data.grid.connections;
    // The chain connections made by setupInput are dropped, so the expected stencil depends only
    // on the five added below.
    c.clear();
    c.push_back(twoPointConnection(0, 1, 1.0, 0.0, 0));
    c.push_back(twoPointConnection(1, 2, 1.0, 0.0, 0));
    c.push_back(twoPointConnection(2, 1, 1.0, 0.0, 0));  // repeats connection 1 reversed
    c.push_back(twoPointConnection(0, 1, 1.0, 0.0, 0));  // repeats connection 0
    Connection three;
    three.resize(3);
    three.cells[0] = 3;
    three.cells[1] = 4;
    three.cells[2] = 0;
    three.multiplier = 1.0;
    c.push_back(std::move(three));
    // The connection count is stored apart from the vector and has to be brought into line after
    // the list is edited by hand.
    data.grid.nconns = static_cast<int>(c.size());
    useThreads(1);
    std::optional<TestModel> model;
    const std::string log = trux_test::captureStdout(kAllLevel, [&] { model.emplace(); });
    TestModel& m = *model;
    EXPECT_NE(log.find("WARNING: Repeated fluxes between cells 2 and 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("WARNING: Repeated fluxes between cells 0 and 1\n"), std::string::npos) << log;
    // Warnings come in connection order: the reversed repeat is connection 2 and names its cells
    // as 2 and 1, the plain repeat is connection 3.
    EXPECT_LT(log.find("cells 2 and 1"), log.find("cells 0 and 1"));
    // Rows: 0 {1}, 1 {0, 2}, 2 {1}, 3 {0, 4}, 4 {0, 3}; 0 does not see 3 or 4.
    const ConnectionGraph& graph = *m.reservoir->connectionGraph;
    // Row i occupies the neighbours from rowStart[i] up to, but not including, rowStart[i + 1].
    // Row 1 spans entries 1 and 2, which are cells 0 and 2; the repeated connections add nothing
    // to it.
    EXPECT_EQ(graph.rowStart, (std::vector<int>{0, 1, 3, 4, 6, 8}));
    EXPECT_EQ(graph.neighbours, (std::vector<int>{1, 0, 2, 1, 0, 4, 0, 3}));
    // The stencil counts the cell itself: the rows hold 1, 2, 1, 2 and 2 neighbours, so the sizes
    // are 2, 3, 2, 3 and 3, and 13 / 5 = 2.6.
    EXPECT_NE(log.find("****** Maximum stencil = 3, average stencil = 2.6 ******"), std::string::npos) << log;
    // Both copies of a repeated connection keep their place in the lists.
    EXPECT_EQ(m.reservoir->threadConnections[0].size(), 5u);
}

TEST_F(ReservoirPartitionTest, ChainOfThreeCellsReportsItsStencil)
{
    SimulatorData& data = setupInput(2, 3, 1, 1);
    (void)data;
    useThreads(1);
    std::optional<TestModel> model;
    const std::string log = trux_test::captureStdout(kAllLevel, [&] { model.emplace(); });
    // The end cells have a stencil of 2 and the middle one 3, giving 7 / 3, printed with six
    // significant digits.
    EXPECT_NE(log.find("****** Maximum stencil = 3, average stencil = 2.33333 ******"), std::string::npos) << log;
}

TEST_F(ReservoirPartitionTest, MetisDividesTheCellsAndTheListsFollowTheSideRule)
{
    setupInput(3, 6, 5, 3);
    // The same 90-cell input serves all three thread counts; only the model is built anew.
    for (int threads : {2, 3, 8}) {
        useThreads(threads);
        std::optional<TestModel> model;
        const std::string log = trux_test::captureStdout(kBriefLevel, [&] { model.emplace(); });
        TestModel& m = *model;
        EXPECT_NE(log.find("Number of cuts = "), std::string::npos) << log;
        EXPECT_NE(log.find("Number of cells in each thread: "), std::string::npos);
        ASSERT_EQ(static_cast<int>(m.reservoir->threadCells.size()), threads);
        const std::vector<int> part = partsOf(*m.reservoir);
        checkSideRule(*m.reservoir, part);
        for (const std::vector<int>& cells : m.reservoir->threadCells) EXPECT_FALSE(cells.empty());
    }
}

// A reservoir built again on a graph METIS divided before takes that
// division; another graph or another thread count is divided afresh.  The
// second graph keeps the first's cell degrees (connection ends swapped
// between pairs of connections), so that only the neighbours tell them apart.
TEST_F(ReservoirPartitionTest, DivisionOfAGraphMetAgainIsTheOneMetisGaveIt)
{
    SimulatorData& data = setupInput(2, 6, 5, 3);
    const std::vector<Connection> grid = data.grid.connections;
    std::vector<Connection> swapped = grid;
    // Pairs are (0, 7), (8, 15) and so on, so no connection is swapped twice. Writing the bound as
    // j + 7 < size avoids the unsigned wrap that size - 7 would have on a short list.
    for (std::size_t j = 0; j + 7 < swapped.size(); j += 8) {
        Connection& a = swapped[j];
        Connection& b = swapped[j + 7];
        // Swapping here would join a cell to itself, so such a pair keeps its ends.
        if (a.cells[0] == b.cells[1] || b.cells[0] == a.cells[1]) continue;
        std::swap(a.cells[1], b.cells[1]);
    }
    struct Build {
        const char* graph;
        int threads;
    };
    // The order puts other builds between repeats: grid at 2 returns once after the swapped graph
    // and once after a different thread count. A division remembered only from the latest build,
    // or looked up by thread count alone, would not be enough to explain a match.
    const Build builds[] = {{"grid", 2}, {"swapped", 2}, {"grid", 2}, {"grid", 3}, {"grid", 2},
                            {"swapped", 2}, {"swapped", 3}, {"grid", 3}};
    std::map<std::string, std::vector<int>> parts;
    std::map<std::string, std::string> cuts;
    for (const Build& b : builds) {
        const std::string key = std::string(b.graph) + " at " + std::to_string(b.threads);
        SCOPED_TRACE(key);
        data.grid.connections = std::string(b.graph) == "grid" ? grid : swapped;
        useThreads(b.threads);
        std::optional<TestModel> model;
        const std::string log = trux_test::captureStdout(kBriefLevel, [&] { model.emplace(); });
        const std::size_t at = log.find("Number of cuts = ");
        ASSERT_NE(at, std::string::npos) << log;
        // Only the text up to the comma is kept, so whatever the log prints after the cut count
        // does not enter the comparison.
        const std::string cut = log.substr(at, log.find(',', at) - at);
        ASSERT_EQ(static_cast<int>(model->reservoir->threadCells.size()), b.threads);
        for (const std::vector<int>& cells : model->reservoir->threadCells) EXPECT_FALSE(cells.empty());
        const std::vector<int> part = partsOf(*model->reservoir);
        checkSideRule(*model->reservoir, part);
        // The first build of a key has nothing to compare with and just records its division and
        // cut count.
        if (parts.count(key)) {
            EXPECT_EQ(part, parts[key]);
            EXPECT_EQ(cut, cuts[key]);
        }
        parts[key] = part;
        cuts[key] = cut;
    }
    // The fixture tells the graphs apart only if METIS divides them apart.
    EXPECT_NE(parts["grid at 2"], parts["swapped at 2"]);
    EXPECT_NE(parts["grid at 3"], parts["swapped at 3"]);
}

TEST_F(ReservoirPartitionTest, FewerCellsThanThreadsGivesEveryCellItsOwnThread)
{
    setupInput(2, 3, 1, 1);
    useThreads(8);
    TestModel m;
    const std::vector<int> part = partsOf(*m.reservoir);
    // Cell i goes to thread i. As partsOf also rejects double listing, any lists beyond the third
    // must be empty.
    EXPECT_EQ(part, (std::vector<int>{0, 1, 2}));
    checkSideRule(*m.reservoir, part);
}

TEST_F(ReservoirPartitionTest, MetisPartitionIsCachedUnderTheOutputPrefix)
{
    SimulatorData& data = setupInput(2, 5, 4, 2);
    data.controls.output.outputPrefix = "CASE";
    Logger::instance().setLogName();
    // The renamed log is a precondition: the cache file name is derived from it, and the test is
    // meant to run under a name other than the reference one.
    ASSERT_NE(Logger::instance().name(), Logger::instance().referenceName());
    useThreads(2);
    TestModel m;
    const std::string cache = Logger::instance().name() + ".res_partition.bin";
    ASSERT_TRUE(trux_test::fileExists(cache)) << cache;
    const std::string bytes = trux_test::readFile(cache);
    // The grid has 5 x 4 x 2 = 40 cells, so 160 bytes are expected. This must hold before the
    // memcpy, which reads as many bytes as the file has into a buffer sized by the cells.
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(m.cells) * 4);
    std::vector<std::int32_t> stored(static_cast<std::size_t>(m.cells));
    std::memcpy(stored.data(), bytes.data(), bytes.size());
    const std::vector<int> part = partsOf(*m.reservoir);
    EXPECT_EQ(std::vector<int>(stored.begin(), stored.end()), part);
    // The logger is a singleton and outlives the test, so prefix and log name are put back for the
    // tests that follow.
    data.controls.output.outputPrefix.clear();
    Logger::instance().setLogName();
}

TEST_F(ReservoirPartitionTest, PartitionFileIsLoadedAndNotCached)
{
    SimulatorData& data = setupInput(2, 4, 2, 1);
    // Thread 0 gets cells 2 and 5, thread 1 cells 3, 4 and 7, thread 2 cells 0, 1 and 6, hence the
    // logged sizes 2 3 3.
    std::vector<std::int32_t> parts = {2, 2, 0, 1, 1, 0, 2, 1};
    writeParts("parts.bin", parts);
    data.grid.reservoirPartitionFile = "parts.bin";
    data.controls.output.outputPrefix = "CASE";
    Logger::instance().setLogName();
    useThreads(3);
    std::optional<TestModel> model;
    const std::string log = trux_test::captureStdout(kBriefLevel, [&] { model.emplace(); });
    TestModel& m = *model;
    EXPECT_NE(log.find("Load partition from file: parts.bin, load time = "), std::string::npos) << log;
    EXPECT_NE(log.find("Number of cells in each thread: 2 3 3\n"), std::string::npos) << log;
    const std::vector<int> part = partsOf(*m.reservoir);
    EXPECT_EQ(std::vector<int>(parts.begin(), parts.end()), part);
    checkSideRule(*m.reservoir, part);
    EXPECT_FALSE(trux_test::fileExists(Logger::instance().name() + ".res_partition.bin"));
    data.controls.output.outputPrefix.clear();
    Logger::instance().setLogName();
}

TEST_F(ReservoirPartitionTest, ShortPartitionFileIsRefused)
{
    SimulatorData& data = setupInput(2, 4, 2, 1);
    // Seven values of 4 bytes make 28 bytes, one value short for the 4 x 2 = 8 cells.
    writeParts("short.bin", {0, 1, 0, 1, 0, 1, 0});
    data.grid.reservoirPartitionFile = "short.bin";
    useThreads(2);
    // The model is built in a child process, since the refusal ends the process. EXPECT_EXIT
    // matches its pattern against stderr only, so the child first redirects stdout there.
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            TestModel m;
        },
        testing::ExitedWithCode(255),
        "The reservoir partition file short.bin holds 28 bytes; its 8 cells need 32 bytes");
}

TEST_F(ReservoirPartitionTest, PartOutsideTheThreadsIsRefused)
{
    SimulatorData& data = setupInput(2, 4, 2, 1);
    // The length is right, so only the value check can refuse this file: cell 4 holds 2, one above
    // the highest part of two threads.
    writeParts("other.bin", {0, 1, 0, 1, 2, 1, 0, 1});
    data.grid.reservoirPartitionFile = "other.bin";
    useThreads(2);
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            TestModel m;
        },
        testing::ExitedWithCode(255), "The reservoir partition file other.bin gives cell 4 the part 2; the parts of 2 threads are 0 to 1");
    // The first exit happened in a child, so the test carries on here with the lower bound. The
    // part must be read as signed to be reported as -1.
    writeParts("negative.bin", {0, 1, 0, -1, 0, 1, 0, 1});
    data.grid.reservoirPartitionFile = "negative.bin";
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            TestModel m;
        },
        testing::ExitedWithCode(255), "negative.bin gives cell 3 the part -1");
}

TEST_F(ReservoirPartitionTest, MissingPartitionFileEndsTheRun)
{
    SimulatorData& data = setupInput(2, 4, 2, 1);
    data.grid.reservoirPartitionFile = "missing.bin";
    useThreads(2);
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            TestModel m;
        },
        testing::ExitedWithCode(255), "Cannot open missing.bin for reading the reservoir partition data!");
}

TEST_F(ReservoirPartitionTest, GravityCoefficientsAreMinusGravityTimesWeightedDepths)
{
    SimulatorData& data = setupInput(2, 4, 3, 2);
    // Coefficients are indexed by connection, so the expected values are the same however the
    // cells are divided.
    for (int threads : {1, 3}) {
        useThreads(threads);
        TestModel m;
        const double g = data.fluid.grav;
        for (int j = 0; j < m.reservoir->numConnections(); ++j) {
            const Connection& c = data.grid.connections[static_cast<std::size_t>(j)];
            const double t = c.transCoefficients[1].value;
            // The two weighted depths are folded into one difference using the second cell's
            // coefficient. With a positive coefficient t, a first cell 10 deeper than the second
            // gives +10 g t.
            const double expected = g * t * (data.grid.DEPTH[c.cells[0]] - data.grid.DEPTH[c.cells[1]]);
            // The added 1 keeps the tolerance above zero for connections between cells of equal
            // depth, where the expected value is 0.
            EXPECT_NEAR(m.reservoir->gravityCoefficients[static_cast<std::size_t>(j)].value, expected,
                        1e-14 * (1.0 + std::fabs(expected)))
                << j;
        }
    }
}

TEST_F(ReservoirPartitionTest, PhasePresenceFollowsTheStatusBits)
{
    for (int np : {2, 3}) {
        setupInput(np, 2, 1, 1);
        useThreads(1);
        TestModel m;
        // Status s stands for the bit mask s + 1. For two phases, statuses 0, 1 and 2 mean phase 0
        // alone, phase 1 alone and both; the empty mask has no status.
        for (int s = 0; s + 1 < (1 << np); ++s)
            for (int p = 0; p < np; ++p) EXPECT_EQ(m.reservoir->isPhasePresent(s, p), (((s + 1) >> p) & 1) != 0);
    }
}

// The gamma formulation lists five cell statuses for two phases: the flux
// terms must see the one phase of its single-phase statuses 3 (gas) and 4
// (oil) as well, or those cells exchange nothing with their neighbours.
TEST_F(ReservoirPartitionTest, PhasePresenceCoversEveryStatusTheFormulationLists)
{
    setupInput(2, 2, 1, 1);
    useThreads(1);
    // Its phase lists name gas 0 and oil 1; the cells' stand-in fluid is the
    // test input's two-phase dead oil, which needs its own indices back.
    setPhaseIndices(0, 1, -1);
    // The formulation is constructed while its own phase indices are in force; the indices are
    // switched back before the model is built around it.
    auto gamma = std::make_unique<GammaVariableFormulation>(nullptr);
    setPhaseIndices(-1, 1, 0);
    TestModel m(std::move(gamma));
    const std::vector<std::vector<int>>& lists = m.formulation->statusPhases;
    ASSERT_EQ(lists.size(), 5u);
    // The expectation comes from the formulation's lists, because the bit rule fails beyond status
    // 2: status 3 would give mask 4, with neither phase, and status 4 mask 5, with phase 0 instead
    // of oil.
    for (std::size_t s = 0; s < lists.size(); ++s)
        for (int p = 0; p < 2; ++p)
            EXPECT_EQ(m.reservoir->isPhasePresent(static_cast<int>(s), p),
                      std::find(lists[s].begin(), lists[s].end(), p) != lists[s].end())
                << "status " << s << ", phase " << p;
}
