// The well schedule of a simulation as deck keywords ("<output name>.opt.sched").

#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/WrittenFile.h"
#include "Input/SimulatorData.h"
#include "Optimization/Problem/OptimalSchedule.h"
#include "Optimization/Problem/OptimizationProblem.h"

namespace {

// Items of one record in the deck's N* notation: a run of defaulted items
// is written as its count and '*' before the next written value, or when
// the run is closed.
class ItemWriter {
public:
    explicit ItemWriter(std::ostream& out) : out_(out) {}
    // Any run of defaults still pending goes out before the value, so items keep their positions:
    // two defaulted() calls followed by value(5) give "2* 5 ".
    void value(double v)
    {
        close();
        out_ << v << " ";
    }
    void defaulted() { ++pending_; }
    // Does nothing when no defaults are pending, so an extra call is harmless. It has to run
    // before anything is written straight to the stream, or the count would land after that text
    // or be lost.
    void close()
    {
        if (pending_ > 0) out_ << pending_ << "* ";
        pending_ = 0;
    }

private:
    // Held by reference, so the stream must outlive the writer.
    std::ostream& out_;
    int pending_ = 0;
};

const char* directionWord(int direction)
{
    switch (direction) {
    case CompletionRecord::kDirectionX: return "X";
    case CompletionRecord::kDirectionY: return "Y";
    default: return "Z";
    }
}

// Returns one record per vertical run of equal perforations. The run being built is held back in
// runPrefix, runRest, first and last until a completion that doesn't continue it arrives.
// Completions in layers 3, 4 and 5 with equal texts become one record with the layer range "3 5".
std::string compdatText(const InputRegion& region)
{
    std::ostringstream text;
    text << std::setprecision(8);
    std::string runPrefix;
    std::string runRest;
    int first = 0;
    int last = 0;
    // Before the first completion the prefix is empty and nothing is written. A run whose first or
    // last layer is 0 is dropped as well.
    const auto flush = [&] {
        if (!runPrefix.empty() && first != 0 && last != 0)
            text << runPrefix << " " << first << " " << last << " " << runRest << "/\n";
    };
    for (const auto& [name, well] : region.wellOptions.wellSpecs) {
        if (well.completions.empty()) continue;
        for (const CompletionRecord& c : well.completions) {
            std::ostringstream prefix;
            prefix << name << " " << std::setw(3) << c.ijk[0] << " " << std::setw(3) << c.ijk[1] << " ";
            std::ostringstream rest;
            rest << std::setprecision(8) << (c.status == WellStatus::kOpen ? "OPEN" : "SHUT") << " ";
            ItemWriter items(rest);
            items.defaulted();  // item 7, saturation table
            // Numbers that are not positive are left to the deck's defaults. An open Z completion
            // with well index 2.5 and the other three at 0 gives "OPEN 1* 2.5 4* Z ", where the 4
            // counts those three and item 12.
            for (double v : {c.wellIndex, c.diameter, c.kh, c.skin}) {
                if (v > 0.0)
                    items.value(v);
                else
                    items.defaulted();
            }
            items.defaulted();  // item 12
            // The direction word bypasses the item writer, so the pending defaults must be written
            // first.
            items.close();
            rest << directionWord(c.direction) << " ";
            const int k = c.ijk[2];
            // Equality is judged on the formatted text, so values that print alike at 8 digits
            // merge. The prefix holds the well name, so a run can't cross into another well. A gap
            // or a step upwards in k starts a new record.
            if (prefix.str() == runPrefix && rest.str() == runRest && k == last + 1) {
                last = k;
                continue;
            }
            flush();
            runPrefix = prefix.str();
            runRest = rest.str();
            first = k;
            last = k;
        }
    }
    // The last run is still held when the loops end and would be missing without this call.
    flush();
    return text.str();
}

// Lists injectors with changed controls and a composition. When there are none the result is
// empty, which the caller takes as no section to write.
std::string wellstreText(const InputRegion& region)
{
    std::ostringstream text;
    for (const auto& [name, well] : region.wellOptions.wellSpecs) {
        if (well.wellType != 1 || !well.controlsChanged || well.injectionComposition.empty()) continue;
        text << name << " ";
        for (double z : well.injectionComposition) text << z << " ";
        text << "/\n";
    }
    return text.str();
}

// One record per producer whose controls changed, and an empty text when there is none.
std::string wconprodText(const InputRegion& region)
{
    std::ostringstream text;
    text << std::setprecision(8);
    for (const auto& [name, well] : region.wellOptions.wellSpecs) {
        if (well.wellType != -1 || !well.controlsChanged) continue;
        text << name << " " << (well.status == WellStatus::kShut ? "SHUT" : "OPEN") << " ";
        switch (well.controlMode) {
        case -1:
        case 0: text << "BHP "; break;
        case 1: text << "GRAT "; break;
        case 2: text << "ORAT "; break;
        case 3: text << "WRAT "; break;
        default: break;
        }
        ItemWriter items(text);
        for (double v : {well.oilRate, well.waterRate, well.gasRate}) {
            // A zero rate means not given. With an oil rate of 100, no other rate and a BHP of 50,
            // the items read "100 4* 50 ": water, gas and the two fixed defaults below form one
            // run.
            if (v != 0.0)
                items.value(v);
            else
                items.defaulted();
        }
        items.defaulted();
        items.defaulted();
        if (well.targetBhp != 0.0)
            items.value(well.targetBhp);
        else
            items.defaulted();
        items.close();
        text << "/\n";
    }
    return text.str();
}

// One record per injector whose controls changed. Control modes 1, 2 and 3 all become RATE,
// because the injected fluid is already named by the word before the status.
std::string wconinjeText(const InputRegion& region)
{
    std::ostringstream text;
    text << std::setprecision(8);
    for (const auto& [name, well] : region.wellOptions.wellSpecs) {
        if (well.wellType != 1 || !well.controlsChanged) continue;
        text << name << " ";
        switch (well.injectedFluid) {
        case InjectedFluid::kWater: text << "WATER "; break;
        case InjectedFluid::kGas: text << "GAS "; break;
        case InjectedFluid::kSteamGas: text << "STEAM_GAS "; break;
        case InjectedFluid::kOil: text << "OIL "; break;
        default: break;
        }
        text << (well.status == WellStatus::kShut ? "SHUT" : "OPEN") << " ";
        switch (well.controlMode) {
        case -1:
        case 0: text << "BHP "; break;
        case 1:
        case 2:
        case 3: text << "RATE "; break;
        default: break;
        }
        ItemWriter items(text);
        // The sign is turned for the deck: a stored rate of -200 is written as 200.
        if (well.injectionRate != 0.0)
            items.value(-well.injectionRate);
        else
            items.defaulted();
        items.defaulted();  // item 6
        if (well.targetBhp != 0.0)
            items.value(well.targetBhp);
        else
            items.defaulted();
        // The temperature is written directly to the stream, so defaults still pending must go out
        // ahead of it.
        items.close();
        if (well.injectionTemperature > 0.0) text << well.injectionTemperature;
        text << "/\n";
    }
    return text.str();
}

// Joins neighbouring steps only when they are exactly equal: 1, 1, 5 becomes "2*1 5 ".
std::string tstepText(const InputRegion& region)
{
    std::ostringstream text;
    text << "TSTEP\n";
    const std::vector<double>& steps = region.controls.reportSteps;
    // Without report steps the whole region is written as one step of its duration.
    if (steps.empty()) text << region.controls.regionDuration << " ";
    for (std::size_t i = 0; i < steps.size();) {
        // j ends one past the run that starts at i. It is at least i + 1, so the outer loop moves
        // on each time.
        std::size_t j = i + 1;
        while (j < steps.size() && steps[j] == steps[i]) ++j;
        if (j - i > 1)
            text << (j - i) << "*" << steps[i] << " ";
        else
            text << steps[i] << " ";
        i = j;
    }
    text << "/" << "\n\n" << "\n";
    return text.str();
}

} // namespace

