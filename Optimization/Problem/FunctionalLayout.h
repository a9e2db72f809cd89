#pragma once
// Which wells a functional's domain takes in, and where the derivative
// entries of their rates and pressures lie.  The evaluation of the
// functionals and their derivatives read the same layout through these
// functions, so the two always agree.
//
// Domains: "FIELD" (every well, through field sums), "*" (every well on its
// own), a group name, a well name, or a blank-separated list of well names.
// A well takes part when the domain is "FIELD" or "*", equals the well's name
// or its group name, or holds the well's name as a whole word of the list
// ("P1" is not a word of "P10").
//
// Derivative entries of report step s, well k (position in the problem's
// well list of W wells), slot i (phase slot, or 0 for the bottom-hole
// pressure) with V slots per well:
//   per well   s W V + k V + i   the well enters on its own: domain "*",
//                                 its group name, or a list that names it;
//   per step   s V + i           domain "FIELD" (field sums) or exactly the
//                                 well's name.

#include <cstdint>
#include <string>
#include <string_view>

enum class DomainMatch {
    kNone,       // the well does not take part
    kPerWell,    // the well enters with its own entries
    kPerStep,    // the well enters with the step's entries
};

inline bool domainHoldsWord(std::string_view domain, std::string_view word)
{
    if (word.empty()) return false;
    std::size_t at = 0;
    while (at < domain.size()) {
        while (at < domain.size() && domain[at] == ' ') ++at;
        std::size_t end = at;
        while (end < domain.size() && domain[end] != ' ') ++end;
        if (end > at && domain.substr(at, end - at) == word) return true;
        at = end;
    }
    return false;
}

inline DomainMatch wellDomainMatch(const std::string& domain, const std::string& wellName,
                                   const std::string& groupName)
{
    if (domain == "FIELD" || domain == wellName) return DomainMatch::kPerStep;
    if (domain == "*" || domain == groupName || domainHoldsWord(domain, wellName)) return DomainMatch::kPerWell;
    return DomainMatch::kNone;
}

inline std::uint64_t rateVariableIndex(DomainMatch match, int step, int well, int slot, int wellCount,
                                       int slotsPerWell)
{
    const auto s = static_cast<std::uint64_t>(step);
    const auto v = static_cast<std::uint64_t>(slotsPerWell);
    if (match == DomainMatch::kPerWell)
        return s * static_cast<std::uint64_t>(wellCount) * v + static_cast<std::uint64_t>(well) * v +
               static_cast<std::uint64_t>(slot);
    return s * v + static_cast<std::uint64_t>(slot);
}
