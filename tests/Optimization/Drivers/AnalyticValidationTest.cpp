// Validation of the forward simulation against closed-form answers: the
// built `trux` runs small decks written here, in a scratch directory, and
// the stored cell states are read back through a model of the same deck.
//
//   Depletion of a closed single-cell box at a constant oil rate: the
//   pressure of every converged step against the oil balance
//   N(p) = (PV(p) - Vw) / Bo(p) = N0 - q t, with the linear pore-volume law
//   PV(p) = V0 (1 + c (p - pref)) and Bo linear in p (a two-row PVDO).
//
//   Buckley-Leverett water flood of a horizontal 1D core (incompressible
//   dead oil and water, tabulated Corey curves, no capillary pressure): the
//   water saturation at day 264 (front at 60 % of the core) against the
//   Welge solution built from the same tables.  Front where the saturation
//   crosses the middle of the shock: 3.6 % ahead of the exact one with 100
//   cells, 1.6 % with 400; L1 error of the profile 0.0137 and 0.0060.
//
//   A closed vertical oil column over immobile water, started by EQUIL: the
//   start is not at rest (see equilColumnDeck); the largest pressure change
//   of a cell over 100 days, 0.2065 bar, is pinned.
//
//   A closed column of live oil with free gas spread evenly and a gas-oil
//   capillary pressure Pcgo = Pg - Po >= 0: the gas rises, and the gas
//   saturation ends monotone in depth (a smooth transition zone).  With the
//   gas phase pressure taken as Po - Pcgo the capillary term sharpens the
//   profile instead, and alternate cells end nearly empty of gas.
//
// Every case takes a few seconds on one core.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/SourceCode/Simulation/SimulationTestSupport.h"
#include "tests/Optimization/Problem/DeckModelSupport.h"
#include "tests/Optimization/Problem/ProgramRunSupport.h"
#include "Layout/PhaseIndices.h"
#include "Layout/GlobalCounts.h"
#include "Output/H5Handle.h"
#include "Output/H5Helpers.h"
#include "Simulation/SimulationSetup.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSourceDir = TRUX_SOURCE_DIR;

