#pragma once
// The directory of the running program, the base of the solver parameter
// files ("../input/..." relative to it).
//
// programDirectory() resolves the path of the program's own executable
// (/proc/self/exe) and returns its directory with a trailing '/', for
// instance "/opt/trux/bin/".  When the path cannot be resolved it returns the
// empty string, so that names relative to it are relative to the working
// directory.  Reads no environment variable; safe from any thread.

#include <string>

std::string programDirectory();

// The directory part of `path` with its trailing '/' ("bin/trux" gives
// "bin/", "trux" gives ""): what programDirectory() returns for the path of
// the executable.
std::string directoryOf(const std::string& path);
