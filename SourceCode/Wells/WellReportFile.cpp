/*
 * Builds a report file name from a cleaned copy of the well name.
 */
#include "Wells/WellReportFile.h"

std::string wellReportFileName(const std::string& baseName, const char* kind, const std::string& wellName,
                               bool* renamed)
{
    std::string safe = wellName;
    bool changed = false;
    for (char& c : safe) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass for a control
        // character.
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) {
            c = '_';
            changed = true;
        }
    }
    if (renamed != nullptr) *renamed = changed;
    return baseName + ".sim." + kind + "_" + safe + ".txt";
}