// Text that reads back as the same double.
std::string exact(double v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

// ------------------------------------------------------------ the run

// Writes the deck and a run-mode file into a fresh directory and runs the
// built program there on one thread.
trux_test::ProgramOutcome runDeck(const fs::path& run, const std::string& deck)
{
    fs::remove_all(run);
    fs::create_directories(run);
    std::ofstream(run / "TRUX.txt") << deck;
    std::ofstream(run / "OPT.txt") << "SIMULATOR\nTRUX.txt\n/\n\nMAKEHIST\n  HISTORY.TXT /\n/\n";
    const fs::path back = fs::current_path();
    fs::current_path(run);
    trux_test::ProgramOutcome outcome = trux_test::runTruxBinary("OPT.txt 1");
    fs::current_path(back);
    return outcome;
}

// The results file of a run whose OUTPUT prefix is `prefix`.
fs::path resultsFile(const fs::path& run, const std::string& prefix)
{
    for (const auto& entry : fs::directory_iterator(run)) {
        const std::string n = entry.path().filename().string();
        if (n.rfind(prefix, 0) == 0 && n.size() > 3 && n.compare(n.size() - 3, 3, ".H5") == 0)
            return entry.path();
    }
    return {};
}

std::vector<double> recordTimes(const fs::path& file)
{
    std::vector<double> times;
    H5File h5 = openFileReadOnly(file.string());
    H5Helpers::readDoubleDataset(h5, "RESTART/TIMES", times);
    return times;
}

// A model of the deck of `run`, which reads the stored records back.
class AnalyticCase : public simulation_test::SimulationTest {
protected:
    void SetUp() override
    {
        SimulationTest::SetUp();
        resetModelState();
    }
    void TearDown() override
    {
        controller.reset();
        SimulationTest::TearDown();
    }

    // Fresh process-wide state, so that one test can read several runs.
    void resetModelState()
    {
        controller.reset();
        simulation_test::resetSimulatorData();
        Statistics::instance().resetAll();
        resetSimulationClock();
        SimulatorData::instance().fluid = FluidData();
        setPhaseIndices(-1, -1, -1);
    }

    // Runs the deck and builds the model that reads its results; false (with
    // a failure) when the run or its results are missing.
    bool run(const std::string& name, const std::string& deck, const std::string& prefix)
    {
        const fs::path dir = fs::current_path() / "analytic" / name;
        const trux_test::ProgramOutcome outcome = runDeck(dir, deck);
        EXPECT_EQ(outcome.exitCode, 0) << "trux failed; it wrote:\n" << outcome.output;
        if (outcome.exitCode != 0) return false;
        results = resultsFile(dir, prefix);
        EXPECT_FALSE(results.empty()) << "no results file " << prefix << "*.H5; trux wrote:\n" << outcome.output;
        if (results.empty()) return false;
        times = recordTimes(results);

        resetModelState();
        controller = trux_test::controllerOfDeck((dir / "TRUX.txt").string());
        return true;
    }

    // Column `column` (CellPropertyLayout) of every cell in stored record
    // `record`.
    std::vector<double> cellColumn(int record, int column)
    {
        SimulationModel& model = *controller->models()[0];
        loadModelCellState(model, results.string(), record);
        const LevelRecord& r = model.levels.levels[0];
        std::vector<double> values(static_cast<std::size_t>(GlobalCounts::nb));
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = r.variables[i * r.width() + static_cast<std::size_t>(column)].value;
        return values;
    }

    fs::path results;
    std::vector<double> times;
    std::unique_ptr<SimulationController> controller;
};

// ------------------------------------------------------------ depletion

// A closed 100 m x 100 m x 10 m box (one cell) of oil and connate water,
// produced at a constant oil rate for 150 days.  Water and rock constants
// make the water volume constant (cw = 0) and the pore volume linear.
struct DepletionBox {
    double bulk = 100.0 * 100.0 * 10.0;  // m3
    double porosity = 0.2;
    double rockReference = 250.0;       // bar
    double rockCompressibility = 5e-5;  // 1/bar
    double initialPressure = 300.0;     // bar
    double connateWater = 0.2;
    double p1 = 100.0, bo1 = 1.10;  // PVDO rows: p (bar), Bo
    double p2 = 400.0, bo2 = 1.07;
    double oilRate = 2.0;           // sm3/day
    double days = 150.0;

    double poreVolume(double p) const
    {
        return bulk * porosity * (1.0 + rockCompressibility * (p - rockReference));
    }
    double bo(double p) const { return bo1 + (p - p1) * (bo2 - bo1) / (p2 - p1); }
    // Oil in place at standard conditions, sm3.
    double oilInPlace(double p) const
    {
        const double water = connateWater * poreVolume(initialPressure);
        return (poreVolume(p) - water) / bo(p);
    }
    // The pressure at which the box holds `oil` sm3 (oilInPlace rises with p).
    double pressureHolding(double oil) const
    {
        double lo = p1, hi = p2;
        for (int i = 0; i < 200 && hi - lo > 1e-13 * hi; ++i) {
            const double mid = 0.5 * (lo + hi);
            (oilInPlace(mid) < oil ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    }

    std::string deck() const
    {
        std::ostringstream d;
        d << "MODEL\n  DEAD_OIL DEAD_OIL /\n\n"
          << "DIMENS\n  1 1 1 /\nDX\n  100 /\nDY\n  100 /\nDZ\n  10 /\n"
          << "PERMX\n  100 /\nPERMY\n  100 /\nPERMZ\n  100 /\n"
          << "PORO\n  " << exact(porosity) << " /\nDEPTH\n  2000 /\n"
          << "ROCK\n  " << exact(rockReference) << " " << exact(rockCompressibility) << " /\n"
          << "PRESSURE\n  " << exact(initialPressure) << " /\nSWAT\n  " << exact(connateWater)
          << " /\nTEMP\n  350 /\n\n"
          // Water stays immobile while the shrinking pore volume raises
          // its saturation.
          << "SWOF\n  0.2 0 1 0\n  0.3 0 0.8 0\n  0.6 0.3 0.1 0\n  1 1 0 0 /\n"
          << "DENSITY\n  850 1000 1 /\n"
          << "PVDO\n  " << exact(p1) << " " << exact(bo1) << " 2.0\n  " << exact(p2) << " " << exact(bo2)
          << " 2.0 /\n"
          << "PVTW\n  300 1.0 0 0.5 0 /\n\n"
          << "WELSPECS\n  PROD G 1 1 2000 /\n/\n"
          << "COMPDAT\n  PROD 1 1 1 1 OPEN * 10 0.2 /\n/\n"
          << "WCONPROD\n  PROD OPEN ORAT " << exact(oilRate) << " * * * * 20 /\n/\n\n"
          // Tight Newton tolerance: the balance then closes far below the
          // compared 1e-6.
          << "NONLINEAR\n  APPL 1e-10 /\n\n"
          << "TUNING\n  0.01 10 1 /\n\n"
          << "OUTPUT\n  HDF5 TIME DEPLETION /\n\n"
          << "TSTEP\n  " << days << " /\n";
        return d.str();
    }
};

TEST_F(AnalyticCase, ClosedBoxDepletionFollowsTheOilBalance)
{
    const DepletionBox box;
    ASSERT_TRUE(run("depletion", box.deck(), "DEPLETION"));
    ASSERT_GT(times.size(), 5u);
    EXPECT_NEAR(times.back(), box.days, 1e-9);

    using L = CellPropertyLayout;
    const double oil0 = box.oilInPlace(box.initialPressure);
    double worst = 0.0;
    double worstDay = 0.0;
    for (std::size_t k = 0; k < times.size(); ++k) {
        const double p = cellColumn(static_cast<int>(k), L::PRES)[0];
        const double expected = box.pressureHolding(oil0 - box.oilRate * times[k]);
        const double error = std::abs(p - expected) / expected;
        if (error >= worst) {
            worst = error;
            worstDay = times[k];
        }
    }
    const double finalPressure = box.pressureHolding(oil0 - box.oilRate * box.days);
    std::cout << "depletion: " << times.size() - 1 << " steps, pressure " << box.initialPressure << " -> "
              << finalPressure << " bar; largest relative pressure error " << worst << " (day " << worstDay << ")\n";
    // The box loses a sizeable part of its pressure.
    EXPECT_LT(finalPressure, box.initialPressure - 50.0);
    EXPECT_LT(worst, 1e-6) << "day " << worstDay;
}


// ------------------------------------------------------------ Buckley-Leverett

// Relative permeabilities tabulated from Corey curves, with the rule the
// simulator reads a saturation table by: linear between rows, the end rows'
// values outside the table.
struct WaterOilTable {
    std::vector<double> sw, krw, krow;

    static WaterOilTable corey(double swc, double sor, int rows)
    {
        WaterOilTable t;
        for (int i = 0; i < rows; ++i) {
            const double s = static_cast<double>(i) / (rows - 1);
            t.sw.push_back(swc + s * (1.0 - swc - sor));
            t.krw.push_back(0.5 * s * s);
            t.krow.push_back((1.0 - s) * (1.0 - s));
        }
        return t;
    }
    static double lookUp(const std::vector<double>& x, const std::vector<double>& y, double v)
    {
        if (v <= x.front()) return y.front();
        if (v >= x.back()) return y.back();
        const std::size_t j = static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), v) - x.begin()) - 1;
        return y[j] + (v - x[j]) * (y[j + 1] - y[j]) / (x[j + 1] - x[j]);
    }
    std::string keyword() const
    {
        std::string text = "SWOF\n";
        for (std::size_t i = 0; i < sw.size(); ++i)
            text += "  " + exact(sw[i]) + " " + exact(krw[i]) + " " + exact(krow[i]) + " 0\n";
        return text + "/\n";
    }
};

