#include "diagfile/exporter.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <functional>
#include <vector>

#include "build_settings.h"
#include "diagfile/qnpack.h"
#include "diagfile/rules.h"
#include "diagfile/zip.h"
#include "foundation/crashlog.h"
#include "foundation/crypto.h"
#include "foundation/handles.h"
#include "foundation/json.h"
#include "foundation/lang.h"
#include "foundation/ps.h"
#include "foundation/sinks.h"
#include "foundation/text.h"
#include "inventory/components.h"
#include "inventory/dumps.h"
#include "inventory/health.h"
#include "inventory/smart.h"
#include "sensors/sensors.h"

namespace exporter {

namespace {

constexpr DWORD kCopyPiece = 0x100000;
constexpr uint64_t kOwnDumpLimit = 33554432;      // 32 MiB
constexpr uint64_t kWindowsDumpLimit = 536870912;  // 512 MiB
constexpr int kCrashDays = 30;

// ZIP32: every size and offset below 0xFFFFFFFF.
constexpr uint64_t kZipLimit = 0xFFFFFFFF;
constexpr uint64_t kLocalHeader = 30;
constexpr uint64_t kDescriptor = 16;
constexpr uint64_t kCentralEntry = 46;
constexpr uint64_t kEndRecord = 22;
// The sealed container: its header, and a tag and length per MiB chunk (the last one partial or empty).
constexpr uint64_t kSealHeader = 44;
constexpr uint64_t kSealPerChunk = 20;
constexpr uint64_t kSealChunk = 0x100000;
// A later ZIP wrapping may name the entry after any file name (255 UTF-16 units, 3 bytes each in UTF-8).
constexpr uint64_t kShellNameRoom = 1024;

SinkFilter g_sinkFilter = nullptr;
std::string (*g_deviceIdSource)(std::string& idSource) = nullptr;

// The entry of a ZIP-wrapped file: the target's name without its last four characters, plus ".qnd".
std::string qndEntryName(const std::wstring& target) {
    std::wstring name = fileNameOf(target);
    if (name.size() >= 4) name.resize(name.size() - 4);
    return toUtf8(name + L".qnd");
}

bool copyInto(HANDLE source, Sink& out) {
    std::vector<char> piece(kCopyPiece);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(source, piece.data(), kCopyPiece, &got, nullptr)) return false;
        if (got == 0) return true;
        if (!out.Write(piece.data(), got)) return false;
    }
}

// Counts what passes into the sink below.
class CountingSink : public Sink {
public:
    explicit CountingSink(Sink& out) : out_(out) {}
    bool Write(const void* data, uint64_t size) override {
        count += size;
        return out_.Write(data, size);
    }
    uint64_t count = 0;

private:
    Sink& out_;
};

// Local time with its offset from UTC: "Z" for none, else "+hh:mm" or "-hh:mm".
std::string isoNow() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    TIME_ZONE_INFORMATION zone{};
    DWORD kind = GetTimeZoneInformation(&zone);
    long bias = zone.Bias;
    if (kind == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
    else if (kind == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
    char text[40];
    if (bias == 0) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                      t.wSecond);
    } else {
        long magnitude = bias < 0 ? -bias : bias;
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", t.wYear, t.wMonth, t.wDay, t.wHour,
                      t.wMinute, t.wSecond, bias < 0 ? '+' : '-', magnitude / 60, magnitude % 60);
    }
    return text;
}

// Eight hex digits of the lower-cased host name's SHA-256: a stable id that does not show the name.
std::string hostDeviceId(const std::string& host) {
    std::string lowered = toLowerAscii(host);
    uint8_t digest[32];
    if (!sha256(lowered.data(), lowered.size(), digest)) return {};
    return hexEncode(digest, 4);
}

// The body writes one JSON value inside the named step; null when the step is skipped or throws.
JVal stepValue(const char* step, const std::function<void(JsonWriter&)>& body) {
    JVal value;
    JsonWriter writer;
    if (crashlog::RunStep(step, [&] { body(writer); }) && !writer.text.empty()) parseJson(writer.text, value);
    return value;
}

