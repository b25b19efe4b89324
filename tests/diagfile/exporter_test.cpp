// The diagnostic file written in-process (so the Windows folder and the logs folder can be fixtures),
// the room left for Windows crash dumps, the default file name and saving a finished file; the ZIP
// forms themselves are checked by independent readers through the command line.
#include "diagfile/exporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "diagfile/qnpack.h"
#include "diagfile/rules.h"
#include "foundation/json.h"
#include "foundation/lang.h"
#include "foundation/ps.h"
#include "foundation/text.h"
#include "inventory/dumps.h"
#include "support/allocations.h"
#include "support/paths.h"
#include "support/sinks.h"
#include "support/standin.h"

namespace {

// The names in a folder, sorted.
std::vector<std::wstring> namesIn(const std::wstring& dir) {
    // Builds the pattern dir\* and keeps every entry except "." and "..". A missing or unreadable
    // folder gives an empty list, which the tests use to show that nothing was left behind.
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // Sorted because FindFirstFileW and FindNextFileW promise no order, and the expected vectors
    // below are written in ascending order.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DefaultFileName, HostNameCleanedForAFileName) {
    const struct {
        const wchar_t* host;
        const wchar_t* name;
    } cases[] = {
        {L"DESKTOP-7Q2", L"夸諾診斷-DESKTOP-7Q2-20240307-0905.zip"},
        {L"my pc: lab", L"夸諾診斷-mypc-lab-20240307-0905.zip"},
        {L"a\\b/c:d*e?f\"g<h>i|j", L"夸諾診斷-a-b-c-d-e-f-g-h-i-j-20240307-0905.zip"},
        {L"研究室.example", L"夸諾診斷-研究室.example-20240307-0905.zip"},
        {L"", L"夸諾診斷-PC-20240307-0905.zip"},
        {L"   ", L"夸諾診斷-PC-20240307-0905.zip"},
    };
    // The host is streamed as UTF-8 so that a failing line names the input it came from.
    for (const auto& c : cases) EXPECT_EQ(exporter::DefaultFileNameFor(c.host, L"20240307-0905"), c.name) << toUtf8(c.host);
}

// Same shape as the stamps handed to DefaultFileNameFor above: four-digit year, then two digits
// each for month, day, hour and minute, with a hyphen before the hour. It uses local time, so the
// comparison below only holds if DefaultFileName does too. 32 wide characters leave ample room for
// the 13 written.
std::wstring localStamp() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    wchar_t stamp[32];
    std::swprintf(stamp, 32, L"%04u%02u%02u-%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
    return stamp;
}

// Only hostName and DefaultFileName are exercised here; the expected names are rebuilt with
// DefaultFileNameFor, whose cleaning the test above already pins down.
TEST(DefaultFileName, ThisComputerNow) {
    // hostName gives UTF-8, while DefaultFileNameFor takes a wide host.
    std::wstring host = fromUtf8(exporter::hostName());
    ASSERT_FALSE(host.empty());
    std::wstring before = localStamp();
    std::wstring name = exporter::DefaultFileName();
    std::wstring after = localStamp();
    // The minute may turn over during the call.
    EXPECT_TRUE(name == exporter::DefaultFileNameFor(host, before) || name == exporter::DefaultFileNameFor(host, after))
        << toUtf8(name);
}

// Each test gets a scratch folder with diag.qnd in it. TearDown deletes only the four names the
// tests create, and the return value of RemoveDirectoryW is ignored, so any stray file shows up
// through namesIn rather than through teardown.
class SaveAs : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testpaths::scratchDir(L"saveas");
        source_ = dir_ + L"\\diag.qnd";
        // Only byte-for-byte copying of these bytes is checked; SaveAs is not asked to read them.
        ASSERT_TRUE(testpaths::writeBytes(source_, std::string("QND1 sealed bytes")));
    }
    void TearDown() override {
        for (const wchar_t* name : {L"diag.qnd", L"out.qnd", L"keep.zip", L"same.zip"})
            DeleteFileW((dir_ + L"\\" + name).c_str());
        RemoveDirectoryW(dir_.c_str());
    }
    std::wstring dir_, source_;
};

// The first save creates the target with the source bytes. The second, onto a file that now
// exists, must return false and leave it untouched.
TEST_F(SaveAs, ACopyNeverOverwrites) {
    std::wstring target = dir_ + L"\\out.qnd";
    ASSERT_TRUE(exporter::SaveAs(source_, target));
    EXPECT_EQ(testpaths::readAll(target), "QND1 sealed bytes");
    // Different bytes are written into the target so that a wrongful overwrite would show as
    // changed content.
    ASSERT_TRUE(testpaths::writeBytes(target, std::string("older")));
    EXPECT_FALSE(exporter::SaveAs(source_, target));
    EXPECT_EQ(testpaths::readAll(target), "older");
    // Exactly the source and the target: a temporary name left by the refused save would add a
    // third entry.
    EXPECT_EQ(namesIn(dir_), (std::vector<std::wstring>{L"diag.qnd", L"out.qnd"}));
}

