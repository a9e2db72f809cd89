// Output base names of the optimisation input file.

#include "Optimization/Drivers/OutputBaseName.h"

#include <gtest/gtest.h>

namespace {

TEST(OutputBaseName, CutAtTheFirstDotOfTheFileName)
{
    const struct {
        const char* input;
        const char* base;
    } cases[] = {
        {"OPT.txt", "OPT"},
        {"./OPT.txt", "./OPT"},
        {"../case.2/OPT.txt", "../case.2/OPT"},
        {"OPT", "OPT"},
        {"runs/case.1/opt.v2.txt", "runs/case.1/opt"},
        {"/abs/dir.d/OPT.TXT", "/abs/dir.d/OPT"},
        {"dir.d/OPT", "dir.d/OPT"},
        {"./.hidden", "./.hidden"},
        {".opt.txt", ".opt"},
        {"dir/", "dir/"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(outputBaseName(c.input), c.base) << c.input;
}

// A deck without an OUTPUT prefix names the files after itself, in the
// folder of the run.
TEST(OutputBaseName, DeckPrefixIsTheDeckFileNameCutAtItsFirstDot)
{
    const struct {
        const char* deck;
        const char* prefix;
    } cases[] = {
        {"TRUX.txt", "TRUX"},        {"./TRUX.txt", "TRUX"},         {"../decks/case.v2.txt", "case"},
        {"/abs/dir.d/DECK", "DECK"}, {"./.hidden.txt", ".hidden"},
    };
    for (const auto& c : cases) EXPECT_EQ(deckOutputPrefix(c.deck), c.prefix) << c.deck;
}

} // namespace