// As stepValue for a step that opens the physical drives: bounded as the disk read is, so the body
// gets copies of what it needs and null comes back when the drives did not answer in time.
JVal driveStepValue(const char* step, std::function<void(JsonWriter&)> body) {
    JVal value;
    std::string text;
    auto write = [body = std::move(body)](std::string& out) {
        JsonWriter writer;
        body(writer);
        out = std::move(writer.text);
    };
    if (health::RunDriveStep(step, write, text) && !text.empty()) parseJson(text, value);
    return value;
}

JVal psSection(JsonWriter& document, const char* key, const char* script, const char* step) {
    JVal value;
    std::string out;
    bool ran = false;
    crashlog::RunStep(step, [&] { ran = ps::RunNamed(script, out); });
    if (ran && !parseJson(out, value)) value = JVal{};
    document.Key(key).Value(value);
    return value;
}

std::string evidence(const Options& options, const char* trigger, const dumps::Scan& scan) {
    const std::string host = hostName();
    std::string hostValue = host;
    std::string source;
    std::string deviceId = g_deviceIdSource ? g_deviceIdSource(source) : components::DeviceId(source);
    if (deviceId.empty()) {
        deviceId = "qn-" + toLowerAscii(host);
        source = "hostname";
    }
    if (options.maskHostname) {
        hostValue = "<HOST>";
        if (source == "hostname") deviceId = "qn-" + hostDeviceId(host);
    }

    JsonWriter w;
    w.BeginObject();
    w.Key("schema_version").String("1.2");
    w.Key("device_id").String(deviceId);
    w.Key("device_id_source").String(source);
    w.Key("hostname").String(hostValue);
    w.Key("collected_at").String(isoNow());
    w.Key("app_version").String(build::kVersion);
    w.Key("trigger").String(trigger ? trigger : "");
    w.Key("masking").BeginObject();
    w.Key("accounts").Bool(options.maskAccounts);
    w.Key("serials").Bool(options.maskSerials);
    w.Key("hostname").Bool(options.maskHostname);
    w.EndObject();
    w.Key("collector").BeginObject();
    w.Key("impl").String("client-win32");
    w.Key("phase").Int(2);
    w.Key("lang").String(languageCode());
    w.Key("sensor_sources").String("lhm-wmi,asuswmi,oem,acpitz,perfcpu");
    w.EndObject();

    // null when the drives did not answer in time, as for a failed step.
    JVal smartValue;
    std::vector<smart::Drive> drives;
    if (health::ReadDrives(drives)) {
        JsonWriter own;
        smart::WriteJson(own, drives);
        if (!parseJson(own.text, smartValue)) smartValue = JVal{};
    }
    w.Key("smart").Value(smartValue);

    JVal dumpsValue;
    WriteDumpsSection(w, scan, dumpsValue);
    w.Key("bugchecks");
    dumps::WriteBugchecks(w, scan);

    psSection(w, "system", "SystemInfo", "evidence.system_info");
    psSection(w, "device_errors", "DeviceErrors", "evidence.device_errors");
    psSection(w, "disk_health", "DiskHealth", "evidence.disk_health");
    psSection(w, "health_checks", "HealthChecks", "evidence.health_checks");
    JVal crashEvents = psSection(w, "crash_events", "CrashEvents", "evidence.crash_events");
    JVal recentEvents = psSection(w, "recent_events", "RecentEvents", "evidence.recent_events");

    auto held = [](const JVal& v) { return v.type == JVal::kNull ? nullptr : &v; };
    JVal findings = stepValue("evidence.rules", [&](JsonWriter& out) {
        rules::Evidence input(held(dumpsValue), held(crashEvents), held(recentEvents), held(smartValue));
        rules::WriteFindings(out, rules::Run(input));
    });
    w.Key("local_rules_hit").Value(findings);

    bool collected = false;
    sensors::Snapshot snapshot;
    std::string raw;
    // The group journals a throw as an incident and goes on; the flag then stays false.
    crashlog::RunGroup("evidence.sensors", [&] {
        sensors::Collect(true, snapshot, raw);
        collected = true;
    });
    w.Key("sensors");
    JVal rawValue;
    if (!collected) w.Null();
    else if (!raw.empty() && parseJson(raw, rawValue)) w.Value(rawValue);
    else sensors::WriteJson(w, snapshot);

    JVal env = stepValue("evidence.sensor_env", [](JsonWriter& out) {
        JsonWriter own;
        if (sensors::Env(own)) out.Raw(own.text);
    });
    w.Key("sensor_env").Value(env);

    // Both open every physical drive: without the drives in time neither is written, so no hardware
    // key is made with an empty disk part.
    JVal codes = driveStepValue("evidence.component_codes", [deviceId](JsonWriter& out) {
        out.BeginObject();
        components::WriteComponents(out, deviceId);
        out.EndObject();
    });
    if (codes.type == JVal::kObject) {
        for (const JVal::Member& m : codes.members) w.Key(m.name).Value(m.value);
    } else {
        for (const char* key : {"component_codes", "hardware_key", "factory_component_codes", "component_change"})
            w.Key(key).Null();
    }

    JVal anchors = driveStepValue("evidence.hw_anchors", [maskSerials = options.maskSerials](JsonWriter& out) {
        out.BeginObject();
        components::WriteAnchors(out, maskSerials);
        out.EndObject();
    });
    if (anchors.type == JVal::kObject)
        for (const JVal::Member& m : anchors.members) w.Key(m.name).Value(m.value);

    crashlog::WriteIncidents(w, kCrashDays);
    w.EndObject();

    return maskDocument(w.text, options, host) + "\n";
}

