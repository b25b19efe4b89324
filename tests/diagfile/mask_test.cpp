// Masking of account names, serial numbers and the host name in texts of the diagnostic file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "diagfile/exporter.h"
#include "foundation/json.h"
#include "foundation/text.h"
#include "support/paths.h"

namespace {

// Sets USERNAME in this process for one test and puts the old value back.
class AccountName {
public:
    explicit AccountName(const wchar_t* name) {
        saved_ = GetEnvironmentVariableW(L"USERNAME", buffer_, 256);
        SetEnvironmentVariableW(L"USERNAME", name);
    }
    ~AccountName() { SetEnvironmentVariableW(L"USERNAME", saved_ > 0 && saved_ < 256 ? buffer_ : nullptr); }

private:
    wchar_t buffer_[256] = {};
    DWORD saved_ = 0;
};

TEST(MaskAccounts, ProfilePathsInEveryForm) {
    AccountName none(nullptr);
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {R"(C:\Users\kim\x)", R"(C:\Users\<USER>\x)"},
        {"C:/Users/kim/x", "C:/Users/<USER>/x"},
        {R"({"p":"C:\\Users\\kim\\x"})", R"({"p":"C:\\Users\\<USER>\\x"})"},
        {R"({"p":"\\\\srv\\Users\\kim\\x"})", R"({"p":"\\\\srv\\Users\\<USER>\\x"})"},
        {R"(C:\USERS\kim\x and c:\users\Public)", R"(C:\Users\<USER>\x and c:\Users\<USER>)"},
        {R"(C:\/Users/\kim)", R"(C:\/Users/\<USER>)"},
        {R"({"p":"C:\\Users\\kim"})", R"({"p":"C:\\Users\\<USER>"})"},
        {R"(D:\Users\名前\x)", R"(D:\Users\<USER>\x)"},
        // No name, no separator before "Users", or no separator after it: nothing to mask.
        {R"({"p":"C:\\Users\\"})", R"({"p":"C:\\Users\\"})"},
        {R"(D:\MyUsers\kim)", R"(D:\MyUsers\kim)"},
        {R"(C:\Usersx\kim)", R"(C:\Usersx\kim)"},
        {R"(C:\Users)", R"(C:\Users)"},
        {"\\Use", "\\Use"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(exporter::maskAccounts(c.in), c.out) << c.in;
}

TEST(MaskAccounts, AProfilePathAtTheEndOfALineKeepsTheNextLine) {
    AccountName none(nullptr);
    EXPECT_EQ(exporter::maskAccounts("path: C:\\Users\\kim\r\nstep: sensors.asus\r\nnext/line\r\n"),
              "path: C:\\Users\\<USER>\r\nstep: sensors.asus\r\nnext/line\r\n");
    EXPECT_EQ(exporter::maskAccounts("C:\\Users\\kim\tC:\\Users\\lee\nx"), "C:\\Users\\<USER>\tC:\\Users\\<USER>\nx");
}

TEST(MaskAccounts, TheAccountNameFromTheEnvironment) {
    const struct {
        const wchar_t* user;
        const char* in;
        const char* out;
    } cases[] = {
        // Exact case everywhere, another case only as a word of its own.
        {L"kim", "kim:kimberly:Kim", "<USER>:<USER>berly:<USER>"},
        {L"Qzorwell", "QZORWELL qzorwell@example.com Backup-qzorwell, profile qzorwell.",
         "<USER> <USER>@example.com Backup-<USER>, profile <USER>."},
        {L"Qzorwell", "xQzorwell Qzorwell2 qzorwellx QZORWELL2 _qzorwell_", "x<USER> <USER>2 qzorwellx QZORWELL2 _<USER>_"},
        {L"user", R"(C:\Users\<USER>\x <USER> <<USER>> users USER User.)",
         R"(C:\Users\<USER>\x <USER> <<USER>> <USER>s <USER> <USER>.)"},
        {L"USER", "<USER> USER <user>", "<USER> <USER> <<USER>>"},
        {L"win", "Windows WIN win32 Win.", "Windows <USER> <USER>32 <USER>."},
        // Kana, Han and Hangul end the word as punctuation does; letters and digits of other scripts
        // (accented Latin, Cyrillic, full-width Latin) make a longer word.
        {L"kim", "使用者KIM登入 éKIM 使用者：KIM。", "使用者<USER>登入 éKIM 使用者：<USER>。"},
        {L"KIM", "使用者kim登入 使用者 Kim 登入 使用者kimberly登入 使用者kim2登入",
         "使用者<USER>登入 使用者 <USER> 登入 使用者kimberly登入 使用者kim2登入"},
        {L"kim", "ユーザーKIMのプロファイル ｶｷKIMｶ ㇰKIMㇱ", "ユーザー<USER>のプロファイル ｶｷ<USER>ｶ ㇰ<USER>ㇱ"},
        {L"kim", "사용자KIM로그인 ㅋKIMᄀ 㐀KIM豈 𠀀KIM𪛖", "사용자<USER>로그인 ㅋ<USER>ᄀ 㐀<USER>豈 𠀀<USER>𪛖"},
        {L"kim", "жKIM KIMж ｋKIM KIMｋ KIM２ ÉKIM", "жKIM KIMж ｋKIM KIMｋ KIM２ ÉKIM"},
        {L"aaa", "aaaaaaa", "<USER><USER>a"},
        {L"ki", "ki kim", "ki kim"},
        {L"名", "名前 名", "<USER>前 <USER>"},  // three UTF-8 bytes
        {L"kim", R"(C:\Users\kim\kim.txt)", R"(C:\Users\<USER>\<USER>.txt)"},
        {nullptr, "kim", "kim"},
    };
    for (const auto& c : cases) {
        AccountName user(c.user);
        EXPECT_EQ(exporter::maskAccounts(c.in), c.out) << c.in;
    }
    std::wstring tooLong(256, L'k');
    AccountName user(tooLong.c_str());
    EXPECT_EQ(exporter::maskAccounts(std::string(300, 'k')), std::string(300, 'k'));
}

TEST(MaskSerials, StringValuesOfTheTwoKeys) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"SerialNumber":"S3Z9NB0K"})", R"({"SerialNumber":"<REDACTED>"})"},
        {R"({"SERIAL" :	"a"})", R"({"SERIAL" :	"<REDACTED>"})"},
        {"{\"serialnumber\"\r\n:\n \"\"}", "{\"serialnumber\"\r\n:\n \"<REDACTED>\"}"},
        {R"({"serial":"a \"quoted\" b\\","next":"x"})", R"({"serial":"<REDACTED>","next":"x"})"},
        {R"({"serialPort":"COM3","serial_number":"x","Serials":"y","mySerial":"z"})",
         R"({"serialPort":"COM3","serial_number":"x","Serials":"y","mySerial":"z"})"},
        {R"({"serial":12345,"SerialNumber":null,"serial":{"a":"b"}})", R"({"serial":12345,"SerialNumber":null,"serial":{"a":"b"}})"},
        {R"({"serial":)", R"({"serial":)"},
        {R"({"serial":"unterminated)", R"({"serial":"unterminated)"},
        {R"({"serial":"ends in an escape\")", R"({"serial":"ends in an escape\")"},
        {R"("serial")", R"("serial")"},
    };
    for (const auto& c : cases) EXPECT_EQ(exporter::maskSerials(c.in), c.out) << c.in;
    std::string escaped = exporter::maskSerials(R"({"serial":"x\"y","n":1})");
    JVal v;
    EXPECT_TRUE(parseJson(escaped, v)) << escaped;
}

