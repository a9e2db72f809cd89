/*
 * Checks that sameFile goes by the file a path leads to and not by its spelling, using a table of
 * path pairs over regular files, a symbolic link and a hard link.
 */
#include "Output/FileIdentity.h"

#include <filesystem>
#include <unistd.h>

#include "OutputTestSupport.h"

using namespace output_test;

using FileIdentityTest = OutputTest;

TEST_F(FileIdentityTest, SameFileUnderEverySpelling)
{
    trux_test::writeFile("r.SIM.H5", "x");
    trux_test::writeFile("other.H5", "x");
    std::filesystem::create_directory("sub");
    std::filesystem::create_symlink("r.SIM.H5", "link.H5");
    std::filesystem::create_hard_link("r.SIM.H5", "hard.H5");
    const std::string absolute = std::filesystem::absolute("r.SIM.H5").string();
    struct Case {
        std::string a;
        std::string b;
        bool same;
    };
    // Paths that lead to no file, missing or empty, match nothing, not even themselves; other.H5
    // has the same content and still differs.
    const std::vector<Case> cases{
        {"r.SIM.H5", "r.SIM.H5", true},   {"./r.SIM.H5", "r.SIM.H5", true}, {"sub/../r.SIM.H5", "r.SIM.H5", true},
        {absolute, "r.SIM.H5", true},      {"link.H5", "r.SIM.H5", true},   {"hard.H5", "r.SIM.H5", true},
        {"other.H5", "r.SIM.H5", false},   {"missing.H5", "missing.H5", false}, {"", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(sameFile(c.a, c.b), c.same) << c.a << " vs " << c.b;
}
