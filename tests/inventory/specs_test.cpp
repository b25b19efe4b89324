// The specs module: its text functions and rules over values, the registry reads under a redirected
// HKEY_LOCAL_MACHINE, and the whole collection against what Wine reports.
#include "inventory/specs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwctype>
#include <string>
#include <vector>

#include "foundation/lang.h"
#include "foundation/text.h"
#include "support/localtime.h"
#include "support/machine_key.h"

using health::GpuSpec;
using health::PcieLink;

namespace {

// Builds a MemoryModule from five values in the order maker, part, size in MB, speed in MT/s and
// type code; every other field keeps its default.
components::MemoryModule module(const std::string& manufacturer, const std::string& part, int sizeMb, int speed,
                                int type) {
    components::MemoryModule m;
    m.manufacturer = manufacturer;
    m.part = part;
    m.sizeMb = sizeMb;
    m.speedMts = speed;
    m.memoryType = type;
    return m;
}

// --- Text functions ----------------------------------------------------------------------------------

TEST(Text, CpuDisplayNames) {
    // Each pair is input and expected name. For example, the first input drops its trademark
    // marks, the "CPU" word and everything from "@", leaving four words. A trailing "N-Core" is
    // dropped only when N is all digits and a space comes before it, so "8-Core" goes but
    // "Eight-Core" and "x8-Core" stay.
    const std::pair<const char*, const char*> cases[] = {
        {"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", "Intel Core i7-8700"},
        {"AMD Ryzen 7 5800X 8-Core Processor", "AMD Ryzen 7 5800X"},
        {"AMD Ryzen 9 5900HX with Radeon Graphics", "AMD Ryzen 9 5900HX with Radeon Graphics"},
        {"AMD FX(tm)-8350 Eight-Core Processor", "AMD FX-8350 Eight-Core"},
        {"AMD Phenom II X6 Octa-Core", "AMD Phenom II X6 Octa-Core"},  // not all digits before "-Core"
        {"Some 8-Core", "Some"},
        {"Some x8-Core", "Some x8-Core"},
        {"-Core", "-Core"},                  // no space
        {" CPU", "CPU"},                     // not longer than the ending once squeezed
        {"Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", "Intel Xeon E5-2680 v4"},
        {"Intel(r) Atom(tm) CPU  CPU  Z3735F", "Intel Atom Z3735F"},
        {"Vendor(C) Chip CPU", "Vendor Chip"},
        {"  spaced   out  ", "spaced out"},
        {"", ""},
    };
    // Streaming the input makes a failure name the case that broke.
    for (const auto& [input, expected] : cases) EXPECT_EQ(health::cpuDisplayName(input), expected) << input;
}

TEST(Text, MemoryLinesAndVendors) {
    // The maker code is looked up in the vendor table, and 16384 MB becomes 16 GB. Type 26 has a
    // type name, so the speed is joined to it with a hyphen.
    EXPECT_EQ(health::memorySummary({module("80CE000080CE", "M471A2K43DB1-CWE", 16384, 3200, 26)}, 0),
              "Samsung M471A2K43DB1-CWE · 16 GB DDR4-3200");
    // A hexadecimal code missing from the table: the line starts with the part.
    EXPECT_EQ(health::memorySummary({module("ABCD", "PART-1", 8192, 2666, 24)}, 0), "PART-1 · 8 GB DDR3-2666");
    // No type name: the speed in MT/s; no speed either: the size alone; below 1024 MB: MB.
    EXPECT_EQ(health::memorySummary({module("Kingston", "", 512, 1600, 0)}, 0), "Kingston · 512 MB 1600 MT/s");
    // 1536 MB rounds half up to 2 GB. Type 99 has no name and the speed is zero, so the size
    // stands alone. An empty maker and part drop the " · " prefix.
    EXPECT_EQ(health::memorySummary({module("", "", 1536, 0, 99)}, 0), "2 GB");
    // The part is squeezed to "A B". Type 34 has a name but the speed is zero, so no "-speed"
    // suffix follows.
    EXPECT_EQ(health::memorySummary({module("", "  A   B ", 2048, 0, 34)}, 0), "A B · 2 GB DDR5");
    // An empty module list falls back to the byte total in the second argument, read in GiB:
    // 17179869184 bytes is 16 GiB.
    EXPECT_EQ(health::memorySummary({}, 17179869184ull), "16 GB");
    // One byte under half a GiB rounds to 0 GB, which gives empty text. Exactly half a GiB, on the
    // next line, rounds up to 1 GB.
    EXPECT_EQ(health::memorySummary({}, 536870911), "");
    EXPECT_EQ(health::memorySummary({}, 536870912), "1 GB");

    // Text is trimmed of spaces, and codes match in any case ("ce00"). "1234" is read as a code
    // missing from the table and gives empty. "ABC" and "04EFZ" are not taken as codes and come
    // back unchanged.
    const std::pair<const char*, const char*> vendors[] = {
        {"80AD000080AD", "SK hynix"}, {"  Kingston ", "Kingston"}, {"1234", ""},   {"ce00", "Samsung"},
        {"9B05ABCD", "Crucial"},      {"04EF", "Team"},           {"ABC", "ABC"}, {"04EFZ", "04EFZ"},
    };
    for (const auto& [input, expected] : vendors) EXPECT_EQ(health::memoryVendor(input), expected) << input;
}

TEST(Text, CapacitiesInDecimalUnits) {
    // Units are decimal, and 0 bytes gives empty text while 1 byte gives "0 GB". 999.5e9 bytes
    // rounds to 1000 GB and so shows as terabytes. Terabytes round to one decimal with ".0"
    // dropped: 1.9499e12 gives "1.9" and 1.95e12 gives "2".
    const std::pair<uint64_t, const char*> cases[] = {
        {0, ""},
        {1, "0 GB"},
        {512110190592ull, "512 GB"},
        {999499999999ull, "999 GB"},
        {999500000000ull, "1 TB"},
        {1000204886016ull, "1 TB"},
        {1500000000000ull, "1.5 TB"},
        {1949999999999ull, "1.9 TB"},
        {1950000000000ull, "2 TB"},
        {18000000000000ull, "18 TB"},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(health::capacityText(bytes), expected) << bytes;
}

TEST(Text, SpacesListsAndTrims) {
    // Only space runs are collapsed and trimmed, so the tab and the spaces beside it stay as a
    // run.
    EXPECT_EQ(health::squeezeSpaces("  a  b \t c  "), "a b \t c");
    EXPECT_EQ(health::squeezeSpaces("   "), "");
    // A space is inserted only when both parts are non-empty; otherwise the non-empty part, or
    // nothing, is returned.
    EXPECT_EQ(health::joinSpace(L"a", L"b"), L"a b");
    EXPECT_EQ(health::joinSpace(L"", L"b"), L"b");
    EXPECT_EQ(health::joinSpace(L"a", L""), L"a");
    EXPECT_EQ(health::joinSpace(L"", L""), L"");

    // The separator of joinList follows the global language set here: 0 gives the ideographic
    // comma and 1 gives ", ". The language is set back to 0 so later checks and tests see the same
    // setting.
    setLanguage(0, false);
    EXPECT_EQ(health::joinList({L"a", L"b", L"c"}), L"a、b、c");
    setLanguage(1, false);
    EXPECT_EQ(health::joinList({L"a", L"b"}), L"a, b");
    setLanguage(0, false);
    // Empty and single-item lists need no separator.
    EXPECT_EQ(health::joinList({}), L"");
    EXPECT_EQ(health::joinList({L"x"}), L"x");

    std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
    // Thirty characters exceed the limit of 28, so 28 are kept and an ellipsis is appended.
    EXPECT_EQ(health::trimmedWide(thirty), L"ABCDEFGHIJKLMNOPQRSTUVWXYZ12…");
    // Surrounding spaces, tabs, CR and LF are trimmed before the length is checked, so exactly 28
    // characters come back whole and without an ellipsis.
    EXPECT_EQ(health::trimmedWide(" \t" + thirty.substr(0, 28) + "\r\n"), fromUtf8(thirty.substr(0, 28)));
    EXPECT_EQ(health::trimmedWide(" \t\r\n"), L"");
    // A character outside the basic plane counts once: 28 of them stay whole, 29 are cut after 28.
    std::string emoji = "\xF0\x9F\x98\x80";
    std::string twentyEight, twentyNine;
    for (int i = 0; i < 28; ++i) twentyEight += emoji;
    // The cut after 28 characters falls between whole characters, so each surrogate pair stays
    // together in the result.
    twentyNine = twentyEight + emoji;
    EXPECT_EQ(health::trimmedWide(twentyEight), fromUtf8(twentyEight));
    EXPECT_EQ(health::trimmedWide(twentyNine), fromUtf8(twentyEight) + L"…");
}

// --- Local times (run once more under each zone of the suite) ------------------------------------------

TEST(LocalTimeParse, ConvertsFromTheZoneAndRejectsWrongShapes) {
    // forZone picks the expected tick count for the zone the suite is running under. When it gives
    // null, only the checks that need no exact value run.
    const char* expected = testtime::forZone("133549796960000000", "133549508960000000", "133549940960000000");
    if (expected) {
        // The expected text is parsed as base 10 so the two values compare as integers.
        EXPECT_EQ(health::parseLocalTime("2024-03-15 12:34:56"), std::strtoull(expected, nullptr, 10));
    }
    // A leap day in a leap year is accepted, shown by the result being non-zero.
    EXPECT_NE(health::parseLocalTime("2024-02-29 00:00:00"), 0u);

    // Zero means rejected. These cases cover out-of-range month, day, hour and minute, wrong
    // separators, a "T" in place of the space, wrong field widths, trailing characters, a sign in
    // the year and an empty string.
    const char* rejected[] = {
        "2024-13-15 12:34:56", "2024-03-32 00:00:00", "2024-03-15 24:00:00",
        "2024-03-15 12:60:00", "2024-00-15 12:34:56", "2024/03/15 12:34:56", "2024-03-15T12:34:56",
        "2024-03-15 12:34:5",  "2024-03-15 12:34:567", "2024-03-15 12:34:5x", "2024-3-15 12:34:56 ",
        "+024-03-15 12:34:56", "",                    "2024-03-15 12.34:56",
    };
    for (const char* text : rejected) EXPECT_EQ(health::parseLocalTime(text), 0u) << text;
}

// --- Rules over values ------------------------------------------------------------------------------------

TEST(Rules, ProductBoardBiosAndWindows) {
    // The maker and model are joined with a space, but a maker with no model gives no product at
    // all, while a model alone is kept.
    EXPECT_EQ(health::productText(L"LENOVO", L"20XW"), L"LENOVO 20XW");
    EXPECT_EQ(health::productText(L"LENOVO", L""), L"");
    EXPECT_EQ(health::productText(L"", L"20XW"), L"20XW");
    // The placeholder reads as empty in any case, so the maker alone gives no product.
    for (const wchar_t* placeholder : {L"To Be Filled By O.E.M.", L"to be filled by o.e.m.", L"  TO BE FILLED BY O.E.M. "})
        EXPECT_EQ(health::productText(L"ASRock", health::registryText(placeholder)), L"") << placeholder;

    // The full maker string, in any case, is swapped for its short form. A maker that only partly
    // matches is kept as written.
    EXPECT_EQ(health::boardText(L"ASUSTeK COMPUTER INC.", L"ROG STRIX B550-F"), L"ASUS ROG STRIX B550-F");
    EXPECT_EQ(health::boardText(L"asustek computer inc.", L""), L"ASUS");
    EXPECT_EQ(health::boardText(L"ASUSTeK Computer", L"X"), L"ASUSTeK Computer X");
    EXPECT_EQ(health::boardText(L"", L"B550"), L"B550");

    // Only a two-digit MM/DD/YYYY date is rewritten to YYYY-MM-DD. Every other shape, including
    // one already in ISO form, is returned unchanged.
    const std::pair<const wchar_t*, const wchar_t*> dates[] = {
        {L"03/15/2023", L"2023-03-15"}, {L"2023-03-15", L"2023-03-15"}, {L"3/15/2023", L"3/15/2023"},
        {L"03-15-2023", L"03-15-2023"}, {L"03/15/20234", L"03/15/20234"}, {L"", L""},
    };
    for (const auto& [input, expected] : dates) EXPECT_EQ(health::biosDateText(input), expected) << toUtf8(input);

    // A build of 22000 or more turns "Windows 10" into "Windows 11" (22631 does, 21999 does not),
    // and a non-empty display version is appended after a space.
    EXPECT_EQ(health::osText(L"Windows 10 Pro", L"22631", L"23H2"), L"Windows 11 Pro 23H2");
    EXPECT_EQ(health::osText(L"Windows 10 Pro", L"19045", L"22H2"), L"Windows 10 Pro 22H2");
    EXPECT_EQ(health::osText(L"Windows 10 Home", L"22000", L""), L"Windows 11 Home");
    EXPECT_EQ(health::osText(L"Windows 10 Home", L"21999", L""), L"Windows 10 Home");
    EXPECT_EQ(health::osText(L"Microsoft Windows 10", L"18362", L""), L"Microsoft Windows 10");
    EXPECT_EQ(health::osText(L"Windows 10 Pro", L"", L""), L"Windows 10 Pro");
    // The server name holds no "Windows 10", so only the version is appended.
    EXPECT_EQ(health::osText(L"Windows Server 2022", L"26100", L"24H2"), L"Windows Server 2022 24H2");
}

TEST(Rules, RegistryTextsAndPlaceholders) {
    // Only spaces are trimmed, and a placeholder must make up the whole trimmed text in any case;
    // "O.E.M. board" is therefore kept.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"  ASUS  ", L"ASUS"},         {L"   ", L""},
        {L"System Product Name", L""},  {L"SYSTEM MANUFACTURER", L""},
        {L"Default string", L""},       {L"not applicable", L""},
        {L"O.E.M.", L""},               {L"O.E.M. board", L"O.E.M. board"},
        {L"\tDefault string", L"\tDefault string"},  // only spaces are trimmed
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(health::registryText(input), expected) << toUtf8(input);
}

TEST(Rules, DisplaysAndDriverDates) {
    // A refresh rate of 0 or 1 is left out; a higher one is appended as " · N Hz".
    EXPECT_EQ(health::displayText(1920, 1080, 1), L"1920×1080");
    EXPECT_EQ(health::displayText(1920, 1080, 0), L"1920×1080");
    EXPECT_EQ(health::displayText(2560, 1440, 144), L"2560×1440 · 144 Hz");
    // M-D-YYYY is reordered to YYYY-MM-DD with month and day padded to two digits. Missing parts
    // or slashes give empty text.
    EXPECT_EQ(health::driverDateText(L"12-17-2026"), L"2026-12-17");
    EXPECT_EQ(health::driverDateText(L"1-2-2020"), L"2020-01-02");
    EXPECT_EQ(health::driverDateText(L"12-17"), L"");
    EXPECT_EQ(health::driverDateText(L"2026/12/17"), L"");
    EXPECT_EQ(health::driverDateText(L""), L"");
}

TEST(Rules, FirmwareTypeTpmAndDisplayFilter) {
    const struct {
        bool read;
        uint32_t type;
        int uefi;
    } firmware[] = {
        {true, 2, 1},    // FirmwareTypeUefi
        {true, 1, 0},    // FirmwareTypeBios: legacy
        {true, 0, -1},   // FirmwareTypeUnknown
        {true, 3, 0},    // another known value: not UEFI
        {false, 2, -1},  // the call failed or is missing
    };
    // uefiOf gives 1 for type 2, -1 for type 0 and 0 for other types. When the read failed it
    // gives -1 whatever the type.
    for (const auto& c : firmware) EXPECT_EQ(health::uefiOf(c.read, c.type), c.uefi) << c.read << " " << c.type;

    // After a result of 0, version word 2 gives "2.0" and 1 gives "1.2", and any other word gives
    // empty. Only the not-found code sets tpmNotFound.
    const struct {
        uint32_t result, versionWord;
        const wchar_t* version;
        bool notFound;
    } tpm[] = {
        {0, 2, L"2.0", false},
        {0, 1, L"1.2", false},
        {0, 3, L"", false},
        {0, 0, L"", false},
        {0x8028400F, 2, L"", true},  // TBS_E_TPM_NOT_FOUND: the version word is not read
        {0x80284001, 2, L"", false},  // any other failure says nothing
    };
    for (const auto& c : tpm) {
        // A fresh Specs for each case keeps one case's fields from leaking into the next.
        health::Specs specs;
        health::applyTpmInfo(c.result, c.versionWord, specs);
        EXPECT_EQ(specs.tpmVersion, c.version) << c.result << " " << c.versionWord;
        EXPECT_EQ(specs.tpmNotFound, c.notFound) << c.result << " " << c.versionWord;
    }

    // A display is listed only with the attached bit set and the mirroring bit clear; the primary
    // bit alone is not enough.
    const struct {
        DWORD flags;
        bool listed;
    } displays[] = {
        {DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, true},
        {DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE, true},
        {DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_MIRRORING_DRIVER, false},  // 0x8
        {DISPLAY_DEVICE_PRIMARY_DEVICE, false},                                          // not attached (0x1 clear)
        {0, false},
    };
    for (const auto& c : displays) EXPECT_EQ(health::listedDisplay(c.flags), c.listed) << c.flags;
}

TEST(Rules, CardBrandNeedsAKnownVendorAndAPlausibleLink) {
    const std::wstring asus = L"PCI\\VEN_10DE&DEV_2484&SUBSYS_147D1043&REV_A1";
    // From the cases, the four fields are current speed and width, then maximum speed and width.
    // The pair used is the current one, or the maximum one when the current one is not there, and
    // it needs a speed of 1 to 6 and a width of 1 to 32 for any brand to be given.
    const PcieLink current{4, 16, 0, 0};
    // The brand comes from the last four hex digits of the eight after "SUBSYS_", matched in any
    // case. Fewer digits, a non-hex digit, a zero vendor, no SUBSYS field or an empty id all give
    // empty text.
    const struct {
        std::wstring id;
        PcieLink link;
        const wchar_t* brand;
    } cases[] = {
        {asus, current, L"ASUS"},
        {asus, {0, 0, 4, 16}, L"ASUS"},       // the maximum pair when the current one is not there
        {asus, {7, 16, 0, 0}, L""},           // speed beyond 6
        {asus, {4, 33, 4, 0}, L""},           // width beyond 32, maximum width missing
        {asus, {6, 32, 0, 0}, L"ASUS"},
        {asus, {1, 1, 0, 0}, L"ASUS"},
        {asus, {}, L""},
        {L"PCI\\VEN_1002&DEV_73BF&SUBSYS_0E3A1DA2", current, L"Sapphire"},
        {L"PCI\\VEN_1002&DEV_73BF&SUBSYS_0e3a1da2", current, L"Sapphire"},
        {L"PCI\\VEN_10DE&DEV_2484&SUBSYS_12341EAE", current, L"XFX"},
        {L"PCI\\VEN_10DE&DEV_2484&SUBSYS_1234F111", current, L"Framework"},
        {L"PCI\\VEN_10DE&DEV_2484&SUBSYS_1234ABCD", current, L""},  // not in the table
        {L"PCI\\VEN_0000&DEV_0000&SUBSYS_00000000&REV_00", current, L""},
        {L"PCI\\VEN_10DE&DEV_2484&SUBSYS_1471043", current, L""},  // 14 characters from "SUBSYS_"
        {L"PCI\\VEN_10DE&DEV_2484&SUBSYS_147D10G3", current, L""},
        {L"PCI\\VEN_10DE&DEV_2484", current, L""},
        {L"", current, L""},
    };
    for (const auto& c : cases) EXPECT_EQ(health::cardBrand(c.id, c.link), c.brand) << toUtf8(c.id);
}

// --- Registry reads (HKEY_LOCAL_MACHINE redirected) ---------------------------------------------------------

const std::wstring kTestKey = L"SOFTWARE\\RoZaruzeSpecs";
// This is the display adapter class key, whose numbered subkeys readDriverInfo walks.
const std::wstring kClassKey = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";

std::wstring classKey(int number) {
    wchar_t text[8];
    // "%04d" pads to four digits, so 3 becomes "0003"; eight characters hold up to seven digits
    // plus the terminator.
    swprintf(text, 8, L"%04d", number);
    return kClassKey + L"\\" + text;
}

TEST(Registry, StringsUpTo254CharactersOfTypeSz) {
    RedirectedMachineKey hklm;
    // ASSERT ends the test if the redirect failed, before any value is written.
    ASSERT_TRUE(hklm.ok());
    // 254 characters are read back, and one more makes the read give empty text.
    std::wstring fits(254, L'x'), tooLong(255, L'y');
    hklm.setText(kTestKey, L"Fits", fits);
    hklm.setText(kTestKey, L"TooLong", tooLong);
    hklm.setText(kTestKey, L"Padded", L"  Board  ");
    hklm.setText(kTestKey, L"Placeholder", L" to be filled by O.E.M. ");
    // Only REG_SZ values are read as text; the expand-string, multi-string and number values below
    // all give empty.
    hklm.setText(kTestKey, L"Expand", L"%SystemRoot%", REG_EXPAND_SZ);
    hklm.setText(kTestKey, L"Multi", L"a", REG_MULTI_SZ);
    DWORD number = 7;
    hklm.set(kTestKey, L"Number", &number, sizeof number, REG_DWORD);
    uint64_t wide = 9;
    hklm.set(kTestKey, L"Wide", &wide, sizeof wide, REG_QWORD);

    const std::pair<const wchar_t*, std::wstring> texts[] = {
        {L"Fits", fits},       {L"TooLong", L""}, {L"Padded", L"Board"}, {L"Placeholder", L""},
        {L"Expand", L""},      {L"Multi", L""},   {L"Number", L""}, {L"Missing", L""},
    };
    for (const auto& [name, expected] : texts)
        EXPECT_EQ(health::hklmString(kTestKey.c_str(), name), expected) << toUtf8(name);
    EXPECT_EQ(health::hklmString(L"SOFTWARE\\NoSuchKey", L"Fits"), L"");

    // out starts at 42 so the checks can prove that a failed read leaves it untouched.
    uint32_t out = 42;
    EXPECT_TRUE(health::hklmDword(kTestKey.c_str(), L"Number", out));
    EXPECT_EQ(out, 7u);
    out = 42;
    // A QWORD, a string and a missing value are each refused.
    for (const wchar_t* name : {L"Wide", L"Padded", L"Missing"}) {
        EXPECT_FALSE(health::hklmDword(kTestKey.c_str(), name, out)) << toUtf8(name);
        EXPECT_EQ(out, 42u);
    }
}

TEST(Registry, DriverInfoFromTheFirstMatchingClassKey) {
    RedirectedMachineKey hklm;
    ASSERT_TRUE(hklm.ok());
    uint64_t eightGb = 8ull << 30;
    DWORD fourGb = 0xFFFFFFFF;
    // Subkey 0000 has another description and is passed over; 0001 and 0002 do not exist and do
    // not stop the walk.
    hklm.setText(classKey(0), L"DriverDesc", L"Other Adapter");
    hklm.setText(classKey(0), L"DriverVersion", L"1.0");
    hklm.setText(classKey(3), L"DriverDesc", L"nvidia geforce rtx 3060");
    hklm.set(classKey(3), L"HardwareInformation.qwMemorySize", &eightGb, sizeof eightGb, REG_QWORD);
    hklm.setText(classKey(3), L"DriverVersion", L"31.0.15.3623");
    hklm.setText(classKey(3), L"DriverDate", L"12-17-2026");
    hklm.setText(classKey(4), L"DriverDesc", L"NVIDIA GeForce RTX 3060");  // a later match is never read
    hklm.setText(classKey(4), L"DriverVersion", L"9.9");

    GpuSpec gpu;
    gpu.name = L"NVIDIA GeForce RTX 3060";
    // The lowercase description in 0003 matches the name, so the match ignores case, and the first
    // match found supplies memory, version and date.
    health::readDriverInfo(gpu);
    EXPECT_EQ(gpu.memoryBytes, eightGb);
    EXPECT_EQ(gpu.driverVersion, L"31.0.15.3623");
    EXPECT_EQ(gpu.driverDate, L"2026-12-17");

    // A memory size of another type is not taken; a date that does not read stays empty.
    hklm.set(classKey(3), L"HardwareInformation.qwMemorySize", &fourGb, sizeof fourGb, REG_DWORD);
    hklm.setText(classKey(3), L"DriverDate", L"2026");
    // A fresh GpuSpec keeps the first read's memory size and date from hiding the changed results.
    GpuSpec second;
    second.name = L"NVIDIA GeForce RTX 3060";
    health::readDriverInfo(second);
    EXPECT_EQ(second.memoryBytes, 0u);
    EXPECT_EQ(second.driverVersion, L"31.0.15.3623");
    EXPECT_EQ(second.driverDate, L"");

    // Keys after 0015 are never looked at.
    hklm.setText(classKey(15), L"DriverDesc", L"Card Fifteen");
    hklm.setText(classKey(15), L"DriverVersion", L"15");
    hklm.setText(classKey(16), L"DriverDesc", L"Card Sixteen");
    hklm.setText(classKey(16), L"DriverVersion", L"16");
    // 0015 is still read but 0016 is not, so the walk covers sixteen subkeys, 0000 to 0015.
    GpuSpec fifteen, sixteen;
    fifteen.name = L"Card Fifteen";
    sixteen.name = L"Card Sixteen";
    health::readDriverInfo(fifteen);
    health::readDriverInfo(sixteen);
    EXPECT_EQ(fifteen.driverVersion, L"15");
    EXPECT_EQ(sixteen.driverVersion, L"");
    EXPECT_EQ(sixteen.driverDate, L"");
}

// --- The whole collection, as Wine reports this PC ------------------------------------------------------

bool isDigits(const std::wstring& text) {
    // Empty text counts as not digits, so an empty year piece fails the check below.
    if (text.empty()) return false;
    for (wchar_t c : text)
        if (!std::iswdigit(c)) return false;
    return true;
}

// These expectations hold only for the values Wine gives, so the test is tied to that platform.
TEST(Collect, WhatWineReports) {
    health::Specs specs = health::collectSpecs();
    EXPECT_EQ(specs.os, L"Microsoft Windows 10");
    EXPECT_EQ(specs.build, L"18362");  // no UBR
    EXPECT_EQ(specs.product, L"");     // Wine's BIOS values are empty
    EXPECT_EQ(specs.board, L"");
    EXPECT_EQ(specs.biosDate, L"");
    EXPECT_EQ(specs.architecture, L"x64");
    EXPECT_GT(specs.logicalProcessors, 0);
    EXPECT_GT(specs.physicalCores, 0);
    // One physical core can run one or more logical processors, never fewer.
    EXPECT_LE(specs.physicalCores, specs.logicalProcessors);
    EXPECT_GT(specs.cpuMhz, 0u);
    EXPECT_GT(specs.installedMemoryBytes, 0u);
    EXPECT_EQ(specs.uefi, -1);        // no firmware type query
    EXPECT_EQ(specs.secureBoot, -1);  // no SecureBoot key
    EXPECT_TRUE(specs.tpmNotFound);
    EXPECT_EQ(specs.tpmVersion, L"");
    EXPECT_EQ(specs.totalSlots, 0);
    EXPECT_EQ(specs.usedSlots, 0);
    // The size is asserted first so that indexes 4 and 7 exist before they are read.
    ASSERT_EQ(specs.installDate.size(), 10u);
    EXPECT_TRUE(isDigits(specs.installDate.substr(0, 4)) && specs.installDate[4] == L'-' && specs.installDate[7] == L'-');

    // Asserting the size first means gpus[0] exists for the checks below.
    ASSERT_EQ(specs.gpus.size(), 1u);
    EXPECT_EQ(specs.gpus[0].name, L"Wine Adapter");
    EXPECT_EQ(specs.gpus[0].brand, L"");
    EXPECT_EQ(specs.gpus[0].driverVersion, L"");  // the class key has none
    EXPECT_EQ(specs.gpus[0].memoryBytes, 0u);
    // Only the length is checked because the date changes each day.
    EXPECT_EQ(specs.gpus[0].driverDate.size(), 10u);  // today, from "MM-DD-YYYY"

    for (const std::wstring& display : specs.displays) {
        // ASSERT stops the loop before substr when the separator is missing, and the digits before
        // it are the width.
        size_t times = display.find(L"×");
        ASSERT_NE(times, std::wstring::npos) << toUtf8(display);
        EXPECT_TRUE(isDigits(display.substr(0, times))) << toUtf8(display);
    }
}

}  // namespace
