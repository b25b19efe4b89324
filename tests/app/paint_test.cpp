// Texts of the window's footer and status area as they are painted, in every language.
#include <cstdint>
#include <vector>

#include "app/actions.h"
#include "app/layout.h"
#include "app/state.h"
#include "app/texts.h"
#include "foundation/text.h"
#include "tests/app/window_support.h"

using namespace windowtest;

namespace {

int height(const RECT& r) { return r.bottom - r.top; }

// The window's client area painted into a top-down 32-bit bitmap of the test's own.
struct Painted {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    explicit Painted(HWND window) {
        RECT client;
        GetClientRect(window, &client);
        width = client.right;
        height = client.bottom;
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        ReleaseDC(nullptr, screen);
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB};
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(dc, bitmap);
        paintWindow(dc, client);
        GdiFlush();
        const auto* p = static_cast<const uint32_t*>(bits);
        pixels.assign(p, p + size_t(width) * size_t(height));
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // As a COLORREF (0x00BBGGRR).
    COLORREF at(int x, int y) const {
        uint32_t v = pixels[size_t(y) * width + x];
        return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
};

// One case per language: 0 Traditional Chinese, 1 English, 2 Japanese.
class Texts : public WindowTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        setLanguage(GetParam(), false);
    }
};

}  // namespace

// At the smallest window the note beside the padlock may need three lines (English does): the footer
// grows to hold it, so no glyph lands on the footer's top line and none is cut at the window's edge.
TEST_P(Texts, FooterNoteFitsAtTheMinimumSize) {
    ASSERT_TRUE(open());
    resize(560, 460);
    ASSERT_EQ(clientSize().cx, 560);
    ASSERT_EQ(clientSize().cy, 460);
    const AppState& s = appState();
    const RECT& footer = s.footerRect;
    const RECT& note = s.footerTextRect;
    EXPECT_EQ(footer.bottom, 460);
    EXPECT_GE(height(footer), 40);
    int noteHeight = textHeight(s.fonts[fontSmall], footerNoteText(), note.right - note.left);
    EXPECT_LE(noteHeight + 2 * dp(4), height(footer)) << toUtf8(footerNoteText());

    Painted picture(window_);
    int glyphs = 0;
    for (int x = note.left; x < note.right; ++x) glyphs += picture.at(x, footer.top) != s.palette.border;
    EXPECT_EQ(glyphs, 0) << "pixels of the note on the footer line";

    // At the usual size the footer keeps its 40 dp.
    resize(720, 570);
    EXPECT_EQ(height(appState().footerRect), 40);
}

// The finished status line keeps the file's size and its unit on one line (a no-break space), and the
// saved status runs no two sentences together.
TEST_P(Texts, StatusLineKeepsTheSizeWholeAndEndsEachSentence) {
    struct Expected {
        const wchar_t* sizeText;
        const wchar_t* afterFileName;
    } const expected[] = {
        {L"（3.4\u00A0MB）。", L".zip\u3000請用 LINE"},
        {L"(3.4\u00A0MB). ", L".zip. Please send this file"},
        {L"（3.4\u00A0MB）。", L".zip\u3000このファイルを"},
    };
    const Expected& e = expected[GetParam()];
    ASSERT_TRUE(open());
    applyDemoState(L"done");
    std::wstring finished = statusLineText();
    EXPECT_NE(finished.find(e.sizeText), std::wstring::npos) << toUtf8(finished);
    EXPECT_EQ(finished.find(L"3.4 MB"), std::wstring::npos) << toUtf8(finished);
    applyDemoState(L"saved");
    std::wstring saved = statusLineText();
    EXPECT_NE(saved.find(e.afterFileName), std::wstring::npos) << toUtf8(saved);
    EXPECT_EQ(formatFileSize(3565158), L"3.4 MB");  // the size text itself keeps its plain space
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, Texts, ::testing::Values(0, 1, 2));