TEST_F(SaveAs, FailuresLeaveExistingFilesAlone) {
    // A missing source is found before the target is touched.
    std::wstring keep = dir_ + L"\\keep.zip";
    ASSERT_TRUE(testpaths::writeBytes(keep, std::string("an earlier archive")));
    EXPECT_FALSE(exporter::SaveAs(dir_ + L"\\missing.qnd", keep));
    EXPECT_EQ(testpaths::readAll(keep), "an earlier archive");

    // The parent folders do not exist, and SaveAs must neither succeed nor create them on the way;
    // checking "no" proves the second part.
    EXPECT_FALSE(exporter::SaveAs(source_, dir_ + L"\\no\\such\\x.zip"));
    EXPECT_FALSE(testpaths::exists(dir_ + L"\\no"));

    // Saving a file onto itself cannot replace it: the open source refuses the new name.
    std::wstring same = dir_ + L"\\same.zip";
    ASSERT_TRUE(testpaths::writeBytes(same, std::string("archive bytes")));
    // Both a .zip and the .qnd source are tried, so the refusal cannot depend on the extension.
    EXPECT_FALSE(exporter::SaveAs(same, same));
    EXPECT_EQ(testpaths::readAll(same), "archive bytes");
    EXPECT_FALSE(exporter::SaveAs(source_, source_));
    EXPECT_EQ(testpaths::readAll(source_), "QND1 sealed bytes");

    // A disk that fills: the archive that was there stays, and no copy is left half written.
    exporter::SetSinkFilterForTest([](Sink& out) -> std::unique_ptr<Sink> {
        // Wraps the real sink so that only writes of at most four bytes reach it. The first larger
        // block fails, which is how a filling disk looks to SaveAs.
        class Full : public Sink {
        public:
            explicit Full(Sink& out) : out_(out) {}
            // The size test comes first, so a refused block never reaches out_ at all.
            bool Write(const void* data, uint64_t size) override { return size <= 4 && out_.Write(data, size); }

        private:
            Sink& out_;
        };
        return std::make_unique<Full>(out);
    });
    // keep.zip exists and must keep its bytes. out.qnd does not exist at this point and must not
    // be created.
    EXPECT_FALSE(exporter::SaveAs(source_, keep));
    EXPECT_FALSE(exporter::SaveAs(source_, dir_ + L"\\out.qnd"));
    // Cleared right after the two calls so the filter does not stay installed for the checks and
    // tests that follow.
    exporter::SetSinkFilterForTest(nullptr);
    EXPECT_EQ(testpaths::readAll(keep), "an earlier archive");
    // No out.qnd and no temporary name: the failed copies left nothing.
    EXPECT_EQ(namesIn(dir_), (std::vector<std::wstring>{L"diag.qnd", L"keep.zip", L"same.zip"}));
}

TEST(NameAsCreated, TrailingDotsAndSpacesOfTheNameGo) {
    const struct {
        const wchar_t* given;
        const wchar_t* created;
    } cases[] = {
        {L"x.zip.", L"x.zip"},
        {L"x.zip ", L"x.zip"},
        {L"C:\\out\\x.zip. . ", L"C:\\out\\x.zip"},
        {L"rel\\x.qnd", L"rel\\x.qnd"},
        {L"dir.\\x", L"dir.\\x"},
        {L"..", L".."},
        {L"C:\\out\\..", L"C:\\out\\.."},
        {L"C:. ", L"C:. "},
        {L"\\\\?\\C:\\out\\x.zip.", L"\\\\?\\C:\\out\\x.zip."},
    };
    // The failing input is printed as UTF-8.
    for (const auto& c : cases) EXPECT_EQ(exporter::NameAsCreated(c.given), c.created) << toUtf8(c.given);
}

// ---- the "dumps" section ----

// 512 CJK characters, the longest text a dump's string pool entry gives.
std::string longCjkPath() {
    // Starts at U+4E00, the first CJK unified ideograph. Each character is three bytes in UTF-8,
    // so the path is 1536 bytes long.
    std::string path;
    for (int i = 0; i < 512; ++i) path += toUtf8(std::wstring(1, static_cast<wchar_t>(0x4E00 + i)));
    return path;
}

// The name is the text after the last backslash; with no backslash, npos + 1 wraps to 0 and the
// name is the whole path. The base is written as 0x plus 16 upper-case hex digits, for example
// 0xFFFFF80410000000, which is 18 characters and fits the 24-byte buffer with its terminator.
dumps::Driver driverAt(const std::string& path, uint64_t base) {
    dumps::Driver driver;
    driver.path = path;
    driver.name = path.substr(path.find_last_of('\\') + 1);
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(base));
    driver.base = text;
    driver.baseValue = base;
    driver.size = 0x10000;
    return driver;
}

// Path, size, time, kind and arch are fixed, so dumps differ only in the four arguments and in
// what a test sets afterwards.
dumps::Dump dumpOf(const std::string& name, const std::string& code, const std::string& crashTime,
                   const std::string& causedBy) {
    dumps::Dump dump;
    dump.path = "C:\\Windows\\Minidump\\" + name;
    dump.sizeBytes = 296448;
    dump.modTime = "2026-01-02 03:04:05";
    dump.kind = "kernel-minidump";
    dump.arch = "x64";
    dump.bugCheckCode = code;
    dump.crashTime = crashTime;
    dump.causedBy = causedBy;
    return dump;
}

// The findings of the rules over one dumps section, as JSON.
std::string findingsOver(const JVal* section) {
    // The evidence holds only the dumps section, with the other three inputs null, so every
    // finding comes from it. The findings are compared as JSON text, which lets two trees be
    // checked for giving the same result.
    JsonWriter out;
    rules::WriteFindings(out, rules::Run(rules::Evidence(section, nullptr, nullptr, nullptr)));
    return out.text;
}

