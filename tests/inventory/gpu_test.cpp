// The graphics adapters: the D3DKMT enumeration through a fake call table that reads and writes the
// request records by the SDK's byte offsets, the driver problem rule, property texts, and the real sources.
#include "inventory/gpu.h"

#include <gtest/gtest.h>

#include <cfgmgr32.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>


namespace {

// D3DKMT record layouts on x64, from the SDK documentation (d3dkmthk.h).
constexpr size_t kAdapterInfoSize = 20;  // D3DKMT_ADAPTERINFO: hAdapter, LUID, NumOfSources, bPrecise...
// Query-type codes and the data sizes the fake demands for each; a query whose size differs is
// recorded as a problem, not refused.
constexpr UINT kRegistryInfo = 8, kAdapterType = 15, kPerfData = 62;
constexpr UINT kRegistryInfoSize = 2080, kAdapterTypeSize = 4, kPerfDataSize = 64;
// Byte offset of the temperature inside the 64-byte performance record; the fake writes the
// adapter's raw value there.
constexpr size_t kTemperatureAt = 56;
// A negative NTSTATUS; each status field below fails its call when negative and is ignored when
// zero or positive.
constexpr LONG kStatusUnsuccessful = LONG(0xC0000001);

// Reads through memcpy so an unaligned offset into a byte record is never dereferenced as a T
// pointer.
template <class T>
T field(const void* record, size_t at) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + at, sizeof value);
    return value;
}
template <class T>
void setField(void* record, size_t at, T value) {
    std::memcpy(static_cast<uint8_t*>(record) + at, &value, sizeof value);
}

// Adapters a fake kernel answers for; every call and handle is recorded.
struct FakeKernel {
    // One adapter the fake answers for; each status, when negative, makes that single query fail
    // while the others still succeed.
    struct Adapter {
        UINT handle = 0;
        LONG typeStatus = 0;
        // Type bits as the tests use them: 1 is kept, while 1 | 4 in the first test is expected to
        // be skipped as a software device.
        UINT type = 1;  // render supported
        LONG nameStatus = 0;
        std::wstring name;
        LONG perfStatus = 0;
        // Raw value in tenths of a degree: 455 is expected back as 45.5 °C.
        ULONG temperature = 0;
    };
    std::vector<Adapter> adapters;
    LONG countStatus = 0;
    LONG listStatus = 0;
    // Lets the list call report fewer adapters than the count call did, so the code must trust the
    // second number.
    long listedOnSecondCall = -1;  // how many the second enumeration says it filled; -1: all
    // Zero disables it, as long as no adapter has handle 0.
    UINT throwsFor = 0;            // a query of this handle throws
    int enumerations = 0;
    std::vector<UINT> closed;
    // Each entry names a request field that was wrong; every test that checks it expects the list
    // to stay empty.
    std::vector<std::string> problems;  // wrong request records seen

    const Adapter* find(UINT handle) const {
        for (const Adapter& a : adapters)
            if (a.handle == handle) return &a;
        return nullptr;
    }

