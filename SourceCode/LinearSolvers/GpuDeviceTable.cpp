/*
 * Turns a device list into a process-wide table that gives each listed device a slot with its
 * number and two streams. The text is parsed completely before the table or the devices are
 * touched, so a bad list ends the run with neither changed. Slots follow list order, so a slot
 * index and a device number can differ.
 */
#include "LinearSolvers/GpuDeviceTable.h"

#include <algorithm>
#include <cctype>

#include "Common/FatalError.h"

GpuDeviceTable& gpuDeviceTable()
{
    static GpuDeviceTable table;
    return table;
}

namespace {
[[noreturn]] void badList(const std::string& text, const std::string& problem)
{
    fatalError(kExitInternalError, "Error: cuda_devices (third argument) \"", text, "\": ", problem, "\n");
}
}  // namespace

std::vector<int> parseDeviceList(const std::string& text)
{
    std::vector<int> ids;
    std::size_t i = 0;
    while (true) {
        std::size_t start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        // An empty field or a second digit is refused here, so "", "0," and "01" all fail.
        if (i == start || i - start > 1)
            badList(text, "not a comma-separated list of device numbers 0 to 7");
        const int id = text[start] - '0';
        if (id >= vdev::kMaxDevices) badList(text, "not a comma-separated list of device numbers 0 to 7");
        // Distinct numbers below kMaxDevices also keep the list within the table's fixed arrays.
        if (std::find(ids.begin(), ids.end(), id) != ids.end())
            badList(text, "names device " + std::to_string(id) + " twice");
        ids.push_back(id);
        if (i == text.size()) break;
        if (text[i] != ',') badList(text, "not a comma-separated list of device numbers 0 to 7");
        ++i;
    }
    return ids;
}

void setupGpuDevices(const char* list, vdev::Ordering ordering, unsigned seed)
{
    const std::vector<int> ids = list == nullptr ? std::vector<int>{0} : parseDeviceList(list);
    GpuDeviceTable& table = gpuDeviceTable();
    table = GpuDeviceTable{};
    // The largest number sets how many devices exist: "2,5" creates six, while the table holds 2
    // and 5 in slots 0 and 1.
    vdev::reset(*std::max_element(ids.begin(), ids.end()) + 1, ordering, seed);
    table.deviceCount = static_cast<int>(ids.size());
    for (int d = 0; d < table.deviceCount; ++d) {
        table.deviceIds[d] = ids[static_cast<std::size_t>(d)];
        // createStream takes no device argument, so the owning device is selected first.
        vdev::setDevice(table.deviceIds[d]);
        table.copyStreams[d] = vdev::createStream();
        table.computeStreams[d] = vdev::createStream();
    }
    vdev::setDevice(table.deviceIds[0]);
}