TEST(DumpsSection, WrittenOnceAsItReadsBackAndReadByTheRulesAsWritten) {
    // Texts of every kind a dump gives: CJK, escapes, control bytes, and bytes that are no UTF-8 (written,
    // and so read back, as U+FFFD: the two culprits below are then one driver to the rules).
    dumps::Scan full;
    full.scanned = true;
    full.dumps.push_back(dumpOf("a.dmp", "0x00000116", "2026-01-02 03:04:00", "nvlddmkm.sys"));
    full.dumps.back().bugCheckName = "VIDEO_TDR_FAILURE";
    full.dumps.back().params = {"0xFFFFA001", "0x0"};
    full.dumps.back().processors = 8;
    full.dumps.back().osBuild = "10.0";
    full.dumps.back().drivers.push_back(driverAt("\\SystemRoot\\System32\\drivers\\nvlddmkm.sys", 0xFFFFF80410000000ull));
    full.dumps.back().drivers.back().inStack = true;
    // Quote, tab, backslash, a control byte and a byte pair that is not valid UTF-8, all in one
    // text, so every escaping path of the writer is used.
    full.dumps.back().drivers.back().description = "say \"hi\"\t\\ \x01 \xC0\xAF";
    full.dumps.back().drivers.push_back(driverAt("\\??\\C:\\" + longCjkPath(), 0xFFFFF80410100000ull));
    // b.dmp has an empty crash time. c.dmp below has a padded stop code and a time that cannot be
    // parsed, so the rules must read these as written and not as cleaned.
    full.dumps.push_back(dumpOf("b.dmp", "0x0000001A", "", "\xFFmydrv.sys"));
    full.dumps.push_back(dumpOf("c.dmp", " 0x124 ", "not a time", "\xFEmydrv.sys"));
    full.dumps.back().error = "truncated\r\n";
    // refused never ran, because it needs an administrator. failed ran but reports an error, and
    // holds a dump of unknown kind with no stop code.
    dumps::Scan refused;
    refused.needsAdmin = true;
    dumps::Scan failed;
    failed.scanned = true;
    failed.scanError = "listing failed: \x7F";
    failed.dumps.push_back(dumpOf("d.dmp", "", "", "\x01x.sys"));
    failed.dumps.back().kind = "unknown";

    // The section is written between two other keys, so the text comparison also proves it adds
    // exactly one key and value, with no stray commas or braces, while filling forRules.
    for (const dumps::Scan* scan : {&full, &refused, &failed}) {
        JsonWriter document;
        document.BeginObject().Key("smart").Null();
        JVal forRules;
        exporter::WriteDumpsSection(document, *scan, forRules);
        document.Key("bugchecks").Null().EndObject();

        // The section as it was once written apart, read back and written again into the document.
        JsonWriter apart;
        // The expectation is the section written on its own, parsed and serialized again in the
        // same place. Equal text means the direct writer matches that round trip byte for byte,
        // replacement characters and escapes included.
        dumps::WriteJson(apart, *scan);
        JVal readBack;
        ASSERT_TRUE(parseJson(apart.text, readBack));
        JsonWriter expected;
        expected.BeginObject().Key("smart").Null().Key("dumps").Value(readBack).Key("bugchecks").Null().EndObject();
        EXPECT_EQ(document.text, expected.text);

        JVal written;
        ASSERT_TRUE(parseJson(document.text, written));
        // forRules is built during writing, and the file is parsed after it; equal findings mean
        // the rules judge the texts as a reader of the file would see them.
        EXPECT_EQ(findingsOver(&forRules), findingsOver(written.Get("dumps")));
    }
    JVal forRules;
    JsonWriter document;
    document.BeginObject();
    exporter::WriteDumpsSection(document, full, forRules);
    const std::string findings = findingsOver(&forRules);
    // Quoted ids are searched for, so a longer rule id that merely contains one of these names
    // does not count as a hit.
    for (const char* rule : {"\"gpu_tdr\"", "\"memory\"", "\"hardware_error\"", "\"driver_repeat\""})
        EXPECT_NE(findings.find(rule), std::string::npos) << rule << findings;
}

TEST(DumpsSection, CostsNoAllocationPerDriver) {
    // Two crafted dumps at the scan's limits, 2000 drivers each naming a 512-character CJK path: about
    // 12 MB of section. It is written straight into the document and the rules get the few texts they
    // read, so the heap is asked a few dozen times (the document growing), never once per driver.
    dumps::Scan scan;
    scan.scanned = true;
    const std::string path = "\\??\\C:\\" + longCjkPath();
    for (const char* name : {"a.dmp", "b.dmp"}) {
        scan.dumps.push_back(dumpOf(name, "0x000000D1", "2026-01-02 03:04:00", "x.sys"));
        // Bases step 1 MiB apart (i << 20), so every driver in a dump has its own base.
        for (uint64_t i = 0; i < 2000; ++i) scan.dumps.back().drivers.push_back(driverAt(path, 0xFFFFF80410000000ull + (i << 20)));
    }
    JsonWriter document;
    document.BeginObject();
    JVal forRules;
    long long allocations = 0;
    {
        // Scoped so that only allocations made while the counter lives are counted, and the count
        // is read before it goes away.
        testalloc::Counter counter;
        exporter::WriteDumpsSection(document, scan, forRules);
        allocations = counter.count();
    }
    // Each driver carries the path of about 1543 bytes and its CJK name of 1536 bytes, so about 3
    // KB each. Across 4000 drivers that is about 12 MB.
    EXPECT_GT(document.text.size(), 12000000u);
    // Far below the 4000 drivers, so even one allocation per driver would fail this check.
    EXPECT_LT(allocations, 200);
    // forRules holds a "dumps" list with one item per dump.
    ASSERT_NE(forRules.Get("dumps"), nullptr);
    EXPECT_EQ(forRules.Get("dumps")->items.size(), 2u);
}

// ---- the diagnostic file ----

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kGiB = 1ull << 30;

// dumpFits is judged by total bytes after sealing and wrapping. With 4000 bytes of central
// directory, 3 GiB plus a 512 MiB dump fits. 3 GiB + 600 MiB plus 512 MiB passes 4 GiB. The last
// pair shows the total must stay below 0xFFFFFFFF: 0xFFFFFFFF - 83173 + 83172 fits, and reaching
// 0xFFFFFFFF does not.
TEST(DumpRoom, TheSealedAndWrappedPackageStaysWithinZip32) {
    const uint64_t dump = 512 * kMiB;
    const struct {
        uint64_t package, central, name, size;
        bool fits;
    } cases[] = {
        {0, 0, 20, dump, true},
        {3 * kGiB, 4000, 20, dump, true},
        // Four such dumps already in: a fifth would pass 4 GiB.
        {3 * kGiB + 600 * kMiB, 4000, 20, dump, false},
        // The bare package would still fit; the seal's 20 bytes per MiB would not.
        {0xFFFFFFFFull - dump - 4096, 0, 20, dump, false},
        // The end of the archive counts: the central directory written so far.
        {4 * kGiB - 8 * kMiB, 0, 20, 1, true},
        {4 * kGiB - 8 * kMiB, 8 * kMiB, 20, 1, false},
        // The last byte that fits: 83172 bytes of reserve are the entry's own records (30 + 20 + 16 +
        // 46 + 20 + 22), the seal's header and 4096 chunk tags (44 + 20 x 4096), and a later ZIP
        // wrapping's header with room for a long entry name (30 + 1024).
        {0xFFFFFFFFull - 83173, 0, 20, 0, true},
        {0xFFFFFFFFull - 83172, 0, 20, 0, false},
    };
    // Package, dump size and central size are printed for the failing case.
    for (const auto& c : cases)
        EXPECT_EQ(exporter::dumpFits(c.package, c.central, c.name, c.size), c.fits)
            << c.package << " + " << c.size << " central " << c.central;
    // A 512 MiB dump fits as long as the package is about 3.5 GiB at most.
    EXPECT_TRUE(exporter::dumpFits(0xFFFFFFFFull - dump - 160 * 1024, 0, 20, dump));
}

