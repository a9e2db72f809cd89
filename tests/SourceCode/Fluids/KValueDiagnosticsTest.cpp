// Operations of the K-value fluid outside the run and its diagnostic
// files: the stand-alone bisection against the closed-form root of a
// binary, the phases evaluated at a given state, the tie line from a
// stored bracket, and the files of a three-component fluid (names, line
// counts, tab-terminated values, a file that cannot be opened named in a
// warning, the sweep refused for fewer than three components).  Every
// test writes in a scratch folder of its own.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KValueLookupFixture.h"
#include "OutputCapture.h"
#include "ScratchDir.h"
#include "Fluids/KValueDiagnostics.h"
#include "Fluids/KValueKernels.h"

using namespace kvalue_test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> linesOf(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::string textOf(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Values of a line in which every value is followed by a tab; an empty
// vector when the line does not end with a tab.
std::vector<std::string> tabbedValues(const std::string& line)
{
    std::vector<std::string> v;
    if (line.empty() || line.back() != '\t') return v;
    std::size_t from = 0;
    for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', from)) {
        v.push_back(line.substr(from, tab - from));
        from = tab + 1;
    }
    return v;
}

// Runs `body` in <scratch>/work, with the folders "../OUT",
// "../MATLAB/Tie_Lines" and "../MATLAB/Densities" when `folders`.
struct WorkFolder {
    explicit WorkFolder(bool folders) : dir("kvalue_diagnostics_"), home(fs::current_path())
    {
        fs::create_directories(dir.path / "work");
        if (folders)
            for (const char* f : {"OUT", "MATLAB/Tie_Lines", "MATLAB/Densities"}) fs::create_directories(dir.path / f);
        fs::current_path(dir.path / "work");
    }
    ~WorkFolder() { fs::current_path(home); }
    fs::path at(const std::string& relative) const { return dir.path / "work" / relative; }
    trux_test::ScratchDir dir;
    fs::path home;
};

} // namespace

TEST(KValueDiagnostics, BisectionAgainstTheClosedFormRootOfABinary)
{
    // V = -(z1 a + z2 b) / (a b), a = K1 - 1, b = K2 - 1.
    const struct {
        double K[2], z[2];
    } cases[] = {{{3.0, 0.2}, {0.5, 0.5}}, {{1.5, 0.5}, {0.3, 0.7}}, {{8.0, 0.05}, {0.9, 0.1}}, {{0.4, 2.5}, {0.6, 0.4}}};
    for (const auto& c : cases) {
        const double a = c.K[0] - 1.0;
        const double b = c.K[1] - 1.0;
        double V = -5.0;
        ASSERT_EQ(bisectVapourFraction(c.K, c.z, 2, V), 0);
        EXPECT_NEAR(V, -(c.z[0] * a + c.z[1] * b) / (a * b), 1e-6);
    }
    // All K above 1: V at once; a K of exactly 1 at an end: -1, V untouched.
    const double above[2] = {2.0, 4.0};
    const double z[2] = {0.5, 0.5};
    double V = 0.0;
    EXPECT_EQ(bisectVapourFraction(above, z, 2, V), 0);
    EXPECT_NEAR(V, 1.0 - 0.5 * (2.0 + 4.0 / 3.0), 1e-15);
    const double one[2] = {1.0, 0.5};
    V = 0.123;
    EXPECT_EQ(bisectVapourFraction(one, z, 2, V), -1);
    EXPECT_EQ(V, 0.123);
}

TEST(KValueDiagnostics, PhasesEvaluatedAtATieLine)
{
    auto f = analyticFluid(kSingleNode, 1, false);
    double line[6];
    tieLineOf(0, 60, 330, line);
    std::vector<ADscalar> row = fluid_test::zeroRow();
    row[L::PRES] = 1.0;
    row[L::PRES].makeIndependent(0);
    EXPECT_EQ(f->evaluatePhasesAt(row.data(), 60.0, 330.0, line), 0);
    EXPECT_EQ(row[L::PRES].value, 60.0);
    EXPECT_TRUE(row[L::PRES].isConstant());
    for (int p = 0; p < 2; ++p) {
        double sum = 0.0;
        for (int c = 0; c < kNc; ++c) sum += row[L::XCP + p * kNc + c].value;
        EXPECT_NEAR(sum, 1.0, 1e-15) << p;
        double rho = 0.0;
        f->phaseProperties[p]->computeDensity(60.0, 330.0, line, rho);
        EXPECT_NEAR(row[L::DENSITY + p].value, rho, 1e-12 * rho) << p;
    }
}