// Water injected at a constant rate into one end of a horizontal 1D core of
// oil at connate water; incompressible fluids and rock, no capillary
// pressure.  The exact solution is self-similar in x / t: the saturation of
// speed xi = x / (v t) follows from the upper concave envelope of the
// fractional flow fw(S) = (krw/muw) / (krw/muw + kro/muo) between the
// connate water and the largest water saturation (Welge's tangent from the
// connate saturation is the envelope's first edge and gives the shock).
struct BuckleyLeverett {
    double length = 1000.0;       // m
    double area = 10.0 * 10.0;    // m2
    double porosity = 0.2;
    double swc = 0.2, sor = 0.2;
    double muw = 0.5, muo = 2.0;  // cP
    double rate = 20.0;           // sm3/day of water, Bw = 1
    WaterOilTable table = WaterOilTable::corey(swc, sor, 121);
    // The envelope: its corners (saturations) and the speeds of its edges,
    // falling.
    std::vector<double> corner, speed;

    double fractionalFlow(double s) const
    {
        const double w = WaterOilTable::lookUp(table.sw, table.krw, s) / muw;
        const double o = WaterOilTable::lookUp(table.sw, table.krow, s) / muo;
        return w / (w + o);
    }
    double frontSaturation() const { return corner.at(1); }
    // Interstitial speed of a unit of fractional flow, m/day.
    double velocity() const { return rate / (area * porosity); }