TEST(DumpRoom, SealOverheadAsReckoned) {
    // 44 header bytes, then 20 bytes per MiB chunk and one final chunk: the figures the room rule uses.
    for (uint64_t size : {uint64_t(0), uint64_t(5), kMiB - 1, kMiB, 3 * kMiB + 5}) {
        // Each sealed output is kept in memory so its length can be compared with the bound.
        testsinks::MemorySink out;
        qnpack::Writer writer;
        ASSERT_TRUE(writer.Begin(nullptr, out));
        std::vector<char> bytes(size, 'x');
        ASSERT_TRUE(writer.Write(bytes.data(), bytes.size()));
        ASSERT_TRUE(writer.Finish());
        // An upper bound, not an exact size. For 3 MiB + 5 bytes it allows size + 44 + 20 × 4. For
        // kMiB - 1 the chunk term is 20 × 1, and for exactly kMiB it becomes 20 × 2.
        EXPECT_LE(out.bytes.size(), 44 + size + 20 * (size / kMiB + 1)) << size;
    }
}

// The six evidence scripts cannot run here (no PowerShell): their text holds the members, limits and
// filters that the service reads from each section.
TEST(EvidenceScripts, MembersLimitsAndFilters) {
    // Each entry gives a script name, its expected limit, and fragments that must appear verbatim.
    // Adjacent literals join into one fragment, so spacing and case must match the script exactly.
    const struct {
        const char* name;
        int limit;
        std::vector<const char*> holds;
    } scripts[] = {
        {"SystemInfo", 30,
         {"Win32_ComputerSystem|Select-Object Manufacturer,Model,SystemFamily,TotalPhysicalMemory",
          "Win32_BaseBoard|Select-Object Manufacturer,Product,Version,SerialNumber",
          "Win32_BIOS|Select-Object SMBIOSBIOSVersion,Manufacturer,@{n='ReleaseDate';e={D $_.ReleaseDate 'yyyy-MM-dd'}}",
          "Win32_PhysicalMemoryArray|Select-Object -First 1\n$memArray=", "MaxCapacityGB=$(if($ma.MaxCapacity){[math]::Round($ma.MaxCapacity/1048576)}",
          "Win32_Processor|Select-Object Name,Manufacturer,NumberOfCores,NumberOfLogicalProcessors,MaxClockSpeed,"
          "CurrentClockSpeed,SocketDesignation,L2CacheSize,L3CacheSize,AddressWidth,VirtualizationFirmwareEnabled,Description",
          "Win32_PhysicalMemory|Select-Object BankLabel,DeviceLocator,Manufacturer,PartNumber,SerialNumber,Capacity,Speed,"
          "ConfiguredClockSpeed",
          "MSSmBios_RawSMBiosTables|Select-Object -First 1).SMBiosData", "if($t -eq 17)",
          "Win32_DiskDrive|Select-Object Index,Model,Size,InterfaceType,SerialNumber,FirmwareRevision",
          "Get-PhysicalDisk|Select-Object DeviceId,MediaType,BusType,Manufacturer,Model,@{n='Health';e={[string]$_.HealthStatus}}",
          "Get-Partition|Select-Object DiskNumber,", "PartType",
          "Win32_VideoController", "Vendor=$_.AdapterCompatibility", "DriverDate=(D $_.DriverDate 'yyyy-MM-dd')",
          "ResX=$_.CurrentHorizontalResolution;ResY=$_.CurrentVerticalResolution;Refresh=$_.CurrentRefreshRate",
          "Win32_OperatingSystem|Select-Object Caption,Version,BuildNumber,OSArchitecture,",
          "D $_.LastBootUpTime 'yyyy-MM-dd HH:mm:ss'", "D $_.InstallDate 'yyyy-MM-dd'",
          "Win32_LogicalDisk -Filter 'DriveType=3'|Select-Object DeviceID,VolumeName,FileSystem,Size,FreeSpace",
          "@{computer=$computer;board=$board;bios=$bios;memArray=$memArray;cpu=$cpu;ram=$ram;memSlots=$slots;disks=$disks;"
          "pdisks=$pdisks;partitions=$parts;gpus=$gpus;os=$os;volumes=$vols}|ConvertTo-Json -Depth 5 -Compress"}},
        {"DeviceErrors", 12,
         {"Win32_PnPEntity", "$_.ConfigManagerErrorCode -ne $null", "$_.ConfigManagerErrorCode -ne 0",
          "$_.ConfigManagerErrorCode -ne 22}", "FriendlyName=$_.Name;Class=$_.PNPClass;Code=[int]$_.ConfigManagerErrorCode;"
          "InstanceId=$_.DeviceID", "@{devices=$d;count=$d.Count}"}},
        {"DiskHealth", 15,
         {"Get-PhysicalDisk", "Get-StorageReliabilityCounter",
          "Name=$_.FriendlyName;Media=[string]$_.MediaType;Bus=[string]$_.BusType;SizeGB=[math]::Round($_.Size/1GB);"
          "Health=[string]$_.HealthStatus;Wear=$r.Wear;PowerOnHours=$r.PowerOnHours;Temperature=$r.Temperature;"
          "ReadErrors=$r.ReadErrorsTotal;WriteErrors=$r.WriteErrorsTotal;StartStopCycles=$r.StartStopCycleCount",
          "@{disks=$d;count=$d.Count}"}},
        {"HealthChecks", 25,
         {"LogName='System';ProviderName='Microsoft-Windows-MemoryDiagnostics-Results'} -MaxEvents 1|Select-Object -First 1\n"
          "$memdiag=",
          "time=$m.TimeCreated.ToString('yyyy-MM-dd HH:mm:ss',$ic);id=[int]$m.Id", "}else{$null}",
          "LogName='Microsoft-Windows-Diagnostics-Performance/Operational';Id=100} -MaxEvents 10|ForEach-Object{", "$_.Name -eq 'BootTime'}|Select-Object -First 1).'#text'",
          "ms=[int64]$b", "W BatteryFullChargedCapacity", "W BatteryCycleCount", "W BatteryStaticData",
          "$f=$full|Where-Object{$_.InstanceName -eq $n}|Select-Object -First 1;"
          "$c=$cycles|Where-Object{$_.InstanceName -eq $n}|Select-Object -First 1\n",
          "designed=[int64]$_.DesignedCapacity;fullCharge=[int64]$f.FullChargedCapacity;cycles=[int64]$c.CycleCount",
          "@{memdiag=$memdiag;boots=$boots;batteries=$bat}"}},
        {"CrashEvents", 45,
         {"'Microsoft-Windows-Kernel-Power','Microsoft-Windows-WER-SystemErrorReporting','EventLog',"
          "'Microsoft-Windows-WHEA-Logger','disk','Ntfs','volmgr','Display','nvlddmkm','amdkmdag','igfx'",
          "Get-WinEvent -LogName System -FilterXPath $q -MaxEvents 400|Where-Object{",
          "if($n -eq 'Microsoft-Windows-Kernel-Power'){$_.Id -eq 41}", "{$_.Id -eq 1001}", "if($n -eq 'EventLog'){$_.Id -eq 6008}",
          "else{$_.Level -le 3}", "Select-Object -First 150|ForEach-Object{", "if($m.Length -gt 600){$m=$m.Substring(0,600)}",
          "Time=$_.TimeCreated.ToString('yyyy-MM-ddTHH:mm:sszzz',$ic);ProviderName=$_.ProviderName;Id=$_.Id;"
          "Level=$_.LevelDisplayName;LevelNum=$(if($_.Level -eq 0){4}else{[int]$_.Level});Message=$m",
          "@{events=$ev}"}},
        {"RecentEvents", 90,
         {"(Get-Date).AddDays(-30)", "foreach($log in 'System','Application')",
          "@{LogName=$log;Level=1,2,3;StartTime=$since} -MaxEvents 800|ForEach-Object{", "if($m.Length -gt 500){$m=$m.Substring(0,500)}",
          "Log=$log;Time=$_.TimeCreated.ToString('yyyy-MM-ddTHH:mm:sszzz',$ic);ProviderName=$_.ProviderName;Id=$_.Id;"
          "Level=$_.LevelDisplayName;LevelNum=$(if($_.Level -eq 0){4}else{[int]$_.Level});Message=$m",
          "Sort-Object Time -Descending", "@{events=$all}"}},
    };
    // FindScript returns the text by name and reports its limit through the out-parameter; null
    // means no script of that name.
    for (const auto& script : scripts) {
        int limit = 0;
        const char* text = ps::FindScript(script.name, &limit);
        ASSERT_NE(text, nullptr) << script.name;
        EXPECT_EQ(limit, script.limit) << script.name;
        for (const char* piece : script.holds)
            EXPECT_NE(std::string(text).find(piece), std::string::npos) << script.name << ": " << piece;
    }
}