std::string maskedLabel(bool masked) { return toUtf8(masked ? tr("已遮蔽") : tr("未遮蔽")); }

std::string readme(const Options& options) {
    std::string t = toUtf8(tr("RoZaruze 診斷證據包")) + "\r\n===================\r\n\r\n";
    t += toUtf8(tr("內容：")) + "\r\n";
    t += "  evidence.json — " + toUtf8(tr("系統資訊、感測器、磁碟健康(SMART)、當機/事件紀錄、BugCheck 摘要")) + "\r\n";
    if (options.includeDumps)
        t += "  dumps/        — " + toUtf8(tr("Windows 藍屏 minidump 原始檔（含記憶體片段，屬敏感資料）")) + "\r\n";
    t += "\r\n" +
         toUtf8(trf("遮蔽狀態：帳號/路徑=%s、硬體序號=%s、主機名稱=%s",
                    {fromUtf8(maskedLabel(options.maskAccounts)), fromUtf8(maskedLabel(options.maskSerials)),
                     fromUtf8(maskedLabel(options.maskHostname))})) +
         "\r\n";
    if (options.plain)
        t += "\r\n" +
             toUtf8(tr("※ 這份是【未加密】的證據包（技師端手動匯出）。客戶端產生的診斷檔是加密的 .qnd，只有技師版開得了。")) +
             "\r\n";
    t += "\r\n" + toUtf8(tr("用途：上傳夸諾後台 / 交付分析，用於診斷當機與硬體問題。")) + "\r\n";
    t += toUtf8(tr("隱私：被遮蔽的欄位以 <USER> / <REDACTED> / <HOST> 取代；dump 檔可能含當機當下的記憶體內容，請僅交付信任對象。")) +
         "\r\n";
    return t;
}

void noteExportEnd() { crashlog::Note("匯出結束"); }