    gpu::Kmt table() {
        gpu::Kmt kmt;
        // Handles both phases of the enumeration: with a null array pointer it reports the count,
        // otherwise it fills up to the capacity the caller gave.
        kmt.enumAdapters2 = [this](void* request) -> LONG {
            ++enumerations;
            // The request begins with the ULONG count, and the array pointer sits at offset 8
            // because x64 alignment pads it.
            ULONG capacity = field<ULONG>(request, 0);
            void* entries = field<void*>(request, 8);
            if (!entries) {
                if (countStatus < 0) return countStatus;
                setField<ULONG>(request, 0, ULONG(adapters.size()));
                return 0;
            }
            if (listStatus < 0) return listStatus;
            // With three adapters and listedOnSecondCall = 2 it fills two entries and reports 2,
            // even though the capacity is 3.
            size_t filled = listedOnSecondCall >= 0 ? size_t(listedOnSecondCall) : adapters.size();
            if (filled > capacity) problems.push_back("array too small");
            for (size_t i = 0; i < filled && i < capacity; ++i) {
                uint8_t* entry = static_cast<uint8_t*>(entries) + i * kAdapterInfoSize;
                // Filler after the handle, so the code must read only the handle at offset 0 and
                // ignore the LUID and other fields.
                std::memset(entry, 0xEE, kAdapterInfoSize);
                setField<UINT>(entry, 0, adapters[i].handle);
            }
            setField<ULONG>(request, 0, ULONG(filled));
            return 0;
        };
        kmt.queryAdapterInfo = [this](void* request) -> LONG {
            // Query request layout: handle at 0, type at 4, data pointer at 8, data size at 16.
            UINT handle = field<UINT>(request, 0);
            UINT type = field<UINT>(request, 4);
            void* data = field<void*>(request, 8);
            UINT size = field<UINT>(request, 16);
            const Adapter* a = find(handle);
            if (!a) {
                problems.push_back("unknown handle");
                return kStatusUnsuccessful;
            }
            // The throw comes after the lookup, so a thrown query still belongs to a known, open
            // handle whose closing can be checked.
            if (handle == throwsFor) throw std::runtime_error("query failed");
            if (type == kAdapterType) {
                if (size != kAdapterTypeSize) problems.push_back("type size");
                if (a->typeStatus < 0) return a->typeStatus;
                setField<UINT>(data, 0, a->type);
            } else if (type == kRegistryInfo) {
                if (size != kRegistryInfoSize) problems.push_back("registry size");
                if (a->nameStatus < 0) return a->nameStatus;
                // The name is copied with its NUL over filler, so a reader that ignores the NUL
                // would return a longer string.
                std::memset(data, 0x41, size);  // garbage after the name's NUL
                std::memcpy(data, a->name.c_str(), (a->name.size() + 1) * sizeof(wchar_t));
            } else if (type == kPerfData) {
                if (size != kPerfDataSize) problems.push_back("perf size");
                // The caller must zero the record so the physical adapter index at offset 0
                // selects the first adapter.
                if (field<UINT32>(data, 0) != 0) problems.push_back("physical adapter index");
                if (a->perfStatus < 0) return a->perfStatus;
                setField<ULONG>(data, kTemperatureAt, a->temperature);
            } else {
                problems.push_back("query type " + std::to_string(type));
                return kStatusUnsuccessful;
            }
            return 0;
        };
        // Records each close in order; tests compare this list with the handles the enumeration
        // gave out.
        kmt.closeAdapter = [this](void* request) -> LONG {
            closed.push_back(field<UINT>(request, 0));
            return 0;
        };
        return kmt;
    }
};

TEST(Kmt, SkipsSoftwareAdaptersReadsNamesAndPlausibleTemperatures) {
    FakeKernel kernel;
    kernel.adapters = {
        {0x40000000, 0, 1, 0, L"NVIDIA GeForce RTX 3060", 0, 455},
        {0x40000040, 0, 1 | 4, 0, L"Microsoft Basic Render Driver", 0, 300},  // software device
        {0x40000080, 0, 3, 0, L"AMD Radeon RX 6600", 0, 0},
        {0x400000C0, 0, 1, 0, L"Hot", 0, 1500},
        {0x40000100, 0, 1, 0, L"Edge", 0, 1499},
        {0x40000140, 0, 1, 0, L"Cool", 0, 1},
        {0x40000180, kStatusUnsuccessful, 0, kStatusUnsuccessful, L"", kStatusUnsuccessful, 500},
    };
    // Expected outcome: the software adapter is dropped, and a temperature counts only when it is
    // above 0 and below 1500 tenths (1499 gives 149.9, 1500 and 0 give none).
    std::vector<gpu::Adapter> adapters = gpu::Adapters(kernel.table());
    struct Expected {
        const wchar_t* name;
        bool hasTemp;
        double tempC;
    };
    // The last adapter failed every query, yet the test expects it kept with an empty name, so a
    // failed type query does not count as software.
    const Expected expected[] = {
        {L"NVIDIA GeForce RTX 3060", true, 45.5}, {L"AMD Radeon RX 6600", false, 0}, {L"Hot", false, 0},
        {L"Edge", true, 149.9}, {L"Cool", true, 0.1},
        {L"", false, 0},  // every query failed: a hardware adapter without a name
    };
    ASSERT_EQ(adapters.size(), std::size(expected));
    for (size_t i = 0; i < adapters.size(); ++i) {
        EXPECT_EQ(adapters[i].name, expected[i].name) << i;
        EXPECT_EQ(adapters[i].hasTemp, expected[i].hasTemp) << i;
        EXPECT_DOUBLE_EQ(adapters[i].tempC, expected[i].tempC) << i;
    }
    // One count call and one list call; no enumeration is repeated.
    EXPECT_EQ(kernel.enumerations, 2);
    std::vector<UINT> all;
    for (const auto& a : kernel.adapters) all.push_back(a.handle);
    // Closing happens in enumeration order and includes the skipped software adapter.
    EXPECT_EQ(kernel.closed, all);  // the skipped one too, each once
    // gtest streams the message only on failure, so front() is evaluated only when the list is
    // non-empty.
    EXPECT_TRUE(kernel.problems.empty()) << kernel.problems.front();
}

