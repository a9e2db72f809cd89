/*
 * Asks stat, which follows symbolic links, so a dangling link counts as absent.
 */
#include "Optimization/Settings/FileExists.h"

#include <sys/stat.h>

bool fileExists(std::string path)
{
    struct stat attributes {};
    if (stat(path.c_str(), &attributes) != 0) return false;
    return !S_ISDIR(attributes.st_mode);
}