TEST(MaskHost, EveryOccurrenceInAnyCase) {
    const struct {
        const char* host;
        const char* in;
        const char* out;
    } cases[] = {
        {"WS-01", "ws-01.local WS-01 Ws-01x", "<HOST>.local <HOST> <HOST>x"},
        {"abc", "ABCabcab", "<HOST><HOST>ab"},
        {"ab", "ab AB", "ab AB"},
        {"", "x", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(exporter::maskHost(c.in, c.host), c.out) << c.in;
}

// Names that are also numbers, literals or parts of member names stay out of everything but strings.
TEST(MaskDocument, AccountAndHostOnlyInsideStringValues) {
    const std::string doc = R"({
  "schema_version": "1.2",
  "hostname": "null",
  "count": 12345,
  "ok": true,
  "missing": null,
  "dumps": {"needsAdmin": false, "path": "C:\\Users\\Admin\\x", "owner": "Admin"},
  "events": [{"Id": 12345, "Message": "user 12345 (Admin) logged on; null \"12345\" \\Admin\u0041dmin"}],
  "list": [null, 12345, "12345", "null", "x\n12345"],
  "a12345b": "a12345b",
  "SerialNumber": "12345"
})";
    exporter::Options o;
    o.maskAccounts = true;
    o.maskSerials = true;
    o.maskHostname = true;
    const wchar_t* users[] = {L"12345", L"null", L"Admin"};
    for (const wchar_t* name : users) {
        AccountName user(name);
        for (const char* host : {"12345", "null", "Admin", "true"}) {
            std::string masked = exporter::maskDocument(doc, o, host);
            JVal v;
            ASSERT_TRUE(parseJson(masked, v)) << toUtf8(name) << "/" << host << "\n" << masked;
            EXPECT_EQ(v.Get("count")->text, "12345");
            EXPECT_EQ(v.Get("ok")->type, 1);
            EXPECT_EQ(v.Get("missing")->type, 0);
            EXPECT_NE(v.Get("dumps")->Get("needsAdmin"), nullptr);
            EXPECT_NE(v.Get("a12345b"), nullptr);
            EXPECT_EQ(v.Get("SerialNumber")->text, "<REDACTED>");
        }
    }

    AccountName admin(L"Admin");
    o.maskSerials = false;
    std::string masked = exporter::maskDocument(doc, o, "12345");
    EXPECT_EQ(masked, R"({
  "schema_version": "1.2",
  "hostname": "null",
  "count": 12345,
  "ok": true,
  "missing": null,
  "dumps": {"needsAdmin": false, "path": "C:\\Users\\<USER>\\x", "owner": "<USER>"},
  "events": [{"Id": 12345, "Message": "user <HOST> (<USER>) logged on; null \"<HOST>\" \\<USER>\u0041dmin"}],
  "list": [null, 12345, "<HOST>", "null", "x\n<HOST>"],
  "a12345b": "a<HOST>b",
  "SerialNumber": "<HOST>"
})");

    // Each pass only when its option is set; with none the text is unchanged.
    EXPECT_EQ(exporter::maskDocument(doc, exporter::Options{}, "12345"), doc);
}

