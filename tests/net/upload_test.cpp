#include "net/upload.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "foundation/lang.h"
#include "net/http.h"

TEST(Upload, SelfTestPassesAndLeavesTheBuiltInBase) {
    EXPECT_EQ(upload::SelfTest(), "");
    EXPECT_EQ(upload::Available(), build::kUploadBase[0] != '\0');
}

TEST(Upload, NotAvailableWithoutABase) {
    if (upload::Available()) GTEST_SKIP() << "this build has an upload base";  // runs before any override
    setLanguage(0, false);
    upload::Result result = upload::Run(L"C:\\does-not-matter.qnd");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, L"上傳功能還沒開放。");
}

TEST(Upload, DevelopmentUrlMustNameThisMachine) {
    struct Case {
        const wchar_t* url;
        bool accepted;
    };
    const Case cases[] = {
        {L"http://LOCALHOST:8080/x", true},
        {L"http://localhost/api/rozaruze/v1", true},
        {L"https://127.0.0.1:8443/api", true},
        {L"http://127.0.0.1:9", true},
        {L"https://example.com/x", false},
        {L"http://127.0.0.2/x", false},
        {L"http://localhost.example.com/x", false},
        {L"http://example.com/?host=localhost", false},
        {L"http://user@example.com/localhost", false},
        {L"localhost", false},
        {L"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(upload::SetDevUrl(c.url), c.accepted) << c.url;
    EXPECT_TRUE(upload::Available());  // an accepted one stays for the run
}

// Wine splits "[::1]" URLs wrongly, so the host rule itself is checked on host texts.
TEST(Upload, LocalHostRule) {
    for (const wchar_t* host : {L"localhost", L"LocalHost", L"127.0.0.1", L"[::1]", L"::1"})
        EXPECT_TRUE(http::IsLocalHost(host)) << host;
    for (const wchar_t* host : {L"", L"localhost.", L"127.0.0.01", L"127.1", L"[::2]", L"0:0:0:0:0:0:0:1", L"::1 ",
                                L"[::1]:80", L"example.com"})
        EXPECT_FALSE(http::IsLocalHost(host)) << host;
}

// Long enough to send the file at 1 Mbit/s and still wait the full receive limit (120 s) for the answer.
TEST(Upload, AnAttemptLastsAsLongAsTheFileNeedsAtOneMegabit) {
    for (int64_t size : {int64_t(0), int64_t(4), int64_t(1) << 20, int64_t(99614720)}) {
        uint64_t atOneMegabitMs = static_cast<uint64_t>(size) * 8 / 1000;
        EXPECT_GE(upload::AttemptMilliseconds(size), atOneMegabitMs + 120000) << size;
        EXPECT_LE(upload::AttemptMilliseconds(size), atOneMegabitMs + 121000) << size;
    }
    EXPECT_EQ(upload::AttemptMilliseconds(99614720), 916917u);  // 95 MiB: 15 minutes and 17 seconds
}
