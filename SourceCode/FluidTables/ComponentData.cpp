/*
 * Builds the property set of the fluid's components and the equation-of-state constants derived
 * from it. Library values come first through loadComponentLibrary(), then overrideFrom() lays the
 * input over them; in the reverse order the library would overwrite the input. setEosConstants()
 * comes last because it checks and uses the merged values, and it has to run again after any of
 * them changes. The arrays share one component order, and the interaction matrix is stored row by
 * row.
 */
#include "FluidTables/ComponentData.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "Common/FatalError.h"
#include "FluidTables/ComponentLibrary.h"

namespace {

// Gas constant used to derive a critical volume from a critical
// compressibility factor, bar m3 / (kmol K).
constexpr double kGasConstantCritical = 0.08314299886;

// LBC viscosity polynomial coefficients.
constexpr std::array<double, 5> kLbcCoefficients{0.1023, 0.023364, 0.058533, -0.040758, 0.0093324};

// Copies the first n entries of src (as many as it has) over dst, which is
// sized n; entries src does not reach keep their values.
void copyLeading(std::vector<double>& dst, const std::vector<double>& src, std::size_t n)
{
    // Cuts a longer dst to n entries and pads a shorter one with zeros. With n = 3, {1, 2, 3}
    // overlaid by {9} becomes {9, 2, 3}.
    dst.resize(n, 0.0);
    const std::size_t m = std::min(n, src.size());
    std::copy(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(m), dst.begin());
}

// Row length of a square row-major matrix stored in a vector of `size`
// entries (the largest n with n*n <= size).
std::size_t squareStride(std::size_t size)
{
    // The floating-point root may be off by one after the cut to an integer; the two loops correct
    // it in either direction. Sizes 9 and 10 both give 3, and 0 gives 0.
    std::size_t n = static_cast<std::size_t>(std::sqrt(static_cast<double>(size)));
    while (n * n > size) --n;
    while ((n + 1) * (n + 1) <= size) ++n;
    return n;
}


}  // namespace

// A component without a stored name is numbered from 1 for messages: index 2 gives "number 3".
std::string ComponentData::componentName(int i) const
{
    const auto k = static_cast<std::size_t>(i);
    if (k < componentNames.size()) return componentNames[k];
    return "number " + std::to_string(i + 1);
}

// Returns -1 when at least one component is not in the library, but still loads all the others; an
// unknown component keeps the property values it had. The arrays are indexed without being
// resized, so the caller must have sized them for nc components and bic for nc * nc.
int ComponentData::loadComponentLibrary(const std::vector<std::string>& names)
{
    namespace lib = componentlibrary;
    const auto n = static_cast<std::size_t>(nc > 0 ? nc : 0);

    // One library index per component, so any component count is served.
    std::vector<int> index(n, -1);
    componentNames.assign(n, std::string());
    for (std::size_t j = 0; j < n; ++j) {
        if (j < names.size()) componentNames[j] = names[j];
        const int k = lib::indexOf(componentNames[j]);
        index[j] = k;
        if (k < 0) continue;
        const lib::LibraryRow& r = lib::row(k);
        tcrit[j] = r.tcrit;
        pcrit[j] = r.pcrit;
        acf[j] = r.acf;
        mw[j] = r.mw;
        vcrit[j] = r.vcrit;
        entha[j] = r.entha;
        enthb[j] = r.enthb;
        // These four coefficients are multiplied by the library's scale factors here, so what is
        // stored needs no further scaling.
        enthc[j] = r.enthc * lib::kEnthcScale;
        enthd[j] = r.enthd * lib::kEnthdScale;
        enthe[j] = r.enthe * lib::kEntheScale;
        enthf[j] = r.enthf * lib::kEnthfScale;
        hvr[j] = r.hvr;
        ev[j] = lib::kEvDefault;
        cpg1[j] = r.cpg1;
        cpg2[j] = r.cpg2;
        cpg3[j] = r.cpg3;
        cpg4[j] = r.cpg4;
        cpl1[j] = 0.0;
        cpl2[j] = 0.0;
        cpl3[j] = 0.0;
        cpl4[j] = 0.0;
        hvapr[j] = 0.0;
        tb[j] = r.tb;
    }

    lbcCoef = kLbcCoefficients;

    // Every pair of library components gets its library coefficient; a pair
    // involving a component outside the library keeps its value.
    int result = 0;
    // Entry (j, k) lies at j * n + k: with three components, the pair (1, 2) is at 5. A row of an
    // unknown component is skipped, and the loop goes on so that the remaining pairs are still
    // filled.
    for (std::size_t j = 0; j < n; ++j) {
        if (index[j] < 0) {
            result = -1;
            continue;
        }
        for (std::size_t k = 0; k < n; ++k)
            if (index[k] >= 0) bic[j * n + k] = lib::bic(index[j], index[k]);
    }
    return result;
}

