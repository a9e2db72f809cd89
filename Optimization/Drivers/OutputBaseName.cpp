/*
 * Cuts a path down to the base name used for output files, by plain string search.
 */
#include "Optimization/Drivers/OutputBaseName.h"

std::string outputBaseName(const std::string& inputName)
{
    const std::size_t slash = inputName.rfind('/');
    const std::size_t fileStart = slash == std::string::npos ? 0 : slash + 1;
    // Searching from the second character keeps a leading dot: ".opt.txt" gives ".opt".
    const std::size_t dot = inputName.find('.', fileStart + 1);
    if (fileStart >= inputName.size() || dot == std::string::npos) return inputName;
    return inputName.substr(0, dot);
}

std::string deckOutputPrefix(const std::string& deckPath)
{
    const std::size_t slash = deckPath.rfind('/');
    return outputBaseName(slash == std::string::npos ? deckPath : deckPath.substr(slash + 1));
}
