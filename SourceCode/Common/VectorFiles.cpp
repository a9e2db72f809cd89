/*
 * Prints vectors of doubles to the log, saves them as text or raw binary, and reads the text form
 * back. The overloads taking a std::vector pass its data and size to the pointer versions. Both
 * save paths end in closeWrittenFile(), so a lost write ends the run. Sixteen digits after the
 * point make 17 significant ones, enough for a finite double to read back unchanged.
 */
#include "Common/VectorFiles.h"

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/WrittenFile.h"

#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <ios>


void printVector(char fill, const std::string& title, int n, const double* values)
{
    Logger& logger = Logger::instance();
    LogChannel& ch = logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel());
    // Saves formatting n values when the message would reach neither destination.
    if (!ch.toFile() && !ch.toScreen()) return;

    ch.setFloatFormat(std::ios_base::scientific, 16);
    ch << "\n";
    // Each side gets 36 less half the title: 10 characters give 31 + 10 + 31 = 72. An odd length
    // makes the banner one longer, and a title of 72 or more characters gets no fill because the
    // loops do not run.
    const int reps = 36 - static_cast<int>(title.size() / 2);
    for (int i = 0; i < reps; ++i) ch << fill;
    ch << title;
    for (int i = 0; i < reps; ++i) ch << fill;
    ch << "\n";
    for (int i = 0; i < n; ++i) ch << values[i] << "\n";
    for (int i = 0; i < 72; ++i) ch << fill;
    ch << "\n\n";
}

void printVector(char fill, const std::string& title, const std::vector<double>& values)
{
    printVector(fill, title, static_cast<int>(values.size()), values.data());
}

void saveVectorToFile(const std::string& fileName, int n, const double* values)
{
    std::ofstream out(fileName, std::ios_base::out | std::ios_base::trunc);
    if (!out.is_open()) fatalError("could not open file " + fileName + " for saving\n", kExitInputError);
    out << std::scientific << std::setprecision(16);
    // The widest finite value takes 24 characters, so the 30 columns keep blanks between index and
    // value, which the reader needs to split them.
    for (int i = 0; i < n; ++i) out << std::setw(8) << i << std::setw(30) << values[i] << '\n';
    closeWrittenFile(out, fileName);
}

void saveVectorToFile(const std::string& fileName, const std::vector<double>& values)
{
    saveVectorToFile(fileName, static_cast<int>(values.size()), values.data());
}

void saveVectorToBinaryFile(const std::string& fileName, const std::vector<double>& values)
{
    std::ofstream out(fileName, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
    if (!out.is_open()) fatalError("could not open file " + fileName + " for saving\n", kExitInputError);
    // No element count is stored, so a reader has to get it from the file size: 800 bytes are 100
    // values.
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(double)));
    closeWrittenFile(out, fileName);
}

// Values are taken in file order; the index column is read as a word and dropped without being
// compared with i.
void loadVectorFromFile(const std::string& fileName, int n, double* values)
{
    std::ifstream in(fileName);
    if (!in.is_open()) fatalError("could not open file " + fileName + " for loading\n", kExitInputError);
    std::string index;
    std::string number;
    for (int i = 0; i < n; ++i) {
        // The value is converted with strtod so that inf and nan, which the
        // writer may produce, read back as well.
        bool ok = static_cast<bool>(in >> index >> number);
        if (ok) {
            char* end = nullptr;
            values[i] = std::strtod(number.c_str(), &end);
            // The whole word must be a number: "1.5x" stops at the x and is refused, as is a word
            // where strtod converts nothing.
            ok = end != number.c_str() && *end == '\0';
        }
        if (!ok) {
            fatalError("could not read value " + std::to_string(i) + " of " + std::to_string(n) + " from file " +
                           fileName + "\n",
                       kExitInputError);
        }
    }
}
