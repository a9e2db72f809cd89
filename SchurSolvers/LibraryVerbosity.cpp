/*
 * Defines the library's shared message level, silent at its starting value.
 */
#include "SchurSolvers/LibraryVerbosity.h"

namespace schur {

int libraryVerboseLevel = 0;

}  // namespace schur