    BuckleyLeverett()
    {
        // Upper hull of fw sampled finely on [swc, 1 - sor]: its first edge
        // is the tangent from (swc, 0), found numerically.
        constexpr int kSamples = 60000;
        std::vector<double> hs, hf;
        for (int i = 0; i <= kSamples; ++i) {
            const double s = swc + (1.0 - swc - sor) * i / kSamples;
            const double f = fractionalFlow(s);
            while (hs.size() >= 2) {
                const std::size_t n = hs.size();
                // Drop the last corner when it lies on or below the chord.
                const double cross =
                    (hs[n - 1] - hs[n - 2]) * (f - hf[n - 2]) - (hf[n - 1] - hf[n - 2]) * (s - hs[n - 2]);
                if (cross < 0.0) break;
                hs.pop_back();
                hf.pop_back();
            }
            hs.push_back(s);
            hf.push_back(f);
        }
        corner = hs;
        for (std::size_t k = 0; k + 1 < hs.size(); ++k) speed.push_back((hf[k + 1] - hf[k]) / (hs[k + 1] - hs[k]));
    }

    // Front position at time t, m.
    double front(double t) const { return speed.front() * velocity() * t; }

    // Exact saturation at x, time t.
    double saturation(double x, double t) const
    {
        const double xi = x / (velocity() * t);
        if (xi >= speed.front()) return swc;
        // Corner k + 1 takes the speeds between those of edges k + 1 and k.
        std::size_t k = 0;
        while (k + 1 < speed.size() && speed[k + 1] > xi) ++k;
        return corner[k + 1];
    }

