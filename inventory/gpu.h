// The hardware graphics adapters with their temperatures (D3DKMT), and whether a display device runs
// without its proper driver (SetupAPI and the configuration manager).
#pragma once
#include <windows.h>
#include <setupapi.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gpu {

struct Adapter {
    std::wstring name;
    bool hasTemp = false;
    double tempC = 0;
};

struct Info {
    std::vector<Adapter> adapters;
    bool driverProblem = false;  // a display device on the basic display driver, or with a device problem
    std::wstring problemDevice;  // the description of the first such device
};

// The adapter list, then the driver problem check.
Info Collect();
// The adapter list alone: D3DKMT queries only, no SetupAPI or registry.
std::vector<Adapter> Adapters();

// --- The pieces, callable on their own -----------------------------------------------------------------

// The three D3DKMT calls, each taking the address of its request record (enumerate-adapters-2, query
// adapter info, close adapter) and returning an NTSTATUS. An empty member means the call is missing.
struct Kmt {
    std::function<LONG(void* request)> enumAdapters2;
    std::function<LONG(void* request)> queryAdapterInfo;
    std::function<LONG(void* request)> closeAdapter;
};
// The system's calls from gdi32, each empty where this Windows (or Wine) lacks it.
const Kmt& SystemKmt();
// The hardware adapters through the given calls, software adapters skipped; every handle the
// enumeration returned is closed.
std::vector<Adapter> Adapters(const Kmt& kmt);

// One device of the Display class as the driver check sees it.
struct DisplayDevice {
    std::wstring description;
    std::wstring service;
    bool statusRead = false;  // the device node status could be read
    ULONG status = 0;         // DN_* flags
    ULONG problem = 0;        // CM_PROB_* number, meaningful with DN_HAS_PROBLEM
};
// The present display devices in enumeration order; empty when they cannot be listed.
std::vector<DisplayDevice> DisplayDevices();
// The first device on "BasicDisplay" (status unread or without a problem) or with a reported problem
// sets `driverProblem` and `problemDevice`. A device the user disabled (problem 22) is no fault.
void driverProblemOf(const std::vector<DisplayDevice>& devices, Info& info);

// A wide text read by `read` into a zeroed 1024-byte buffer, up to its first NUL. The reader is told
// the buffer is 1022 bytes, so the text ends inside the buffer even when the property fills it.
// Empty when the read fails.
std::wstring propertyText(const std::function<bool(BYTE* buffer, DWORD size)>& read);
// A device's registry property (SPDRP_*) as such a text.
std::wstring deviceProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property);

}  // namespace gpu
