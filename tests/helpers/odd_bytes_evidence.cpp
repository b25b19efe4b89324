// Test helper: writes the evidence members that carry firmware and device texts ("smart",
// "hw_anchors", "component_codes", "hardware_key", "fingerprint") for a fake drive and an SMBIOS
// table whose texts are not UTF-8, as one JSON object on standard output. The bytes are fixed here;
// tests/cli/test_odd_bytes.py reads the document strictly and recomputes the codes from the same bytes.
//   drive 0: vendor B5 "Disk", product "X1", serial FF FE 80 "1234", firmware "1.0" C3 (cut)
//   SMBIOS:  type 1 UUID 00 01 .. 0F, type 2 serial FF FF "A", type 4 socket "AM5" ED A0 80, 8 cores
//            16 threads, type 17 8192 MB serial "M" C0 AF
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "inventory/components.h"
#include "inventory/components_testing.h"
#include "inventory/smart.h"
#include "tests/support/fake_drives.h"
#include "tests/support/helper_io.h"

namespace {

struct Structure {
    std::vector<uint8_t> area;
    std::vector<std::string> strings;
};

std::vector<uint8_t> table(const std::vector<Structure>& structures) {
    std::vector<uint8_t> body;
    for (const Structure& s : structures) {
        body.insert(body.end(), s.area.begin(), s.area.end());
        for (const std::string& text : s.strings) {
            body.insert(body.end(), text.begin(), text.end());
            body.push_back(0);
        }
        body.push_back(0);
        if (s.strings.empty()) body.push_back(0);
    }
    std::vector<uint8_t> out = {0, 3, 2, 0};  // calling method, SMBIOS 3.2, DMI revision
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(body.size() >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Structure structure(uint8_t type, size_t length, std::vector<std::string> strings = {}) {
    Structure s{std::vector<uint8_t>(length), std::move(strings)};
    s.area[0] = type;
    s.area[1] = uint8_t(length);
    return s;
}

std::vector<uint8_t> oddTable() {
    Structure system = structure(1, 0x1B);
    for (int i = 0; i < 16; ++i) system.area[8 + i] = uint8_t(i);
    Structure board = structure(2, 0x0F, {"\xFF\xFF" "A"});
    board.area[7] = 1;
    Structure processor = structure(4, 0x30, {"AM5\xED\xA0\x80"});
    processor.area[0x04] = 1;
    processor.area[0x23] = 8;
    processor.area[0x25] = 16;
    Structure memory = structure(17, 0x28, {"M\xC0\xAF"});
    memory.area[0x0D] = 0x20;  // 8192 MB
    memory.area[0x18] = 1;
    return table({system, board, processor, memory});
}

}  // namespace

int wmain() {
    fakedev::FakeIo io;
    fakedev::Device& drive = io.drive(0);
    drive.descriptor = fakedev::answer(fakedev::descriptor("\xB5" "Disk", "X1", "1.0\xC3", "\xFF\xFE\x80" "1234", 11));
    drive.length = fakedev::answer(fakedev::u64Bytes(512110190592));

    std::vector<uint8_t> smbios = oddTable();
    std::string uuid, boardSerial;
    components::smbiosIdentity(smbios, uuid, boardSerial);
    components::CodeSet codes = components::codesOf(components::codeTextsOf(smbios, "", io));
    std::string fingerprint = components::fingerprintOf(uuid, boardSerial);
    smart::Drive boot;
    smart::Identify(0, boot, io);

    JsonWriter w;
    w.BeginObject();
    w.Key("smart");
    smart::WriteJson(w, smart::Drives(io));
    components::writeAnchors(w, false, boardSerial, boot.serial, uuid);
    w.Key("component_codes");
    components::writeCodeSet(w, codes);
    w.Key("hardware_key").String(components::HardwareKey(codes, fingerprint));
    w.Key("fingerprint").String(fingerprint);
    w.EndObject();
    helperio::writeStdout(w.text);
    return 0;
}
