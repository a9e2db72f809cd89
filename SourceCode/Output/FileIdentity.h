#pragma once
// The identity of a file on disk: its device and inode.  Two names refer to
// the same file exactly when both exist and their identities are equal,
// whatever their spelling ("x" and "./x", a symbolic or a hard link).
// Symbolic links are followed.

#include <string>
#include <sys/types.h>

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    // False when the file does not exist (or cannot be examined).
    bool exists = false;

    static FileIdentity of(const std::string& fileName);

    // Both exist and are the same file.
    bool sameFileAs(const FileIdentity& other) const
    {
        return exists && other.exists && device == other.device && inode == other.inode;
    }
};

// True when both names exist and name the same file.
inline bool sameFile(const std::string& a, const std::string& b)
{
    return FileIdentity::of(a).sameFileAs(FileIdentity::of(b));
}
