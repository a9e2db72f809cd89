/*
 * Finds the directory holding the running executable by reading the link Linux keeps at
 * /proc/self/exe and cutting the path after its last slash.
 */
#include "Platform/ProgramDirectory.h"

#include <filesystem>
#include <system_error>

std::string directoryOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string programDirectory()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::string();
    return directoryOf(exe.string());
}