void writeOptimalSchedule(const OptimizationProblem& problem, int simulationNumber)
{
    const SimulatorData& d = SimulatorData::instance();
    const std::string file = Logger::instance().name() + ".opt.sched";
    // Append mode keeps the schedules of earlier simulations in the same file.
    std::ofstream out(file, std::ios_base::app);
    if (!out) fatalError(kExitInputError, "writeOptimalSchedule: could not open file ", file, " for saving\n");
    if (simulationNumber == -1)
        out << "--Optimal solution\n";
    else
        out << "--Simulation #" << simulationNumber << "\n";
    out << std::string(16, '-') << "\n";

    out << "WELSPECS\n";
    for (const auto& [name, well] : d.wellOptions.wellSpecs) {
        // A well location with missing entries is written with 0 for each of them.
        const int i = well.location.size() > 0 ? well.location[0] : 0;
        const int j = well.location.size() > 1 ? well.location[1] : 0;
        out << name << " " << well.secondName << " " << std::setw(3) << i << " " << std::setw(3) << j << " ";
        if (well.refDepth >= 0.0)
            out << well.refDepth << "/\n";
        else
            out << "*/\n";
    }
    out << "/\n\n\n";

    static constexpr const char* kSections[] = {"COMPDAT", "WELLSTRE", "WCONPROD", "WCONINJE"};
    // The text last written for each keyword, in the order of kSections. Texts A, A, B, A over
    // four steps are written at the first, third and fourth. An empty text leaves the remembered
    // one in place.
    std::string lastWritten[4];
    for (int s = 0; s < problem.scheduleStepCount && s < static_cast<int>(d.regionList.size()); ++s) {
        const InputRegion& region = *d.regionList[static_cast<std::size_t>(s)];
        const std::string texts[4] = {compdatText(region), wellstreText(region), wconprodText(region),
                                      wconinjeText(region)};
        for (int k = 0; k < 4; ++k) {
            if (texts[k].empty() || texts[k] == lastWritten[k]) continue;
            out << kSections[k] << "\n" << texts[k] << "/\n\n\n";
            lastWritten[k] = texts[k];
        }
        // Written for each step, even when no section changed, because it is what advances the
        // time in the deck.
        out << tstepText(region);
    }
    closeWrittenFile(out, file);
}