bool writeEntries(Sink& out, const Options& options, const char* trigger, Result& result) {
    crashlog::FillPendingEvents();
    crashlog::Note(std::string("匯出開始 trigger=") + (trigger ? trigger : "") +
                   " dumps=" + (options.includeDumps ? "true" : "false") + " plain=" + (options.plain ? "true" : "false"));
    dumps::Scan scan;
    crashlog::RunStep("export.scan_dumps", [&] { scan = dumps::Collect(true); });

    CountingSink counted(out);
    zip::ZipWriter zip(counted);
    uint64_t central = 0;
    auto added = [&](const std::string& name) { central += kCentralEntry + name.size(); };

    const std::string document = evidence(options, trigger, scan);
    if (!zip.AddBytes("evidence.json", document.data(), document.size())) return false;
    added("evidence.json");
    const std::string about = readme(options);
    if (!zip.AddBytes("README.txt", about.data(), about.size())) return false;
    added("README.txt");

    for (const crashlog::Report& report : crashlog::RecentReports(kCrashDays)) {
        std::string text = options.maskAccounts ? maskAccounts(report.text) : report.text;
        std::string name = "crash/" + report.file;
        if (!zip.AddBytes(name, text.data(), text.size())) return false;
        added(name);
    }
    for (const std::wstring& path : crashlog::RecentDumps(kCrashDays)) {
        WIN32_FILE_ATTRIBUTE_DATA attributes;
        if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) continue;
        uint64_t size = (uint64_t(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
        if (size > kOwnDumpLimit) continue;
        std::string name = "crash/" + toUtf8(fileNameOf(path));
        int got = zip.AddFile(name, path);
        if (got == zip::ZipWriter::kArchiveBroken) return false;
        if (got != zip::ZipWriter::kSourceUnopened) added(name);
    }

    if (options.includeDumps) {
        for (const dumps::Dump& dump : scan.dumps) {
            std::wstring path = fromUtf8(dump.path);
            std::wstring shown = fileNameOf(path);
            std::string name = "dumps/" + toUtf8(shown);
            std::wstring megabytes = std::to_wstring(dump.sizeBytes >> 20);
            if (dump.sizeBytes > kWindowsDumpLimit || !dumpFits(counted.count, central, name.size(), dump.sizeBytes)) {
                result.notes.push_back(trf("%s（%d MB，超過上限，請另行上傳）", {shown, megabytes}));
                continue;
            }
            int got = zip.AddFile(name, path);
            if (got == zip::ZipWriter::kArchiveBroken) return false;
            if (got == zip::ZipWriter::kAdded) ++result.dumpsCopied;
            else if (got == zip::ZipWriter::kSourceUnopened) result.notes.push_back(trf("%s（開啟失敗）", {shown}));
            else result.notes.push_back(trf("%s（複製失敗）", {shown}));
            if (got != zip::ZipWriter::kSourceUnopened) added(name);
        }
    }
    return zip.Finish();
}

bool writeInner(Sink& out, const Options& options, const char* trigger, Result& result) {
    bool ok = false;
    try {
        if (g_sinkFilter) {
            std::unique_ptr<Sink> filtered = g_sinkFilter(out);
            ok = writeEntries(*filtered, options, trigger, result);
        } else {
            ok = writeEntries(out, options, trigger, result);
        }
    } catch (...) {
        noteExportEnd();
        throw;
    }
    noteExportEnd();
    return ok;
}

}  // namespace

void WriteDumpsSection(JsonWriter& document, const dumps::Scan& scan, JVal& forRules) {
    document.Key("dumps");
    dumps::WriteJson(document, scan);
    // The rules read four texts of each dump and never the drivers' lists, which are nearly all of a
    // large section: those texts alone go through the same writer and reader, so the rules get them as
    // the written section gives them back (a byte that starts no UTF-8 sequence as U+FFFD), at the cost
    // of the dumps and not of their drivers.
    JsonWriter read;
    read.BeginObject().Key("dumps").BeginArray();
    for (const dumps::Dump& d : scan.dumps) {
        read.BeginObject();
        read.Key("crashTime").String(d.crashTime);
        read.Key("modTime").String(d.modTime);
        read.Key("bugCheckCode").String(d.bugCheckCode);
        read.Key("causedBy").String(d.causedBy);
        read.EndObject();
    }
    read.EndArray().EndObject();
    if (!parseJson(read.text, forRules)) forRules = JVal{};
}

bool dumpFits(uint64_t packageBytes, uint64_t centralBytes, uint64_t nameLength, uint64_t dumpSize) {
    uint64_t package = packageBytes + kLocalHeader + nameLength + dumpSize + kDescriptor + centralBytes + kCentralEntry +
                       nameLength + kEndRecord;
    uint64_t sealed = kSealHeader + package + kSealPerChunk * (package / kSealChunk + 1);
    return kLocalHeader + kShellNameRoom + sealed < kZipLimit;
}