// A stored ZIP archive read through its central directory: entry names in order and their bytes.
struct Archive {
    // Entry names in central-directory order.
    std::vector<std::string> names;
    // Bytes only for entries of at most 4 MiB; larger ones are found only in sizes.
    std::map<std::string, std::string> data;
    // The size of every entry, large ones included.
    std::map<std::string, uint32_t> sizes;
};

// Little-endian. The uint8_t casts stop char sign extension, and .at throws std::out_of_range
// rather than reading past a short buffer.
uint32_t le16(const std::string& b, size_t at) { return uint8_t(b.at(at)) | uint8_t(b.at(at + 1)) << 8; }
uint32_t le32(const std::string& b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// Assumes the archive has no comment, so the end record is exactly its last 22 bytes. That record
// gives the entry count at offset 10 and the central directory's start at offset 16.
bool readArchive(const std::string& bytes, Archive& out) {
    // The end-of-central-directory signature from the ZIP format.
    if (bytes.size() < 22 || le32(bytes, bytes.size() - 22) != 0x06054b50) return false;
    size_t end = bytes.size() - 22;
    uint32_t count = le16(bytes, end + 10);
    size_t at = le32(bytes, end + 16);
    for (uint32_t i = 0; i < count; ++i) {
        // Each central header must carry its own signature; a mismatch rejects the whole archive.
        if (le32(bytes, at) != 0x02014b50) return false;
        // Offset 24 is the uncompressed size, which for stored entries is also the byte count in
        // the archive.
        uint32_t size = le32(bytes, at + 24);
        uint32_t nameLength = le16(bytes, at + 28);
        uint32_t extra = le16(bytes, at + 30), comment = le16(bytes, at + 32);
        uint32_t local = le32(bytes, at + 42);
        std::string name = bytes.substr(at + 46, nameLength);
        // The data follows the 30-byte local header plus the local name and extra lengths, which
        // may differ from the central ones. evidence.json at offset 0 with no extra starts at 0 +
        // 30 + 13 = 43.
        size_t data = local + 30 + le16(bytes, local + 26) + le16(bytes, local + 28);
        out.names.push_back(name);
        out.sizes[name] = size;
        // Large entries are compared by size only.
        if (size <= 4 * kMiB) out.data[name] = bytes.substr(data, size);
        // Step past this header's variable fields to the next one.
        at += 46 + nameLength + extra + comment;
    }
    return true;
}

// A fixture computer for one export: the Windows folder, the logs folder and PowerShell's answers.
class Export : public ::testing::Test {
protected:
    // The language is fixed so that the collector language and README text match the tests.
    // SystemRoot and LOCALAPPDATA are pointed at scratch folders so the dump search and the
    // program's logs read fixtures.
    void SetUp() override {
        setLanguage(0, false);
        windows_ = testpaths::scratchDir(L"export-windows");
        local_ = testpaths::scratchDir(L"export-local");
        out_ = testpaths::scratchDir(L"export-out");
        // Read before they are overwritten, so TearDown can restore them.
        remember(L"SystemRoot", oldRoot_);
        remember(L"LOCALAPPDATA", oldLocal_);
        SetEnvironmentVariableW(L"SystemRoot", windows_.c_str());
        SetEnvironmentVariableW(L"LOCALAPPDATA", local_.c_str());
        // Every script prints something that is no JSON: the six sections fail.
        standin_.write("z-all.rule", "print=not json\n");
    }
    // The three test hooks are reset so later tests get the real sink, host name and device id. An
    // empty remembered value deletes the variable instead of setting it empty.
    void TearDown() override {
        exporter::SetSinkFilterForTest(nullptr);
        exporter::SetHostNameForTest(nullptr);
        exporter::SetDeviceIdForTest(nullptr);
        SetEnvironmentVariableW(L"SystemRoot", oldRoot_.empty() ? nullptr : oldRoot_.c_str());
        SetEnvironmentVariableW(L"LOCALAPPDATA", oldLocal_.empty() ? nullptr : oldLocal_.c_str());
    }
    // On success GetEnvironmentVariableW returns the length without the terminator. It returns 0
    // when the variable is missing, and the needed size when the buffer is too small. Checking n <
    // 1024 skips both failure cases and leaves the value empty.
    static void remember(const wchar_t* name, std::wstring& value) {
        wchar_t buffer[1024];
        DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
        if (n > 0 && n < 1024) value.assign(buffer, n);
    }
    // Creates or truncates the file and extends it to size with SetEndOfFile, without writing any
    // bytes, so large files cost no writes. An ASSERT here returns only from this helper.
    void sparse(const std::wstring& path, uint64_t size) {
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(size);
        ASSERT_TRUE(SetFilePointerEx(f, at, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(f));
        CloseHandle(f);
    }
    // The "client" argument is what the document records as its trigger. Failures are EXPECTs, so
    // the caller gets an empty Archive and its own asserts stop it.
    Archive exportPlain(const exporter::Options& options, exporter::Result& result) {
        std::wstring target = out_ + L"\\p.zip";
        exporter::Write(result, target, options, "client");
        Archive archive;
        EXPECT_TRUE(result.ok) << toUtf8(result.error);
        EXPECT_TRUE(readArchive(testpaths::readAll(target), archive));
        return archive;
    }

    // Holds the rule and answer files that decide what each PowerShell script prints, filled in by
    // SetUp and by the answer calls in the tests.
    teststandin::Folder standin_{L"export-ps"};
    std::wstring windows_, local_, out_, oldRoot_, oldLocal_;
};

TEST_F(Export, EveryPartOfThePackage) {
    // A real Windows crash dump, and the program's own crash files: a report and two dumps either side of 32 MiB.
    ASSERT_TRUE(CreateDirectoryW((windows_ + L"\\Minidump").c_str(), nullptr));
    std::string triage = testpaths::readAll(testpaths::testData("crashdumps/kernel/triage_x64.dmp"));
    // The text "<missing>" is treated as the test data not being found.
    ASSERT_NE(triage, "<missing>");
    ASSERT_TRUE(testpaths::writeBytes(windows_ + L"\\Minidump\\triage_x64.dmp", triage));
    std::wstring logs = local_ + L"\\RoZaruze";
    CreateDirectoryW(logs.c_str(), nullptr);
    logs += L"\\logs";
    CreateDirectoryW(logs.c_str(), nullptr);
    const std::string report = "\xEF\xBB\xBFRoZaruzeClient crash report\r\nC:\\Users\\someone\r\nnext line\r\n";
    ASSERT_TRUE(testpaths::writeBytes(logs + L"\\crash-20260101-000000-1.txt", report));
    // 33554432 is exactly 32 MiB and the next file is one byte over; only the first reaches the
    // archive.
    sparse(logs + L"\\crash-20260101-000000-1.dmp", 33554432);
    sparse(logs + L"\\crash-20260101-000000-2.dmp", 33554433);

    exporter::Options options;
    options.plain = true;
    exporter::Result result;
    Archive archive = exportPlain(options, result);
    // evidence.json and README.txt come first, then the program's crash files, then the Windows
    // dumps.
    ASSERT_GE(archive.names.size(), 5u);
    EXPECT_EQ(archive.names[0], "evidence.json");
    EXPECT_EQ(archive.names[1], "README.txt");
    EXPECT_EQ(archive.names[2], "crash/crash-20260101-000000-1.txt");
    EXPECT_EQ(archive.names[3], "crash/crash-20260101-000000-1.dmp");
    EXPECT_EQ(archive.names[4], "dumps/triage_x64.dmp");
    EXPECT_EQ(archive.names.size(), 5u);
    EXPECT_EQ(archive.data["crash/crash-20260101-000000-1.txt"], report);  // no masking asked
    // Only the size is compared, since 32 MiB is past readArchive's 4 MiB limit for keeping bytes.
    EXPECT_EQ(archive.sizes["crash/crash-20260101-000000-1.dmp"], 33554432u);
    EXPECT_EQ(archive.data["dumps/triage_x64.dmp"], triage);
    EXPECT_EQ(result.dumpsCopied, 1);
    EXPECT_TRUE(result.notes.empty());

    // Every collector that can fail here failed, and the document is still whole, in its order.
    const std::string& text = archive.data["evidence.json"];
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    JVal doc;
    ASSERT_TRUE(parseJson(text, doc)) << text;
    std::vector<std::string> keys;
    for (const auto& m : doc.members) keys.push_back(m.name);
    // The required keys in order. After them, only hw_anchors or app_incidents may follow.
    const std::vector<std::string> rows = {"schema_version", "device_id", "device_id_source", "hostname", "collected_at",
                                           "app_version", "trigger", "masking", "collector", "smart", "dumps",
                                           "bugchecks", "system", "device_errors", "disk_health", "health_checks",
                                           "crash_events", "recent_events", "local_rules_hit", "sensors", "sensor_env",
                                           "component_codes", "hardware_key", "factory_component_codes",
                                           "component_change"};
    ASSERT_GE(keys.size(), rows.size());
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + rows.size()), rows);
    for (size_t i = rows.size(); i < keys.size(); ++i)
        EXPECT_TRUE(keys[i] == "hw_anchors" || keys[i] == "app_incidents") << keys[i];
    EXPECT_EQ(doc.Get("schema_version")->text, "1.2");
    EXPECT_EQ(doc.Get("trigger")->text, "client");
    EXPECT_EQ(doc.Get("collector")->Get("lang")->text, "zh-TW");
    // The six sections fed by scripts all failed through SetUp's rule, yet each key is present
    // with type 0.
    for (const char* key : {"system", "device_errors", "disk_health", "health_checks", "crash_events", "recent_events"})
        EXPECT_EQ(doc.Get(key)->type, 0) << key;
    // The dump is described; its stop code 0x1000007E is in no rule's list and no driver on its stack
    // is a display driver, so no rule fires from it.
    ASSERT_EQ(doc.Get("dumps")->type, 5);
    EXPECT_EQ(doc.Get("local_rules_hit")->type, 0);
    // A report of an earlier run shows among the incidents.
    EXPECT_NE(text.find("crash-20260101-000000-1.txt"), std::string::npos);

    const std::string& readme = archive.data["README.txt"];
    // The dumps line is present because dumps were included. The plain-form marker must be there
    // too.
    EXPECT_NE(readme.find("  dumps/        — "), std::string::npos);
    EXPECT_NE(readme.find("未加密"), std::string::npos);
}