TEST(Kmt, UsesTheCountOfTheSecondEnumeration) {
    FakeKernel kernel;
    kernel.adapters = {{11, 0, 1, 0, L"A", 0, 400}, {12, 0, 1, 0, L"B", 0, 400}, {13, 0, 1, 0, L"C", 0, 400}};
    kernel.listedOnSecondCall = 2;  // one adapter went away between the two calls
    std::vector<gpu::Adapter> adapters = gpu::Adapters(kernel.table());
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(adapters[1].name, L"B");
    // Only the two listed handles are closed; handle 13 was never given out.
    EXPECT_EQ(kernel.closed, (std::vector<UINT>{11, 12}));
    EXPECT_TRUE(kernel.problems.empty());
}

TEST(Kmt, HandlesAreClosedWhenAQueryThrows) {
    FakeKernel kernel;
    kernel.adapters = {{21, 0, 1, 0, L"A", 0, 400}, {22, 0, 1, 0, L"B", 0, 400}, {23, 0, 1, 0, L"C", 0, 400}};
    kernel.throwsFor = 22;
    EXPECT_THROW(gpu::Adapters(kernel.table()), std::runtime_error);
    // Handle 23 is closed too, so an exception on 22 still releases every enumerated handle, not
    // only those already queried.
    EXPECT_EQ(kernel.closed, (std::vector<UINT>{21, 22, 23}));
}

TEST(Kmt, FailuresAndMissingCallsGiveNoAdapters) {
    {
        FakeKernel kernel;
        kernel.adapters = {{1, 0, 1, 0, L"A", 0, 400}};
        kernel.countStatus = kStatusUnsuccessful;
        EXPECT_TRUE(gpu::Adapters(kernel.table()).empty());
        // A failed count stops at once, without a second call.
        EXPECT_EQ(kernel.enumerations, 1);
    }
    {
        FakeKernel kernel;  // no adapters at all: the count is 0
        EXPECT_TRUE(gpu::Adapters(kernel.table()).empty());
        // A count of zero also skips the list call.
        EXPECT_EQ(kernel.enumerations, 1);
    }
    {
        FakeKernel kernel;
        kernel.adapters = {{1, 0, 1, 0, L"A", 0, 400}};
        kernel.listStatus = kStatusUnsuccessful;
        EXPECT_TRUE(gpu::Adapters(kernel.table()).empty());
        // Nothing was listed, so there is no handle to close.
        EXPECT_TRUE(kernel.closed.empty());
    }
    // Removing any one of the three calls makes Adapters return nothing before it calls anything.
    for (int missing = 0; missing < 3; ++missing) {
        FakeKernel kernel;
        kernel.adapters = {{1, 0, 1, 0, L"A", 0, 400}};
        gpu::Kmt kmt = kernel.table();
        (missing == 0 ? kmt.enumAdapters2 : missing == 1 ? kmt.queryAdapterInfo : kmt.closeAdapter) = nullptr;
        EXPECT_TRUE(gpu::Adapters(kmt).empty()) << missing;
        EXPECT_EQ(kernel.enumerations, 0) << missing;
    }
}

// --- Driver problem -----------------------------------------------------------------------------------------

