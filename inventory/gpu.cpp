#include "inventory/gpu.h"

#include <cfgmgr32.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "foundation/syslib.h"

namespace gpu {
namespace {

// The D3DKMT records this module uses, as the Windows driver kit declares them (MinGW has no
// d3dkmthk.h). Handles are 32-bit; the query types are KMTQUERYADAPTERINFOTYPE values.
using KmtHandle = UINT;

struct KmtAdapterInfo {
    KmtHandle hAdapter;
    LUID AdapterLuid;
    ULONG NumOfSources;
    BOOL bPrecisePresentRegionsPreferred;
};
static_assert(sizeof(KmtAdapterInfo) == 20);

struct KmtEnumAdapters2 {
    ULONG NumAdapters;
    KmtAdapterInfo* pAdapters;
};

struct KmtQueryAdapterInfo {
    KmtHandle hAdapter;
    UINT Type;
    void* pPrivateDriverData;
    UINT PrivateDriverDataSize;
};

struct KmtCloseAdapter {
    KmtHandle hAdapter;
};

constexpr UINT kQueryRegistryInfo = 8;  // KMTQAITYPE_ADAPTERREGISTRYINFO
constexpr UINT kQueryAdapterType = 15;  // KMTQAITYPE_ADAPTERTYPE
constexpr UINT kQueryPerfData = 62;     // KMTQAITYPE_ADAPTERPERFDATA
constexpr UINT kSoftwareDevice = 4;     // D3DKMT_ADAPTERTYPE.SoftwareDevice

// D3DKMT_ADAPTERREGISTRYINFO: four texts of MAX_PATH characters; the first is the adapter's name.
struct KmtRegistryInfo {
    WCHAR AdapterString[MAX_PATH];
    WCHAR BiosString[MAX_PATH];
    WCHAR DacType[MAX_PATH];
    WCHAR ChipType[MAX_PATH];
};
static_assert(sizeof(KmtRegistryInfo) == 2080);

// D3DKMT_ADAPTER_PERFDATA: the input is the physical adapter index; the temperature is in tenths of
// a degree Celsius.
struct KmtPerfData {
    UINT32 PhysicalAdapterIndex;
    ULONGLONG MemoryFrequency;
    ULONGLONG MaxMemoryFrequency;
    ULONGLONG MaxMemoryFrequencyOC;
    ULONGLONG MemoryBandwidth;
    ULONGLONG PCIEBandwidth;
    ULONG FanRPM;
    ULONG Power;
    ULONG Temperature;
    UCHAR PowerStateOverride;
};
static_assert(sizeof(KmtPerfData) == 64 && offsetof(KmtPerfData, Temperature) == 56);

constexpr GUID kDisplayClass = {0x4d36e968, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr size_t kPropertyBytes = 1024;

bool query(const Kmt& kmt, KmtHandle adapter, UINT type, void* data, UINT size) {
    KmtQueryAdapterInfo request{adapter, type, data, size};
    return kmt.queryAdapterInfo(&request) >= 0;
}

// The adapter handles an enumeration opened, closed through the call table on every way out.
class OpenAdapters {
public:
    explicit OpenAdapters(const Kmt& kmt) : kmt_(kmt) {}
    ~OpenAdapters() {
        for (size_t i = 0; i < filled; ++i) {
            KmtCloseAdapter close{entries[i].hAdapter};
            kmt_.closeAdapter(&close);
        }
    }
    OpenAdapters(const OpenAdapters&) = delete;
    OpenAdapters& operator=(const OpenAdapters&) = delete;

    std::vector<KmtAdapterInfo> entries;
    size_t filled = 0;  // the entries that hold an open handle

private:
    const Kmt& kmt_;
};

// Fills the adapters of `info`.
void enumD3dkmt(const Kmt& kmt, Info& info) {
    if (!kmt.enumAdapters2 || !kmt.queryAdapterInfo || !kmt.closeAdapter) return;
    KmtEnumAdapters2 count{0, nullptr};
    if (kmt.enumAdapters2(&count) < 0 || count.NumAdapters == 0) return;
    OpenAdapters open(kmt);
    open.entries.resize(count.NumAdapters);
    KmtEnumAdapters2 listed{count.NumAdapters, open.entries.data()};
    if (kmt.enumAdapters2(&listed) < 0) return;
    // The second answer says how many entries it filled: those, and only those, hold open handles.
    open.filled = std::min<size_t>(listed.NumAdapters, open.entries.size());
    for (size_t i = 0; i < open.filled; ++i) {
        KmtHandle handle = open.entries[i].hAdapter;
        UINT type = 0;
        if (!(query(kmt, handle, kQueryAdapterType, &type, sizeof type) && (type & kSoftwareDevice))) {
            Adapter adapter;
            auto registry = std::make_unique<KmtRegistryInfo>();
            std::memset(registry.get(), 0, sizeof *registry);
            if (query(kmt, handle, kQueryRegistryInfo, registry.get(), sizeof *registry)) {
                registry->AdapterString[MAX_PATH - 1] = 0;
                adapter.name = registry->AdapterString;
            }
            KmtPerfData perf{};
            perf.PhysicalAdapterIndex = 0;
            if (query(kmt, handle, kQueryPerfData, &perf, sizeof perf) && perf.Temperature >= 1 &&
                perf.Temperature <= 1499) {
                adapter.hasTemp = true;
                adapter.tempC = perf.Temperature / 10.0;
            }
            info.adapters.push_back(std::move(adapter));
        }
    }
}

// Fills `driverProblem` and `problemDevice`.
void displayDriverProblem(Info& info) { driverProblemOf(DisplayDevices(), info); }

template <class F>
std::function<LONG(void*)> kmtCall(const char* name) {
    auto call = systemFunction<F>(L"gdi32.dll", name);
    if (!call) return {};
    return [call](void* request) { return LONG(call(request)); };
}

}  // namespace

const Kmt& SystemKmt() {
    using Call = LONG(APIENTRY*)(void*);
    static const auto& kmt = *new Kmt{kmtCall<Call>("D3DKMTEnumAdapters2"), kmtCall<Call>("D3DKMTQueryAdapterInfo"),
                                      kmtCall<Call>("D3DKMTCloseAdapter")};
    return kmt;
}

std::vector<Adapter> Adapters(const Kmt& kmt) {
    Info info;
    enumD3dkmt(kmt, info);
    return info.adapters;
}

std::vector<Adapter> Adapters() { return Adapters(SystemKmt()); }

Info Collect() {
    Info info;
    enumD3dkmt(SystemKmt(), info);
    displayDriverProblem(info);
    return info;
}

std::vector<DisplayDevice> DisplayDevices() {
    std::vector<DisplayDevice> out;
    HDEVINFO devices = SetupDiGetClassDevsW(&kDisplayClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return out;
    std::unique_ptr<void, decltype(&SetupDiDestroyDeviceInfoList)> owner(devices, SetupDiDestroyDeviceInfoList);
    using StatusFn = CONFIGRET(WINAPI*)(PULONG, PULONG, DEVINST, ULONG);
    static const auto status = systemFunction<StatusFn>(L"cfgmgr32.dll", "CM_Get_DevNode_Status");
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
        DisplayDevice row;
        row.description = deviceProperty(devices, device, SPDRP_DEVICEDESC);
        row.service = deviceProperty(devices, device, SPDRP_SERVICE);
        ULONG flags = 0, problem = 0;
        if (status && status(&flags, &problem, device.DevInst, 0) == CR_SUCCESS) {
            row.statusRead = true;
            row.status = flags;
            row.problem = problem;
        }
        out.push_back(std::move(row));
    }
    return out;
}

void driverProblemOf(const std::vector<DisplayDevice>& devices, Info& info) {
    for (const DisplayDevice& device : devices) {
        // Disabled in Device Manager: the user's choice, and no driver runs to be wrong.
        if (device.statusRead && (device.status & DN_HAS_PROBLEM) && device.problem == CM_PROB_DISABLED) continue;
        bool counts = device.statusRead && (device.status & DN_HAS_PROBLEM)
                          ? true
                          : CompareStringOrdinal(device.service.c_str(), int(device.service.size()), L"BasicDisplay", -1,
                                                 TRUE) == CSTR_EQUAL;
        if (!counts) continue;
        info.driverProblem = true;
        info.problemDevice = device.description;
        return;
    }
}

std::wstring propertyText(const std::function<bool(BYTE* buffer, DWORD size)>& read) {
    alignas(wchar_t) BYTE buffer[kPropertyBytes] = {};
    // The last two bytes stay zero: a property that fills what the reader was offered still ends in a NUL.
    if (!read(buffer, kPropertyBytes - sizeof(wchar_t))) return {};
    return reinterpret_cast<const wchar_t*>(buffer);
}

std::wstring deviceProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
    return propertyText([&](BYTE* buffer, DWORD size) {
        return SetupDiGetDeviceRegistryPropertyW(devices, &device, property, nullptr, buffer, size, nullptr) != FALSE;
    });
}

}  // namespace gpu