TEST(KValueDiagnostics, TieLineFromAStoredBracket)
{
    auto f = analyticFluid(kNearestTieLines, 2, false);
    const int cell = 4;
    // Node 1 first (as a detection may have stored it): kept first.
    f->setCellBracket(1, 2, 0, 1, 1, 0, cell);
    const std::vector<ADscalar> row = seededRow(50, 320, {0.47, 0.21, 0.32});
    double out[6];
    ASSERT_EQ(f->tieLineFromBracket(row.data(), cell, out), kTieLineFound);
    double lo[6], hi[6], t = 0.0, q[3];
    tieLineOf(1, 50, 320, lo);
    tieLineOf(0, 50, 320, hi);
    const double z[3] = {0.47, 0.21, 0.32};
    const double dLo = projectOntoLine(lo, lo + 3, z, 3, t, q);
    const double dHi = projectOntoLine(hi, hi + 3, z, 3, t, q);
    EXPECT_NEAR(f->records().cellTieLineDistances[2 * cell], dLo, 1e-14);
    EXPECT_NEAR(f->records().cellTieLineDistances[2 * cell + 1], dHi, 1e-14);
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(out[k], lo[k] + (hi[k] - lo[k]) * dLo / (dLo + dHi), 1e-14);
        EXPECT_EQ(f->records().cellTieLines[6 * cell + k], out[k]);
    }
    EXPECT_EQ(f->records().cellBracket[6 * cell + 4], 1);
    // Above a node's envelope there is no tie line to give.
    const std::vector<ADscalar> above = seededRow(99, 320, {0.47, 0.21, 0.32});
    f->setCellBracket(3, 4, 0, 1, 0, 1, cell);
    EXPECT_EQ(f->tieLineFromBracket(above.data(), cell, out), kTieLineNone);
}

// ---------------------------------------------------------------------------
// Files