TEST(DriverProblem, BasicDisplayOrAReportedProblemFirstInOrder) {
    // Fields: description, service, whether the status was read, status flags, and an optional
    // problem number.
    const gpu::DisplayDevice basic{L"Microsoft Basic Display Adapter", L"BasicDisplay", true, DN_STARTED};
    const gpu::DisplayDevice problem{L"NVIDIA GeForce RTX 3060", L"nvlddmkm", true, DN_HAS_PROBLEM};
    const gpu::DisplayDevice fine{L"AMD Radeon RX 6600", L"amdkmdag", true, DN_STARTED | DN_DRIVER_LOADED};
    const gpu::DisplayDevice unread{L"Unread Basic", L"basicdisplay", false, DN_HAS_PROBLEM};
    const gpu::DisplayDevice unreadFine{L"Unread Fine", L"amdkmdag", false, DN_HAS_PROBLEM};
    const gpu::DisplayDevice nameless{L"", L"nvlddmkm", true, DN_HAS_PROBLEM};
    const gpu::DisplayDevice disabled{L"Disabled GPU", L"nvlddmkm", true, DN_HAS_PROBLEM, CM_PROB_DISABLED};
    const gpu::DisplayDevice disabledBasic{L"Disabled Basic", L"BasicDisplay", true, DN_HAS_PROBLEM, CM_PROB_DISABLED};
    const gpu::DisplayDevice failed{L"Code 43", L"nvlddmkm", true, DN_HAS_PROBLEM, CM_PROB_FAILED_POST_START};
    // Problem 22 without DN_HAS_PROBLEM is not treated as disabled; the device is simply fine, so
    // the later basic display device decides.
    const gpu::DisplayDevice stale22{L"Stale number", L"amdkmdag", true, DN_STARTED, CM_PROB_DISABLED};
    const struct {
        std::vector<gpu::DisplayDevice> devices;
        bool problem;
        const wchar_t* device;
    } cases[] = {
        {{basic}, true, L"Microsoft Basic Display Adapter"},
        {{problem, basic}, true, L"NVIDIA GeForce RTX 3060"},
        {{basic, problem}, true, L"Microsoft Basic Display Adapter"},
        {{fine}, false, L""},
        {{fine, problem}, true, L"NVIDIA GeForce RTX 3060"},
        {{unread}, true, L"Unread Basic"},  // unread status: the service decides, ignoring case
        {{unreadFine}, false, L""},         // flags that were not read count for nothing
        {{nameless, basic}, true, L""},     // the first device that counts, even without a description
        {{disabled}, false, L""},           // disabled by the user (problem 22): not a driver fault
        {{disabledBasic}, false, L""},      // disabled, whichever driver it would run
        {{disabled, failed}, true, L"Code 43"},
        {{stale22, basic}, true, L"Microsoft Basic Display Adapter"},  // a number without the flag means nothing
        {{}, false, L""},
    };
    // The first device that counts wins: a basic display service (compared without case) or a
    // reported problem, unless the problem number is CM_PROB_DISABLED.
    for (size_t i = 0; i < std::size(cases); ++i) {
        gpu::Info info;
        gpu::driverProblemOf(cases[i].devices, info);
        EXPECT_EQ(info.driverProblem, cases[i].problem) << i;
        EXPECT_EQ(info.problemDevice, cases[i].device) << i;
    }
}

// --- Property texts -----------------------------------------------------------------------------------------

TEST(Property, TextEndsInsideTheBufferEvenWhenThePropertyFillsIt) {
    // The reader gets a byte buffer and its size and returns whether the property was read; false
    // yields an empty text whatever the buffer holds.
    DWORD offered = 0;
    std::wstring full = gpu::propertyText([&](BYTE* buffer, DWORD size) {
        offered = size;
        std::memset(buffer, 'A', size);  // no NUL anywhere in what the reader was given
        return true;
    });
    // 1022 bytes are offered, and 511 wide characters come back, which is 1022 / 2, so the text
    // ends within what was offered even with no NUL.
    EXPECT_EQ(offered, 1022u);
    EXPECT_EQ(full, std::wstring(511, wchar_t(0x4141)));

    // A multi-string holds NUL-separated entries, and only the text up to the first NUL is
    // returned.
    std::wstring multi = gpu::propertyText([](BYTE* buffer, DWORD) {
        const wchar_t ids[] = L"PCI\\VEN_10DE&DEV_2484\0PCI\\VEN_10DE\0";
        std::memcpy(buffer, ids, sizeof ids);
        return true;
    });
    EXPECT_EQ(multi, L"PCI\\VEN_10DE&DEV_2484");  // the first of a list
    EXPECT_EQ(gpu::propertyText([](BYTE* buffer, DWORD) {
                  buffer[0] = 'x';
                  return false;
              }),
              L"");
}

// --- The real sources -----------------------------------------------------------------------------------------

// The display class as this machine lists it (the test prefix has Wine's one adapter), and Collect as the
// adapters of the system's call table plus the driver check of those devices.
TEST(System, CollectJoinsTheSystemAdaptersAndTheDriverCheck) {
    // The test prefix is expected to list exactly one display device.
    std::vector<gpu::DisplayDevice> devices = gpu::DisplayDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].description, L"Wine Adapter");

    gpu::Info expected;
    // Collect is expected to equal this composition: the adapters from the system call table, then
    // the driver check over DisplayDevices.
    expected.adapters = gpu::Adapters(gpu::SystemKmt());
    gpu::driverProblemOf(devices, expected);
    gpu::Info info = gpu::Collect();
    ASSERT_EQ(info.adapters.size(), expected.adapters.size());
    for (size_t i = 0; i < info.adapters.size(); ++i) {
        EXPECT_EQ(info.adapters[i].name, expected.adapters[i].name) << i;
        EXPECT_EQ(info.adapters[i].hasTemp, expected.adapters[i].hasTemp) << i;
    }
    // The overload without arguments is expected to give as many adapters as the system call table
    // does.
    EXPECT_EQ(gpu::Adapters().size(), expected.adapters.size());
    EXPECT_EQ(info.driverProblem, expected.driverProblem);
    EXPECT_EQ(info.problemDevice, expected.problemDevice);
}

}  // namespace
