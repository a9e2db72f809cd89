#pragma once
// A scratch directory of a test: a fresh directory under the system's
// temporary directory, removed with the object.  A death test's child ends
// inside the test without running destructors, so every scratch directory
// still alive is also removed when a process exits
// (removeScratchDirsAtExit, armed by the first ScratchDir).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <stdlib.h>

namespace trux_test {

// Scratch directories alive in this process.
inline std::set<std::string> liveScratchDirs;

inline void removeLiveScratchDirs()
{
    for (const std::string& dir : liveScratchDirs) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

class ScratchDir {
public:
    // A new directory named "<prefix>XXXXXX" (the X made unique).
    explicit ScratchDir(const std::string& prefix = "trux_test_")
    {
        static const bool armed = (std::atexit(removeLiveScratchDirs), true);
        (void)armed;
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
        liveScratchDirs.insert(path.string());
    }
    ~ScratchDir()
    {
        liveScratchDirs.erase(path.string());
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Writes `text` to the file `name` in the directory; returns its path.
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string file = (path / name).string();
        std::ofstream(file, std::ios_base::binary | std::ios_base::trunc) << text;
        return file;
    }
    // The path of `name` in the directory.
    std::string file(const std::string& name) const { return (path / name).string(); }

    std::filesystem::path path;
};

}  // namespace trux_test