    std::string deck(int cells, double days) const
    {
        std::ostringstream d;
        d << "MODEL\n  DEAD_OIL DEAD_OIL /\n\n"
          << "DIMENS\n  " << cells << " 1 1 /\nDX\n  " << exact(length / cells) << " /\nDY\n  10 /\nDZ\n  10 /\n"
          << "PERMX\n  100 /\nPERMY\n  100 /\nPERMZ\n  100 /\n"
          << "PORO\n  " << exact(porosity) << " /\n"
          // One depth: no gravity.
          << "DEPTH\n  1000 /\n"
          << "ROCK\n  200 0 /\n"
          // Above the producer's BHP, so that it flows from the first step
          // (the fluids are incompressible: the level does not matter).  At
          // its BHP the producer would start shut, and the first step into
          // the closed core would take cuts below the smallest step.
          << "PRESSURE\n  201 /\nSWAT\n  " << exact(swc) << " /\nTEMP\n  350 /\n\n"
          << table.keyword() << "DENSITY\n  850 1000 1 /\n"
          // Constant volume factors and viscosities: incompressible fluids.
          << "PVDO\n  100 1.0 " << exact(muo) << "\n  400 1.0 " << exact(muo) << " /\n"
          << "PVTW\n  200 1.0 0 " << exact(muw) << " 0 /\n\n"
          << "WELSPECS\n  INJ G 1 1 1000 /\n  PROD G " << cells << " 1 1000 /\n/\n"
          << "COMPDAT\n  INJ 1 1 1 1 OPEN * 100 0.2 /\n  PROD " << cells << " 1 1 1 OPEN * 100 0.2 /\n/\n"
          << "WELLSTRE\n  INJ 1.0 0.0 /\n/\n"
          << "WCONINJE\n  INJ WATER OPEN RATE " << exact(rate) << " * 1000 /\n/\n"
          << "WCONPROD\n  PROD OPEN BHP * * * * * 200 /\n/\n\n"
          << "TUNING\n  0.001 0.5 0.5 /\n\n"
          << "OUTPUT\n  HDF5 TIME BL /\n\n"
          << "TSTEP\n  " << exact(days) << " /\n";
        return d.str();
    }
};

// Front position (where the saturation crosses the middle of the shock jump,
// between cell centres) and the L1 error of a simulated profile.
struct ProfileError {
    double front;
    double l1;
};

ProfileError compareProfile(const BuckleyLeverett& bl, const std::vector<double>& s, double t)
{
    const double dx = bl.length / static_cast<double>(s.size());
    const double middle = 0.5 * (bl.swc + bl.frontSaturation());
    ProfileError e{0.0, 0.0};
    for (std::size_t i = s.size() - 1; i > 0; --i)
        if (s[i - 1] > middle) {
            // Cell i - 1 is above the middle, cell i not.
            const double x0 = (static_cast<double>(i) - 0.5) * dx;
            e.front = x0 + dx * (s[i - 1] - middle) / (s[i - 1] - s[i]);
            break;
        }
    for (std::size_t i = 0; i < s.size(); ++i)
        e.l1 += std::abs(s[i] - bl.saturation((static_cast<double>(i) + 0.5) * dx, t)) * dx;
    e.l1 /= bl.length;
    return e;
}

TEST_F(AnalyticCase, BuckleyLeverettProfileConvergesToTheWelgeSolution)
{
    const BuckleyLeverett bl;
    // Compared when the front has crossed 60 % of the core.
    const double days = std::round(0.6 * bl.length / (bl.speed.front() * bl.velocity()));
    const double front = bl.front(days);
    ASSERT_LT(front, 0.7 * bl.length);
    ASSERT_GT(bl.frontSaturation(), bl.swc + 0.1);

    std::vector<ProfileError> errors;
    for (int cells : {100, 400}) {
        const std::string name = "bl" + std::to_string(cells);
        ASSERT_TRUE(run(name, bl.deck(cells, days), "BL"));
        ASSERT_NEAR(times.back(), days, 1e-9);
        const std::vector<double> s =
            cellColumn(static_cast<int>(times.size()) - 1, CellPropertyLayout::SAT + waterPhaseIndex);
        errors.push_back(compareProfile(bl, s, days));
        std::cout << "Buckley-Leverett, " << cells << " cells, day " << days << ": front " << errors.back().front
                  << " m (exact " << front << " m, shock saturation " << bl.frontSaturation()
                  << "), relative front error " << (errors.back().front - front) / front << ", L1 error "
                  << errors.back().l1 << "\n";
    }
    EXPECT_LT(std::abs(errors[1].front - front) / front, 0.02);
    EXPECT_LT(errors[1].l1, errors[0].l1);
}


