// Fuzz target: the keyword-file lexer and the record readers on one text.
// Keyword lines are read one after the other as the file readers do; the
// first letter of each keyword chooses the reader of its data (integers,
// reals, words, a table, a record or table with case kept, a single word),
// so that every reader meets every kind of text.  The words of kNames are
// the keyword names of the text: a record that holds one alone on a line
// before more of its data has run into it, and is refused as the file
// readers refuse it.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Input/KeywordStream.h"

namespace {

struct FuzzKeywordNames : KeywordNames {
    bool isKeywordName(std::string_view word) const override
    {
        for (std::string_view name : {"DIMENS", "DX", "PORO", "COMPDAT", "WELSPECS", "TSTEP", "END"})
            if (word == name) return true;
        return false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    trux_fuzz::runInput([&text] {
        std::istringstream in(text);
        KeywordStream stream(&in);
        static const FuzzKeywordNames names;
        stream.setKeywordNames(&names);
        stream.setFileName("fuzz.txt");
        std::string line;
        std::vector<int> ints;
        std::vector<double> reals;
        std::vector<std::string> words;
        std::vector<std::vector<std::string>> table;
        for (;;) {
            in.clear();
            skipCommentsAndSpaces(in);
            if (atEndOfInput(in)) break;
            stream.markKeywordStart();
            stream.readKeywordLine(line);
            std::string keyword;
            for (char c : line)
                if (c != ' ') keyword.push_back(c);
            KeywordStream::convertToUpperCase(keyword);
            stream.setKeyword(keyword);
            skipCommentsAndSpaces(in);
            if (keyword.empty()) continue;
            switch (static_cast<unsigned char>(keyword[0]) % 7) {
            case 0: stream >> ints; break;
            case 1: stream >> reals; break;
            case 2: stream >> words; break;
            case 3: stream >> table; break;
            case 4: readRecordKeepCase(stream, words); break;
            case 5: readTableKeepCase(stream, table); break;
            default: {
                std::string word;
                stream >> word;
                stream.readWord(word);
                std::vector<std::string> parts;
                KeywordStream::splitString(word, parts, "*");
            }
            }
        }
    });
    return 0;
}
