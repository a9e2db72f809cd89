// The keyword documents stay in step with the readers: every keyword that
// the deck reader and the optimisation reader register has an entry in
// docs/deck-keywords.md or docs/optimisation-input.md (a heading
// "### `NAME`" with an example record that begins with the keyword), and
// every entry names a registered keyword.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Input/DeckKeywords.h"
#include "Input/OptimizationInputReader.h"
#include "Optimization/Keywords/OptimizationKeywords.h"
#include "tests/SourceCode/Common/CommonTestSupport.h"

namespace {

// The entries of a keyword document: keyword -> the text of its entry.
std::map<std::string, std::string> documentEntries(const std::string& file)
{
    std::map<std::string, std::string> entries;
    std::istringstream in(trux_test::readFile(std::string(TRUX_SOURCE_DIR) + "/docs/" + file));
    std::string line, current;
    const std::string open = "### `";
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) current.clear();
        if (line.rfind(open, 0) == 0 && line.size() > open.size() + 1 && line.back() == '`') {
            current = line.substr(open.size(), line.size() - open.size() - 1);
            entries[current];
            continue;
        }
        if (!current.empty()) entries[current] += line + "\n";
    }
    return entries;
}

// Checks that `registered` and the entries of `file` name the same
// keywords, each entry with an example record of its keyword.
void expectDocumented(const std::vector<std::string>& registered, const std::string& file)
{
    const std::map<std::string, std::string> entries = documentEntries(file);
    ASSERT_FALSE(entries.empty()) << file;
    for (const std::string& keyword : registered) {
        const auto entry = entries.find(keyword);
        if (entry == entries.end()) {
            ADD_FAILURE() << keyword << " has no entry in docs/" << file;
            continue;
        }
        EXPECT_NE(entry->second.find("\n    " + keyword + "\n"), std::string::npos)
            << keyword << ": its entry in docs/" << file << " has no example record";
    }
    const std::set<std::string> known(registered.begin(), registered.end());
    for (const auto& [keyword, text] : entries)
        EXPECT_TRUE(known.count(keyword)) << "docs/" << file << " describes " << keyword
                                          << ", which the reader does not register";
}

TEST(KeywordDocuments, EveryDeckKeywordHasAnEntryWithAnExample)
{
    const DeckKeywordLists lists = buildDeckKeywordLists();
    std::vector<std::string> keywords;
    for (const DeckKeywordList* list : {&lists.grid, &lists.rock, &lists.fluid, &lists.well, &lists.control,
                                        &lists.thermal})
        for (const std::string& keyword : list->keywords()) keywords.push_back(keyword);
    EXPECT_GT(keywords.size(), 90u);
    expectDocumented(keywords, "deck-keywords.md");
}

TEST(KeywordDocuments, EveryOptimisationKeywordHasAnEntryWithAnExample)
{
    OptimizationKeywordTable table;
    registerOptimizationKeywords(table);
    const std::vector<std::string> keywords = table.keywords();
    EXPECT_EQ(keywords.size(), 19u);
    expectDocumented(keywords, "optimisation-input.md");
}

}  // namespace