// ------------------------------------------------------------ columns

// Depths of the centres of a vertical column of `cells` cells of height dz
// whose top is at 2000 m, as a DEPTH record.
std::string columnDepths(int cells, double dz)
{
    std::string text = "DEPTH\n ";
    for (int k = 0; k < cells; ++k) text += " " + exact(2000.0 + (k + 0.5) * dz);
    return text + " /\n";
}

// A closed vertical column of oil over immobile connate water, started by
// EQUIL.  The start takes each cell's pressure from the datum with the
// cell's mixture density (water and oil), while only the oil can move and
// the flux terms weigh the oil's density between cells: the column is not
// at rest, and its oil pressures relax towards the oil gradient.
std::string equilColumnDeck(int cells, double dz, double days)
{
    std::ostringstream d;
    d << "MODEL\n  DEAD_OIL DEAD_OIL /\n\n"
      << "DIMENS\n  1 1 " << cells << " /\nDX\n  10 /\nDY\n  10 /\nDZ\n  " << exact(dz) << " /\n"
      << "PERMX\n  100 /\nPERMY\n  100 /\nPERMZ\n  100 /\nPORO\n  0.2 /\n"
      << columnDepths(cells, dz) << "ROCK\n  200 5e-5 /\n"
      << "EQUIL\n  2000 200 /\nSWAT\n  0.2 /\nTEMP\n  350 /\n\n"
      << "SWOF\n  0.2 0 1 0\n  0.6 0.3 0.1 0\n  1 1 0 0 /\n"
      << "DENSITY\n  850 1000 1 /\n"
      << "PVDO\n  100 1.10 2.0\n  400 1.07 2.6 /\n"
      << "PVTW\n  200 1.0 4e-5 0.5 0 /\n\n"
      << "OUTPUT\n  HDF5 TIME COLUMN /\n\n"
      << "TSTEP\n  " << exact(days) << " /\n";
    return d.str();
}

// Largest pressure change of a cell from the start over 100 days, as the
// program gives it today (bar); a change of the start or of the gravity
// terms moves it.  Its size is what the mixture-density start predicts: the
// mixture (0.8 oil of about 780 kg/m3, 0.2 water of 1000 kg/m3) is 44 kg/m3
// heavier than the oil, 0.43 bar over the 100 m column, and the oil
// gradient settles about the middle of the column, so the end cells move by
// about half of that (the bottom cell falls from 207.882 to 207.676 bar).
constexpr double kEquilColumnChange = 0.2065;
constexpr double kEquilColumnTolerance = 0.02;  // relative

TEST_F(AnalyticCase, EquilibratedColumnMovesByThePinnedAmount)
{
    constexpr int kCells = 20;
    constexpr double kDz = 5.0;
    ASSERT_TRUE(run("equil_column", equilColumnDeck(kCells, kDz, 100.0), "COLUMN"));
    ASSERT_NEAR(times.back(), 100.0, 1e-9);
    const std::vector<double> start = cellColumn(0, CellPropertyLayout::PRES);
    const std::vector<double> end = cellColumn(static_cast<int>(times.size()) - 1, CellPropertyLayout::PRES);
    double largest = 0.0;
    int where = 0;
    for (int k = 0; k < kCells; ++k)
        if (std::abs(end[k] - start[k]) > largest) {
            largest = std::abs(end[k] - start[k]);
            where = k;
        }
    std::cout << std::setprecision(8) << "EQUIL column: largest pressure change over 100 days " << largest
              << " bar (cell " << where + 1 << " of " << kCells << ", " << start[where] << " -> " << end[where]
              << " bar), " << times.size() - 1 << " steps\n";
    EXPECT_NEAR(largest, kEquilColumnChange, kEquilColumnTolerance * kEquilColumnChange);
}

