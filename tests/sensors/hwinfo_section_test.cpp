// The reader against a section published under HWiNFO's own names, with HWiNFO's mutex absent,
// held, abandoned. The names are shared by every process of the prefix: CTest serialises the tests
// that use them (resource lock "hwinfo_section").
#include "sensors/hwinfo.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/handles.h"

namespace {

constexpr wchar_t kSection[] = L"Global\\HWiNFO_SENS_SM2";
constexpr wchar_t kMutex[] = L"Global\\HWiNFO_SM2_MUTEX";

std::vector<uint8_t> fixture() {
    return sensors::makeHwinfoImage("SiWH",
                                    {"CPU [#0]: AMD Ryzen 5 5600", "ASUS ProArt B550-CREATOR (Nuvoton NCT6798D)",
                                     "GPU [#0]: AMD Radeon RX 7900 XTX"},
                                    {{1, 0, "CPU (Tctl/Tdie)", 63.5, "°C"}, {3, 1, "CPU Fan", 1420, ""}});
}

void put32(std::vector<uint8_t>& image, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A page-file section of `size` bytes under HWiNFO's name, holding `image` at its start.
Handle publish(const std::vector<uint8_t>& image, DWORD size) {
    Handle section(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, kSection));
    EXPECT_TRUE(section);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    if (!section) return section;
    MappedView view(MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, 0));
    EXPECT_TRUE(view);
    if (view) std::memcpy(const_cast<void*>(view.get()), image.data(), std::min<size_t>(image.size(), size));
    return section;
}

using Clock = std::chrono::steady_clock;

TEST(HwinfoSection, AbsentSectionReadsNothing) {
    sensors::HwinfoData data;
    data.sensors.push_back({"stale", "Cpu"});
    EXPECT_FALSE(sensors::readHwinfo(data));
}

TEST(HwinfoSection, ReadsWithoutAMutex) {
    Handle section = publish(fixture(), 10000);
    sensors::HwinfoData data;
    ASSERT_TRUE(sensors::readHwinfo(data));
    ASSERT_EQ(data.sensors.size(), 3u);
    ASSERT_EQ(data.readings.size(), 2u);
    EXPECT_EQ(data.readings[0].unit, "°C");
    EXPECT_EQ(data.readings[1].value, 1420);
}

TEST(HwinfoSection, NeededBeyondThePageRoundedRegionCopiesNothing) {
    // 10000 bytes are published as a 12288-byte region; readings of 461 bytes make `needed` land on it.
    std::vector<uint8_t> image = fixture();
    const uint32_t sensorOffsets[] = {48, 49};
    for (uint32_t offset : sensorOffsets) {
        SCOPED_TRACE(offset);
        std::vector<uint8_t> patched = image;
        put32(patched, 20, offset);
        put32(patched, 32, offset + 392 * 3);
        put32(patched, 36, 461);
        put32(patched, 40, 24);
        sensors::HwinfoLayout layout;
        ASSERT_TRUE(sensors::hwinfoHeader(patched.data(), patched.size(), layout));
        ASSERT_EQ(layout.needed(), 12288u + (offset - 48));
        Handle section = publish(patched, 10000);
        sensors::HwinfoData data;
        EXPECT_EQ(sensors::readHwinfo(data), offset == 48);
    }
}

// The holder keeps the mutex until the read has returned: the reader's 100 ms wait ends the delay.
TEST(HwinfoSection, MutexHeldElsewhereIsWaitedForBriefly) {
    Handle section = publish(fixture(), 10000);
    Handle taken(CreateEventW(nullptr, TRUE, FALSE, nullptr)), release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread holder([&] {
        Handle mutex(CreateMutexW(nullptr, TRUE, kMutex));
        SetEvent(taken.get());
        WaitForSingleObject(release.get(), INFINITE);
        if (mutex) ReleaseMutex(mutex.get());
    });
    ASSERT_EQ(WaitForSingleObject(taken.get(), 5000), WAIT_OBJECT_0);
    const auto start = Clock::now();
    sensors::HwinfoData data;
    bool read = sensors::readHwinfo(data);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    SetEvent(release.get());
    holder.join();
    EXPECT_TRUE(read);
    EXPECT_GE(ms, 100);
    EXPECT_LT(ms, 3000);  // the 100 ms with room for a loaded machine
}

TEST(HwinfoSection, AbandonedMutexIsTakenAndGivenBack) {
    Handle section = publish(fixture(), 10000);
    Handle mutex(CreateMutexW(nullptr, FALSE, kMutex));
    ASSERT_TRUE(mutex);
    std::thread([] {
        // Takes the mutex, closes its handle and ends without releasing it.
        Handle own(OpenMutexW(SYNCHRONIZE, FALSE, kMutex));
        WaitForSingleObject(own.get(), 5000);
    }).join();

    sensors::HwinfoData data;
    EXPECT_TRUE(sensors::readHwinfo(data));

    // Taken, not timed out: a reader that had waited its 100 ms in vain would leave the mutex abandoned.
    DWORD wait = WAIT_FAILED;
    std::thread([&] {
        wait = WaitForSingleObject(mutex.get(), 0);
        if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(mutex.get());
    }).join();
    EXPECT_EQ(wait, static_cast<DWORD>(WAIT_OBJECT_0));  // the reader released what it took
}

TEST(HwinfoSection, ReaderKeepsNoHandle) {
    {
        Handle section = publish(fixture(), 10000);
        Handle mutex(CreateMutexW(nullptr, FALSE, kMutex));
        sensors::HwinfoData data;
        ASSERT_TRUE(sensors::readHwinfo(data));
        ASSERT_TRUE(sensors::readHwinfo(data));
    }
    EXPECT_FALSE(Handle(OpenFileMappingW(FILE_MAP_READ, FALSE, kSection)));
    EXPECT_FALSE(Handle(OpenMutexW(SYNCHRONIZE, FALSE, kMutex)));
}

}  // namespace