TEST_F(Export, WithoutWindowsDumps) {
    ASSERT_TRUE(CreateDirectoryW((windows_ + L"\\Minidump").c_str(), nullptr));
    std::string triage = testpaths::readAll(testpaths::testData("crashdumps/kernel/triage_x64.dmp"));
    ASSERT_TRUE(testpaths::writeBytes(windows_ + L"\\Minidump\\triage_x64.dmp", triage));
    exporter::Options options;
    options.plain = true;
    options.includeDumps = false;
    options.maskAccounts = true;
    options.maskHostname = true;
    exporter::Result result;
    Archive archive = exportPlain(options, result);
    // With includeDumps false, only evidence.json and README.txt remain. The masking line must
    // match the three options set here, with serials left at their default.
    ASSERT_EQ(archive.names.size(), 2u);
    EXPECT_EQ(result.dumpsCopied, 0);
    EXPECT_EQ(archive.data["README.txt"],
              "RoZaruze 診斷證據包\r\n===================\r\n\r\n"
              "內容：\r\n"
              "  evidence.json — 系統資訊、感測器、磁碟健康(SMART)、當機/事件紀錄、BugCheck 摘要\r\n"
              "\r\n遮蔽狀態：帳號/路徑=已遮蔽、硬體序號=未遮蔽、主機名稱=已遮蔽\r\n"
              "\r\n※ 這份是【未加密】的證據包（技師端手動匯出）。客戶端產生的診斷檔是加密的 .qnd，只有技師版開得了。\r\n"
              "\r\n用途：上傳夸諾後台 / 交付分析，用於診斷當機與硬體問題。\r\n"
              "隱私：被遮蔽的欄位以 <USER> / <REDACTED> / <HOST> 取代；dump 檔可能含當機當下的記憶體內容，請僅交付信任對象。\r\n");
    JVal doc;
    ASSERT_TRUE(parseJson(archive.data["evidence.json"], doc));
    EXPECT_EQ(doc.Get("masking")->Get("accounts")->b, true);
    // The host name is replaced by the placeholder the README names.
    EXPECT_EQ(doc.Get("hostname")->text, "<HOST>");
}