// The fluid tables of the SPE1 example (surface densities, live oil, dry
// gas, water), copied from its deck: each keyword runs to the next empty
// line.
std::string spe1FluidTables()
{
    std::ifstream in(kSourceDir / "examples" / "spe1" / "TRUX.txt");
    std::string line, text;
    bool copying = false;
    while (std::getline(in, line)) {
        if (line == "DENSITY" || line == "PVTO" || line == "PVDG" || line == "PVTW") copying = true;
        if (copying && line.empty()) {
            copying = false;
            text += "\n";
        }
        if (copying) text += line + "\n";
    }
    return text;
}

// A closed vertical column of live oil with free gas spread evenly, over
// immobile connate water: the gas rises.  The gas-oil table has a capillary
// pressure Pcgo = Pg - Po >= 0 that grows with the gas saturation, which
// spreads the gas-oil transition; with the right sign it smooths the
// profile, with the wrong one it would sharpen it into oscillations.
std::string gasOilColumnDeck(int cells, double dz, double gas, double days)
{
    std::ostringstream d;
    d << "MODEL\n  BLACK_OIL NATURAL /\n\n"
      << "DIMENS\n  1 1 " << cells << " /\nDX\n  10 /\nDY\n  10 /\nDZ\n  " << exact(dz) << " /\n"
      << "PERMX\n  200 /\nPERMY\n  200 /\nPERMZ\n  200 /\nPORO\n  0.2 /\n"
      << columnDepths(cells, dz) << "ROCK\n  250 5e-5 /\n"
      << "EQUIL\n  2000 250 /\nSWAT\n  0.12 /\nSGAS\n  " << exact(gas) << " /\nRS\n  202.65489 /\n\n"
      << "SWOF\n  0.12 0 1 0\n  0.2 0 0.8 0\n  0.6 0.25 0.1 0\n  1 1 0 0\n/\n";
    d << "SGOF\n";
    for (int i = 0; i <= 22; ++i) {
        const double sg = 0.04 * i;
        const double s = sg / 0.88;
        d << "  " << exact(sg) << " " << exact(0.9 * s * s) << " " << exact((1.0 - s) * (1.0 - s)) << " "
          << exact(0.5 * s) << "\n";
    }
    d << "/\n\n" << spe1FluidTables()
      << "OUTPUT\n  HDF5 TIME GASCOLUMN /\n\n"
      << "TSTEP\n  " << exact(days) << " /\n";
    return d.str();
}

TEST_F(AnalyticCase, GasRisesInAColumnWithCapillaryPressureWithoutOscillation)
{
    constexpr int kCells = 20;
    constexpr double kGas = 0.3;
    ASSERT_TRUE(run("gas_oil_column", gasOilColumnDeck(kCells, 2.0, kGas, 100.0), "GASCOLUMN"));
    ASSERT_NEAR(times.back(), 100.0, 1e-9);
    const std::vector<double> sg =
        cellColumn(static_cast<int>(times.size()) - 1, CellPropertyLayout::SAT + gasPhaseIndex);
    std::cout << std::setprecision(6) << "gas-oil column after 100 days, gas saturation from the top:";
    for (double v : sg) std::cout << " " << v;
    std::cout << "\n";
    // The gas has risen: the top cell holds more gas than at the start, the
    // bottom cell less.
    EXPECT_GT(sg.front(), kGas + 0.1);
    EXPECT_LT(sg.back(), kGas - 0.1);
    // No oscillation: the gas saturation never grows with depth.
    for (int k = 1; k < kCells; ++k)
        EXPECT_LE(sg[k], sg[k - 1] + 1e-9) << "cells " << k << " and " << k + 1 << " from the top";
}

}  // namespace
