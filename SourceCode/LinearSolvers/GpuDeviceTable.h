#pragma once
// The CUDA devices of the run: one slab domain of the GPU nested
// factorisation per device, in the order of the device list (the third
// command-line argument, e.g. "0,1"; device 0 alone when it is absent).
//
// setupGpuDevices makes the virtual devices (numbers 0 to the largest
// listed), selects each listed device and creates its copy and compute
// streams.  A malformed list, a repeated device or more than eight devices
// ends the run with an "Error: " message naming the argument and its value
// (exit -1).  Until setupGpuDevices runs the table is empty (deviceCount 0)
// and the GPU stage calls it with no list.
//
// Process-wide, written once by program entry (or a test) before the
// simulation; read by the GPU stage from the main thread and from one
// thread per device.

#include <string>
#include <vector>

#include "Platform/VirtualDevices/VirtualDevices.h"

struct GpuDeviceTable {
    int deviceIds[vdev::kMaxDevices] = {};
    vdev::Stream copyStreams[vdev::kMaxDevices] = {};
    vdev::Stream computeStreams[vdev::kMaxDevices] = {};
    int deviceCount = 0;
};

GpuDeviceTable& gpuDeviceTable();

// The device numbers of a list "0,1,3" (digits and commas only, each
// number 0 to 7, at most eight, none twice); a bad list ends the run.
std::vector<int> parseDeviceList(const std::string& text);

// Fills the table from `list` (null: device 0 alone); `ordering` says how
// the virtual devices run queued work.
void setupGpuDevices(const char* list, vdev::Ordering ordering = vdev::Ordering::IssueOrder, unsigned seed = 1);