void SetSinkFilterForTest(SinkFilter filter) { g_sinkFilter = filter; }

void SetDeviceIdForTest(std::string (*source)(std::string& idSource)) { g_deviceIdSource = source; }

std::wstring NameAsCreated(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\", 0) == 0) return path;
    size_t end = path.find_last_not_of(L". ");
    size_t name = path.find_last_of(L"\\/:");
    // A name of dots and spaces only ("..") is a folder, never a file name Windows would shorten.
    if (end == std::wstring::npos || (name != std::wstring::npos && end <= name)) return path;
    return path.substr(0, end + 1);
}

void Write(Result& result, const std::wstring& targetPath, const Options& options, const char* trigger) {
    result = Result{};
    const std::wstring target = NameAsCreated(targetPath);
    // Written under a name of its own beside the target and deleted however this run ends, until the
    // last byte is in: only then does it take the target's name, so a failure or a crash leaves the
    // file the user already had as it was, and never a partial one.
    FileSink file(target, FileSink::Creation::Staged);
    if (!file.IsOpen()) {
        result.error = trf("無法建立檔案：%s", {targetPath});
        return;
    }
    bool ok = false;
    try {
        if (options.plain) {
            ok = writeInner(file, options, trigger, result);
        } else if (endsWithIgnoringCase(target, L".zip")) {
            zip::ZipShell shell;
            qnpack::Writer sealed;
            ok = shell.Begin(file, qndEntryName(target)) && sealed.Begin(nullptr, shell) &&
                 writeInner(sealed, options, trigger, result) && sealed.Finish() && shell.Finish();
        } else {
            qnpack::Writer sealed;
            ok = sealed.Begin(nullptr, file) && writeInner(sealed, options, trigger, result) && sealed.Finish();
        }
    } catch (...) {
        ok = false;  // out of memory on the way: the unfinished file goes like any other failure
    }
    if (!ok) {
        file.Close();
        result.error = tr("寫入診斷檔失敗。");
        return;
    }
    if (!file.Keep(true)) {
        // The target could not take the name (a folder, or a file another process holds open).
        result.error = trf("無法建立檔案：%s", {targetPath});
        return;
    }
    result.ok = true;
}

std::wstring DefaultFileNameFor(const std::wstring& host, const std::wstring& stamp) {
    std::wstring cleaned;
    for (wchar_t c : host) {
        if (c == L' ') continue;
        cleaned.push_back(c != 0 && std::wcschr(L"\\/:*?\"<>|", c) ? L'-' : c);
    }
    if (cleaned.empty()) cleaned = L"PC";
    return tr("夸諾診斷") + L"-" + cleaned + L"-" + stamp + L".zip";
}

std::wstring DefaultFileName() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t stamp[32];
    std::swprintf(stamp, 32, L"%04d%02d%02d-%02d%02d", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute);
    return DefaultFileNameFor(fromUtf8(hostName()), stamp);
}

bool SaveAs(const std::wstring& existingPath, const std::wstring& targetPath) {
    const std::wstring target = NameAsCreated(targetPath);
    // Held without delete sharing until the copy has its name, so that saving a file onto itself fails.
    FileHandle source(CreateFileW(existingPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!source) return false;
    FileSink file(target, FileSink::Creation::Staged);
    if (!file.IsOpen()) return false;
    auto copied = [&](Sink& out) {
        std::unique_ptr<Sink> filtered = g_sinkFilter ? g_sinkFilter(out) : nullptr;
        return copyInto(source.get(), filtered ? *filtered : out);
    };
    const bool zipped = endsWithIgnoringCase(target, L".zip");
    bool ok = false;
    if (zipped) {
        zip::ZipShell shell;
        ok = shell.Begin(file, qndEntryName(target)) && copied(shell) && shell.Finish();
    } else {
        ok = copied(file);
    }
    // A ZIP archive replaces an existing target; a plain copy never does.
    return ok && file.Keep(zipped);
}

}  // namespace exporter
