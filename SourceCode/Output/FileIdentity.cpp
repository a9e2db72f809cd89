/*
 * Takes device and inode from one stat call; any failure leaves exists false, so sameFileAs never
 * matches it.
 */
#include "Output/FileIdentity.h"

#include <sys/stat.h>

FileIdentity FileIdentity::of(const std::string& fileName)
{
    FileIdentity identity;
    struct stat status {};
    if (fileName.empty() || ::stat(fileName.c_str(), &status) != 0) return identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.exists = true;
    return identity;
}