TEST(KValueDiagnostics, EnvelopeSweepOfAThreeComponentFluid)
{
    const WorkFolder work(false);
    auto f = analyticFluid(kSingleNode, 1, false);
    std::vector<ADscalar> row = seededRow(1, 1, {0.5, 0.2, 0.3});
    // The tables' envelope (75 to 90 bar) lies above 50 bar: every point
    // may have two phases; the third fraction leaves [0, 1] at point 790.
    const std::string out = trux_test::captureStdout(0, [&] { f->writeEnvelopeSweep(row.data(), 50.0, 320.0); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(row[L::PRES].value, 50.0);
    EXPECT_TRUE(row[L::PRES].isConstant());
    const std::vector<std::string> envelope = linesOf(work.at("Envelope.txt"));
    const std::vector<std::string> z = linesOf(work.at("Z.txt"));
    ASSERT_EQ(envelope.size(), 789u);
    ASSERT_EQ(z.size(), 789u);
    EXPECT_EQ(z[0], "0.5945\t0.011\t0.3945\t");
    double line[6];
    tieLineOf(0, 50, 320, line);
    std::ostringstream first;
    for (double v : line) first << v << '\t';
    EXPECT_EQ(envelope[0], first.str());
    for (std::size_t i = 0; i < envelope.size(); ++i) {
        EXPECT_EQ(tabbedValues(envelope[i]).size(), 6u) << i;
        EXPECT_EQ(tabbedValues(z[i]).size(), 3u) << i;
    }
    for (const char* empty : {"TL_pu.txt", "TL_pl.txt"}) {
        EXPECT_TRUE(fs::exists(work.at(empty))) << empty;
        EXPECT_EQ(fs::file_size(work.at(empty)), 0u) << empty;
    }
    // Above the envelope the first point is single-phase: empty files.
    const std::string above = trux_test::captureStdout(0, [&] { f->writeEnvelopeSweep(row.data(), 95.0, 320.0); });
    EXPECT_EQ(above, "SUPERCRITICAL!!\n");
    EXPECT_EQ(fs::file_size(work.at("Envelope.txt")), 0u);
    EXPECT_EQ(fs::file_size(work.at("Z.txt")), 0u);
}

TEST(KValueDiagnostics, NodeTieLineAndDensityFiles)
{
    const WorkFolder work(true);
    // Temperature 300..401 in three nodes: the middle node 350.5 is named 350.
    kvalueInput(kNearestTieLines, 2);
    SimulatorData& data = SimulatorData::instance();
    setKvalmeth(data.fluid, kNearestTieLines, 2, 100, 401);
    const KValueSettings s = makeKValueSettings(data.fluid, kNc);
    data.fluid.kvalueData = tableData(analyticTables(s, 2, false));
    KValueFluid f;
    f.sharedTables = std::make_shared<const KValueTables>(analyticTables(f.settings, 2, true));
    ASSERT_EQ(f.settings.temperatureNodes[1], 350.5);

    f.writeNodeTieLineFiles();
    EXPECT_EQ(f.writeDensityNodeFiles(), kNT);
    int files = 0;
    for (const double T : {300, 350, 401})
        for (const double P : {20, 40, 60, 80, 100}) {
            char name[64];
            std::snprintf(name, sizeof name, "T%03d_p%03d.txt", static_cast<int>(T), static_cast<int>(P));
            const std::vector<std::string> tie = linesOf(work.dir.path / "MATLAB/Tie_Lines" / ("X_TL_" + std::string(name)));
            const std::vector<std::string> rho = linesOf(work.dir.path / "MATLAB/Densities" / ("RHO_" + std::string(name)));
            ASSERT_EQ(tie.size(), 4u) << name;
            ASSERT_EQ(rho.size(), 2u) << name;
            for (const std::string& l : tie) EXPECT_EQ(tabbedValues(l).size(), 3u) << name;
            for (const std::string& l : rho) EXPECT_EQ(tabbedValues(l).size(), 2u) << name;
            ++files;
        }
    EXPECT_EQ(files, kNP * kNT);
    // Node 1's densities at (40 bar, 300 K), fixed with eight decimals.
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.8f\t%.8f\t", densityOf(1, 0, 40, 300), densityOf(1, 1, 40, 300));
    EXPECT_EQ(linesOf(work.dir.path / "MATLAB/Densities/RHO_T300_p040.txt")[1], expected);
    // The vapour line of node 0 at (100 bar, 401 K).
    double line[6];
    tieLineOf(0, 100, 401, line);
    std::ostringstream vapour;
    for (int c = 0; c < 3; ++c) vapour << line[c] << '\t';
    EXPECT_EQ(linesOf(work.dir.path / "MATLAB/Tie_Lines/X_TL_T401_p100.txt")[0], vapour.str());

    // Cell densities: index 0 starts the file, others append.
    std::vector<ADscalar> row = fluid_test::zeroRow();
    row[L::SAT] = 0.25;
    row[L::NU] = 0.4;
    row[L::DENSITY_TOT] = 7.5;
    row[L::DENSITY] = 3.0;
    row[L::DENSITY + 1] = 9.0;
    f.appendCellDensities(row.data(), 0);
    f.appendCellDensities(row.data(), 1);
    f.appendCellDensities(row.data(), 0);
    f.appendCellDensities(row.data(), 2);
    EXPECT_EQ(textOf(work.dir.path / "OUT/densities.txt"), "0\t0.25\t\t0.4\t7.5\t3\t9\t\n2\t0.25\t\t0.4\t7.5\t3\t9\t\n");
}

TEST(KValueDiagnostics, AFileThatCannotBeOpenedIsNamed)
{
    const WorkFolder work(false);
    auto f = analyticFluid(kSingleNode, 1);
    std::vector<ADscalar> row = fluid_test::zeroRow();
    const std::string out = trux_test::captureStdout(0, [&] {
        f->appendCellDensities(row.data(), 0);
        f->writeDensityNodeFiles();
        f->writeNodeTieLineFiles();
    });
    EXPECT_NE(out.find("Warning: K-value fluid: cannot open \"../OUT/densities.txt\" for writing"),
              std::string::npos);
    EXPECT_EQ(out.find("densities.txt"), out.rfind("densities.txt"));  // once
    EXPECT_NE(out.find("cannot open \"../MATLAB/Densities/RHO_T400_p100.txt\""), std::string::npos);
    EXPECT_NE(out.find("cannot open \"../MATLAB/Tie_Lines/X_TL_T350_p020.txt\""), std::string::npos);
}

// The diagnostic entry writes the set for one state.
TEST(KValueDiagnostics, TheEntryWritesEveryFile)
{
    const WorkFolder work(true);
    auto f = analyticFluid(kSingleNode, 1);
    trux_test::captureStdout(0, [&] { writeKValueDiagnostics(*f, 50.0, 320.0); });
    EXPECT_EQ(linesOf(work.at("Envelope.txt")).size(), 789u);
    EXPECT_EQ(linesOf(work.dir.path / "MATLAB/Tie_Lines/X_TL_T400_p100.txt").size(), 2u);
    EXPECT_EQ(linesOf(work.dir.path / "MATLAB/Densities/RHO_T400_p100.txt").size(), 1u);
}

TEST(KValueDiagnosticsDeathTest, TheSweepNeedsThreeComponents)
{
    // A binary over tables of one node whose envelope lies at 90 bar.
    const auto sweepOfABinary = [] {
        SimulatorData& data = fluid_test::freshInput(2, 2, 3);
        setPhaseIndices(0, 1, -1);
        data.fluid.componentNames = {"C1", "NC10"};
        setKvalmeth(data.fluid, kSingleNode, 1);
        data.fluid.kvalueData.assign(2 + kNP * kNT * 4 + kNT * 4, 0.5);
        data.fluid.kvalueData.insert(data.fluid.kvalueData.end(), kNT, 90.0);
        KValueFluid f;
        std::vector<ADscalar> row = fluid_test::zeroRow();
        f.writeEnvelopeSweep(row.data(), 50.0, 320.0);
    };
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            sweepOfABinary();
        },
        ::testing::ExitedWithCode(1),
        "K-value fluid: the envelope sweep walks compositions of three components, and this fluid has 2 "
        "hydrocarbon components. Exit...");
}