TEST_F(Export, TheDeviceIdAndItsSource) {
    // The computer's own id is kept as it is, masked or not; without one the id is made from the
    // host name, and with the host name masked it is that name's hash.
    exporter::SetHostNameForTest([] { return std::string("QzHost-Ravel77"); });
    const struct {
        // A plain function pointer that returns the id and names its source through the
        // out-parameter; the captureless lambdas below convert to it.
        std::string (*source)(std::string&);
        bool maskHostname;
        const char *id, *idSource;
    } cases[] = {
        {[](std::string& s) { s = "fingerprint"; return std::string("hw-e42hcbfn3"); }, false, "hw-e42hcbfn3", "fingerprint"},
        {[](std::string& s) { s = "registry"; return std::string("qn-7c1e"); }, true, "qn-7c1e", "registry"},
        {[](std::string& s) { s = "fingerprint"; return std::string(); }, false, "qn-qzhost-ravel77", "hostname"},
        // The first four bytes of SHA-256("qzhost-ravel77"), the host name lower-cased (python's hashlib).
        {[](std::string& s) { s.clear(); return std::string(); }, true, "qn-40f7488e", "hostname"},
    };
    const std::string lowered = "qzhost-ravel77";
    for (const auto& c : cases) {
        exporter::SetDeviceIdForTest(c.source);
        exporter::Options options;
        options.plain = true;
        options.includeDumps = false;
        options.maskHostname = c.maskHostname;
        exporter::Result result;
        Archive archive = exportPlain(options, result);
        JVal doc;
        ASSERT_TRUE(parseJson(archive.data["evidence.json"], doc));
        EXPECT_EQ(doc.Get("device_id")->text, c.id);
        EXPECT_EQ(doc.Get("device_id_source")->text, c.idSource);
        EXPECT_EQ(doc.Get("hostname")->text, c.maskHostname ? "<HOST>" : "QzHost-Ravel77");
        if (c.maskHostname) {
            // Searched in lower case, so the masked name may appear in no case at all.
            EXPECT_EQ(toLowerAscii(archive.data["evidence.json"]).find(lowered), std::string::npos);
        }
    }
}

TEST_F(Export, EveryMaskOptionLeavesNoNameNoProfilePathNoSerial) {
    // A distinctive account, written by the logs in other cases too; a crash report of an earlier run
    // and a script's answer that hold it, another profile path and a serial number.
    std::wstring oldUser;
    // Kept so USERNAME can be restored after the export.
    remember(L"USERNAME", oldUser);
    SetEnvironmentVariableW(L"USERNAME", L"Qzorwell");
    std::wstring logs = local_ + L"\\RoZaruze";
    CreateDirectoryW(logs.c_str(), nullptr);
    logs += L"\\logs";
    CreateDirectoryW(logs.c_str(), nullptr);
    ASSERT_TRUE(testpaths::writeBytes(logs + L"\\crash-20260101-000000-1.txt",
                                      std::string("RoZaruzeClient crash report\r\nexe: C:\\Users\\Qzorwell\\Downloads\\"
                                                  "RoZaruzeClient.exe\r\nuser: QZORWELL (qzorwell@example.com)\r\n"
                                                  "log: C:/Users/Marisol7/AppData/Local/x.log\r\n")));
    standin_.answer("SystemInfo", R"({"os":{"Caption":"Windows 11 Pro"},"profile":"C:\\Users\\Marisol7\\Desktop",)"
                                  R"("owner":"qzorwell","label":"Backup-QZORWELL","bios":{"SerialNumber":"SN-QZ-7741"}})");

    exporter::Options options;
    options.plain = true;
    options.includeDumps = false;
    options.maskAccounts = true;
    options.maskSerials = true;
    options.maskHostname = true;
    exporter::Result result;
    Archive archive = exportPlain(options, result);
    // Restored before any ASSERT below, since a failed ASSERT returns from the test body and would
    // leave USERNAME changed.
    SetEnvironmentVariableW(L"USERNAME", oldUser.empty() ? nullptr : oldUser.c_str());

    // The answer and the report arrived, masked.
    ASSERT_EQ(archive.names.size(), 3u);
    ASSERT_EQ(archive.names[2], "crash/crash-20260101-000000-1.txt");
    JVal doc;
    ASSERT_TRUE(parseJson(archive.data["evidence.json"], doc));
    ASSERT_NE(doc.Get("system")->Get("bios"), nullptr);
    EXPECT_EQ(doc.Get("system")->Get("owner")->text, "<USER>");
    EXPECT_EQ(doc.Get("system")->Get("bios")->Get("SerialNumber")->text, "<REDACTED>");
    for (const std::string& name : archive.names) {
        // Every entry is lowered first, so forms such as QZORWELL and SN-QZ-7741 are caught as
        // well.
        std::string lowered = toLowerAscii(archive.data[name]);
        for (const char* secret : {"qzorwell", "marisol7", "sn-qz-7741"})
            EXPECT_EQ(lowered.find(secret), std::string::npos) << name << " holds " << secret << "\n" << archive.data[name];
    }
}