TEST(MaskDocument, AMatchNeverReachesIntoAnEscape) {
    AccountName user(L"nab");
    exporter::Options o;
    o.maskAccounts = true;
    o.maskHostname = true;
    // "\n" + "ab" and "\u006e" + "ab" spell the account name, and "\u006eab" holds the host name, only
    // across an escape.
    const std::string doc = R"({"a":"x\nab\u006eab nab\\nab","b":"\"nab\""})";
    EXPECT_EQ(exporter::maskDocument(doc, o, "6eab"), R"({"a":"x\nab\u006eab <USER>\\<USER>","b":"\"<USER>\""})");
}

TEST(MaskSelfTest, Passes) { EXPECT_EQ(exporter::MaskSelfTest(), ""); }

TEST(MaskSelfTest, LeavesTheAccountNameAsItWas) {
    AccountName user(L"bench-user");
    EXPECT_EQ(exporter::MaskSelfTest(), "");
    wchar_t after[256];
    DWORD n = GetEnvironmentVariableW(L"USERNAME", after, 256);
    EXPECT_EQ(std::wstring(after, n), L"bench-user");
}

TEST(MaskFile, ReadsMasksAndWritesOrFails) {
    AccountName user(L"kimlee");
    std::wstring dir = testpaths::scratchDir(L"maskfile");
    std::wstring in = dir + L"\\in.txt", out = dir + L"\\out.txt";
    std::string big(200000, 'x');  // more than one read piece
    ASSERT_TRUE(testpaths::writeBytes(in, big + "C:\\Users\\a\\b kimlee {\"serial\":\"1\"}"));
    ASSERT_TRUE(exporter::MaskFile(in, out));
    EXPECT_EQ(testpaths::readAll(out), big + "C:\\Users\\<USER>\\b <USER> {\"serial\":\"<REDACTED>\"}");

    EXPECT_FALSE(exporter::MaskFile(dir + L"\\missing.txt", dir + L"\\out2.txt"));
    EXPECT_FALSE(testpaths::exists(dir + L"\\out2.txt"));
    EXPECT_FALSE(exporter::MaskFile(in, dir + L"\\no\\such\\out.txt"));
    DeleteFileW(in.c_str());
    DeleteFileW(out.c_str());
    RemoveDirectoryW(dir.c_str());
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

// The command's fixture (tests/cli/fixtures) with a host name of 3 bytes or more, which the machine
// that runs the command-level test may not have.
TEST(MaskFile, TheFixtureWithAHostName) {
    const char* source = std::getenv("ROZARUZE_SOURCE_DIR");
    ASSERT_TRUE(source && *source) << "ROZARUZE_SOURCE_DIR is not set";
    std::wstring fixtures = testpaths::fromUnix(std::string(source) + "/tests/cli/fixtures");
    std::string input, expected;
    ASSERT_TRUE(testpaths::readBytes(fixtures + L"\\mask-input.txt", input)) << toUtf8(fixtures);
    ASSERT_TRUE(testpaths::readBytes(fixtures + L"\\mask-expected.txt", expected)) << toUtf8(fixtures);
    input = replaceAll(input, "{HOST_MIXED}", "qZhOsT-rAvEl77");
    input = replaceAll(input, "{HOST_LOWER}", "qzhost-ravel77");
    input = replaceAll(input, "{HOST_UPPER}", "QZHOST-RAVEL77");
    expected = replaceAll(expected, "{HOST_MASKED}", "<HOST>");

    AccountName user(L"qnacct");
    exporter::SetHostNameForTest([] { return std::string("QzHost-Ravel77"); });
    std::wstring dir = testpaths::scratchDir(L"maskfixture");
    std::wstring in = dir + L"\\in.txt", out = dir + L"\\out.txt";
    ASSERT_TRUE(testpaths::writeBytes(in, input));
    bool masked = exporter::MaskFile(in, out);
    exporter::SetHostNameForTest(nullptr);
    ASSERT_TRUE(masked);
    EXPECT_EQ(testpaths::readAll(out), expected);
}

}  // namespace
