// The program's own directory.

#include "Platform/ProgramDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>

// Pins down that directoryOf cuts a path just after its last slash, and that programDirectory
// gives the running executable's directory in that form.
TEST(ProgramDirectory, DirectoryPartWithTrailingSlash)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/trux/bin/trux", "/opt/trux/bin/"},
        {"bin/trux", "bin/"},
        {"trux", ""},
        {"/trux", "/"},
        {"", ""},
    };
    for (auto [path, directory] : cases) EXPECT_EQ(directoryOf(path), directory) << path;
}

TEST(ProgramDirectory, IsTheDirectoryOfThisTestProgram)
{
    const std::string dir = programDirectory();
    // Fatal, because back() on an empty string is undefined.
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    // Ties the test to an executable named platform_tests; renaming that target breaks it.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir) / "platform_tests"));
}