// Matches the signature SetSinkFilterForTest takes, so it is passed directly. A write that would
// push the total past 100000 is refused whole and none of it is passed on.
std::unique_ptr<Sink> failingAfter(Sink& out) {
    // Accepts 100000 bytes, then the disk is full.
    class Full : public Sink {
    public:
        explicit Full(Sink& out) : out_(out) {}
        bool Write(const void* data, uint64_t size) override {
            if (taken_ + size > 100000) return false;
            taken_ += size;
            return out_.Write(data, size);
        }

    private:
        Sink& out_;
        uint64_t taken_ = 0;
    };
    return std::make_unique<Full>(out);
}

TEST_F(Export, AFailedWriteLeavesNoFileAndKeepsTheOldOne) {
    // The package passes 100000 bytes with the Windows dump.
    ASSERT_TRUE(CreateDirectoryW((windows_ + L"\\Minidump").c_str(), nullptr));
    // 300000 bytes exceed the 100000 the sink takes, so every one of the eight sealed/plain,
    // .qnd/.zip, existing/new runs fails.
    sparse(windows_ + L"\\Minidump\\big.dmp", 300000);
    exporter::SetSinkFilterForTest(failingAfter);
    for (bool plain : {false, true}) {
        for (const wchar_t* name : {L"f.qnd", L"f.zip"}) {
            for (bool existing : {false, true}) {
                std::wstring target = out_ + L"\\" + name;
                const std::string old = "the user's earlier file";
                if (existing) {
                    ASSERT_TRUE(testpaths::writeBytes(target, old));
                }
                exporter::Options options;
                options.plain = plain;
                exporter::Result result;
                exporter::Write(result, target, options, "client");
                EXPECT_FALSE(result.ok);
                EXPECT_EQ(toUtf8(result.error), "寫入診斷檔失敗。");
                if (existing) {
                    EXPECT_EQ(testpaths::readAll(target), old) << toUtf8(target);
                    // Only the target's name remains, so no temporary file was left beside it.
                    EXPECT_EQ(namesIn(out_), std::vector<std::wstring>{name});
                    // Deleted so that the check below, and the next iteration, start from an empty
                    // folder.
                    DeleteFileW(target.c_str());
                }
                // Holds for both branches: after a failed write into an empty folder nothing may
                // appear.
                EXPECT_TRUE(namesIn(out_).empty()) << toUtf8(target) << " plain " << plain;
            }
        }
    }
}

TEST_F(Export, ATargetHeldByAnotherProgramIsNeverLost) {
    // An indexer or a sync client holding the old file open, deletion allowed: the export either
    // fails with the old bytes in place or replaces them, and the file is there once it lets go.
    std::wstring target = out_ + L"\\held.zip";
    const std::string old = "an archive another program reads";
    ASSERT_TRUE(testpaths::writeBytes(target, old));
    // Shares read, write and delete, as the existing comment describes, so replacing the file may
    // succeed or fail; either outcome is accepted below.
    HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    exporter::Options options;
    options.plain = true;
    exporter::Result result;
    exporter::Write(result, target, options, "client");
    // Released before reading, so the check sees what remains once the other program lets go.
    CloseHandle(held);
    std::string now = testpaths::readAll(target);
    if (result.ok) {
        Archive archive;
        EXPECT_TRUE(readArchive(now, archive));
        EXPECT_EQ(archive.names.at(0), "evidence.json");
    } else {
        EXPECT_EQ(result.error, L"無法建立檔案：" + target);
        EXPECT_EQ(now, old);
    }
    // Either way, only held.zip is left and no temporary name.
    EXPECT_EQ(namesIn(out_), std::vector<std::wstring>{L"held.zip"});

    // A folder at the target's name: it stays, and nothing else is left.
    std::wstring folder = out_ + L"\\folder.qnd";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    // The same Options and Result are reused; the result must now report the failure for the
    // folder's name.
    exporter::Write(result, folder, options, "client");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, L"無法建立檔案：" + folder);
    EXPECT_EQ(namesIn(out_), (std::vector<std::wstring>{L"folder.qnd", L"held.zip"}));
    RemoveDirectoryW(folder.c_str());
}

TEST_F(Export, SealedFormsAndATargetThatCannotBeMade) {
    exporter::Result result;
    std::wstring missing = out_ + L"\\no\\such\\x.qnd";
    // Default Options are not plain, so this is the sealed form; no missing folders may be
    // created.
    exporter::Write(result, missing, exporter::Options{}, "client");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, L"無法建立檔案：" + missing);
    EXPECT_FALSE(testpaths::exists(out_ + L"\\no"));

    // A file left at the target is replaced by a new one.
    std::wstring zipped = out_ + L"\\Out.ZIP";
    {
        // Scoped so the leftover file is closed before Write replaces it.
        FileSink leftover(zipped);
        ASSERT_TRUE(leftover.Write("old bytes", 9));
    }
    exporter::Write(result, zipped, exporter::Options{}, "client");
    ASSERT_TRUE(result.ok) << toUtf8(result.error);
    Archive archive;
    ASSERT_TRUE(readArchive(testpaths::readAll(zipped), archive));
    // The .ZIP extension is recognized in upper case, and the single entry is named after the
    // target's stem with .qnd.
    ASSERT_EQ(archive.names, std::vector<std::string>{"Out.qnd"});
    // The wrapped entry is the sealed file, which starts with QND1.
    EXPECT_EQ(archive.data["Out.qnd"].substr(0, 4), "QND1");
    // The replacement keeps the name as given, in its case, and leaves nothing else.
    EXPECT_EQ(namesIn(out_), std::vector<std::wstring>{L"Out.ZIP"});
}

}  // namespace