void ComponentData::overrideFrom(const ComponentData& input)
{
    // A negative type means that the input chose no equation of state.
    if (input.eosType >= 0) eosType = input.eosType;

    // The input holds one entry per component of the deck; this instance
    // serves the first nc of them (one fewer with the water flag). Copies
    // keep this instance's count, and the interaction matrix is re-strided.
    const auto n = static_cast<std::size_t>(nc > 0 ? nc : 0);
    if (!input.bic.empty()) {
        // The row length of the input may differ from n, so a flat copy would mix up the pairs.
        // With four components in the input and three here, the pair (1, 2) moves from position 1
        // * 4 + 2 = 6 to 1 * 3 + 2 = 5.
        const std::size_t nin = squareStride(input.bic.size());
        const std::size_t m = std::min(n, nin);
        bic.resize(n * n, 0.0);
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < m; ++j) bic[i * n + j] = input.bic[i * nin + j];
    }
    // An empty source array means that the input did not give the property, and the present values
    // stay. A new per-component property needs a pair here, or its input is ignored.
    const std::pair<std::vector<double>*, const std::vector<double>*> perComponent[] = {
        {&tcrit, &input.tcrit}, {&pcrit, &input.pcrit}, {&acf, &input.acf},
        {&mw, &input.mw},       {&vcrit, &input.vcrit}, {&sshift, &input.sshift},
        {&entha, &input.entha}, {&enthb, &input.enthb}, {&enthc, &input.enthc},
        {&enthd, &input.enthd}, {&enthe, &input.enthe}, {&enthf, &input.enthf},
        {&hvr, &input.hvr},     {&ev, &input.ev},       {&cpg1, &input.cpg1},
        {&cpg2, &input.cpg2},   {&cpg3, &input.cpg3},   {&cpg4, &input.cpg4},
        {&cpl1, &input.cpl1},   {&cpl2, &input.cpl2},   {&cpl3, &input.cpl3},
        {&cpl4, &input.cpl4},   {&hvapr, &input.hvapr}, {&tb, &input.tb}};
    for (const auto& [dst, src] : perComponent)
        if (!src->empty()) copyLeading(*dst, *src, n);

    // Comes after the loop for two reasons: it uses the overridden tcrit and pcrit, and its result
    // replaces a critical volume given in the input. For example, zcrit 0.3, tcrit 300 and pcrit
    // 50 give 0.3 * 0.083143 * 300 / 50 = 0.1497.
    if (!input.zcrit.empty()) {
        copyLeading(zcrit, input.zcrit, n);
        vcrit.resize(n, 0.0);
        for (std::size_t i = 0; i < n; ++i)
            vcrit[i] = zcrit[i] * kGasConstantCritical * tcrit[i] / pcrit[i];
    }
}

// Ends the run at the first component with an unusable value. A component outside the library is
// first tested for zeros, which count as not given, and all its missing keywords go into one
// message. Every component then has to pass the test for positive values.
void ComponentData::checkComponentProperties() const
{
    namespace lib = componentlibrary;
    for (int i = 0; i < nc; ++i) {
        const std::string name = componentName(i);
        const bool inLibrary = lib::indexOf(name) >= 0;
        struct Item {
            const char* keyword;
            const char* what;
            double value;
        };
        const Item items[] = {{"TCRIT", "critical temperature", tcrit[i]},
                              {"PCRIT", "critical pressure", pcrit[i]},
                              {"MW", "molar weight", mw[i]}};
        if (!inLibrary) {
            std::string missing;
            for (const Item& it : items) {
                if (it.value != 0.0) continue;
                if (!missing.empty()) missing += ", ";
                missing += it.keyword;
            }
            if (!missing.empty())
                fatalError("Component " + name + " is not in the component library and the input gives no " +
                               missing + " for it. Exit...\n",
                           kExitInputError);
        }
        for (const Item& it : items) {
            // A NaN fails the comparison and an infinity fails isfinite(), so both are refused
            // along with zero and negative values.
            if (it.value > 0.0 && std::isfinite(it.value)) continue;
            fatalError("Component " + name + ": the " + it.what + " (" + it.keyword + ") is " +
                           std::to_string(it.value) + "; it must be greater than zero. Exit...\n",
                       kExitInputError);
        }
    }
}

// Returns -1 for an unknown type before any field has changed, and 0 on success.
int ComponentData::setEosConstants()
{
    if (eosType != kRedlichKwongEos && eosType != kSoaveRedlichKwongEos && eosType != kPengRobinsonEos) return -1;

    // Has to precede the formulas below, which divide by the root of mw and raise pcrit to a
    // negative power.
    checkComponentProperties();

    const auto n = static_cast<std::size_t>(nc > 0 ? nc : 0);
    if (eosType == kPengRobinsonEos) {
        // The two values are 1 + sqrt(2) and 1 - sqrt(2). Their product is -1 and their sum 2, so
        // the derived fields below become 1, 2 and about 2.828.
        delta1 = 2.414213562373095;
        delta2 = -0.41421356237309515;
        omegaA = 0.457235529;
        omegaB = 0.07779607390388842;
        mCoef.resize(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            const double w = acf[i];
            // An acentric factor of 0.1 gives 0.37464 + 0.154226 - 0.002699 = 0.526167.
            mCoef[i] = 0.37464 + 1.54226 * w - 0.26992 * w * w;
        }
    } else {
        delta1 = 0.0;
        delta2 = 1.0;
        omegaA = 0.4274802;
        omegaB = 0.08664035;
        // The plain Redlich-Kwong form has no acentric-factor term, so mCoef is left as it was and
        // may hold values of an earlier call.
        if (eosType == kSoaveRedlichKwongEos) {
            mCoef.resize(n, 0.0);
            for (std::size_t i = 0; i < n; ++i) {
                const double w = acf[i];
                mCoef[i] = 0.48 + 1.574 * w - 0.176 * w * w;
            }
        }
    }
    minusDelta1Delta2 = -(delta1 * delta2);
    delta1PlusDelta2 = delta1 + delta2;
    delta1MinusDelta2 = delta1 - delta2;

    // The LBC factor per component, tcrit^(1/6) / (sqrt(mw) * pcrit^(2/3)): for tcrit 64, mw 16
    // and pcrit 8 it is 2 * 0.25 * 0.25 = 0.125.
    lbcXi.resize(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        lbcXi[i] = std::pow(tcrit[i], 1.0 / 6.0) * (1.0 / std::sqrt(mw[i])) *
                   std::pow(pcrit[i], -2.0 / 3.0);
    return 0;
}
