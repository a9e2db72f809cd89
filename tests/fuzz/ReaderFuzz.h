#pragma once
// Shared part of the deck and optimisation-file targets: a reader whose
// INCLUDE follows only names inside the scratch directory, and the limit on
// the grid size that the deck target sets up.

#include <string>

#include "FuzzSupport.h"
#include "Input/InputFileReader.h"

namespace trux_fuzz {

// Largest grid (cells) the deck target reads and sets up: a larger DIMENS
// asks for memory in proportion, which is what a large grid needs, not a
// fault.
inline constexpr long long kMaxFuzzCells = 10000;

// Reader that drops inputs whose INCLUDE names leave the scratch directory
// (absolute names or ".."): the fuzzer must not read the machine's files.
template <class Reader>
class ConfinedReader : public Reader {
public:
    using Reader::Reader;
    void readKeyword(const std::string& keyword) override
    {
        std::string upper = keyword;
        KeywordStream::convertToUpperCase(upper);
        if (upper == "INCLUDE") {
            std::istream& in = this->stream.input();
            const std::streampos at = in.tellg();
            std::string name;
            in >> name;
            if (!name.empty() && (name.front() == '/' || name.find("..") != std::string::npos)) throw SkipInput{};
            in.clear();
            in.seekg(at);
        }
        Reader::readKeyword(keyword);
    }
};

}  // namespace trux_fuzz
