// The main window in this process: sizes, layout rules, hit testing, closing, language and theme
// choices, the live staleness rule, the window road's ends, and pictures of the painting.
#include <algorithm>
#include <cstring>
#include <set>

#include "app/dashboard.h"
#include "app/draw.h"
#include "app/layout.h"
#include "inventory/live.h"
#include "tests/app/window_support.h"

using namespace windowtest;

namespace {

// A registry value of the current user, restored (or deleted again) when the test ends.
class SavedValue {
public:
    // Reads the value twice: first with no buffer to learn its size and type, then into a buffer
    // of that size. existed_ becomes true only if the second read succeeds, so an absent value, or
    // one that fails to read back, is deleted rather than restored when the object dies.
    SavedValue(const wchar_t* key, const wchar_t* name) : key_(key), name_(name) {
        DWORD size = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, &type_, nullptr, &size) == ERROR_SUCCESS) {
            data_.resize(size);
            existed_ = RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, &type_, data_.data(), &size) ==
                       ERROR_SUCCESS;
        }
    }
    // Writes back the saved bytes with their original type, or deletes the value when there was
    // none at the start, so a value a test sets does not outlive it.
    ~SavedValue() {
        if (existed_)
            RegSetKeyValueW(HKEY_CURRENT_USER, key_, name_, type_, data_.data(), static_cast<DWORD>(data_.size()));
        else
            erase();
    }
    // Deleting a value that does not exist just fails; the result is not checked, so callers may
    // erase freely.
    void erase() const { RegDeleteKeyValueW(HKEY_CURRENT_USER, key_, name_); }
    void setDword(DWORD value) const { RegSetKeyValueW(HKEY_CURRENT_USER, key_, name_, REG_DWORD, &value, sizeof value); }
    // The byte count includes the terminating null: "en" is 3 characters, so 6 bytes.
    void setText(const std::wstring& value) const {
        RegSetKeyValueW(HKEY_CURRENT_USER, key_, name_, REG_SZ, value.c_str(),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    // The value as text; "<absent>" when there is none.
    std::wstring text() const {
        // Only REG_SZ values are read, so a DWORD value also reads as "<absent>". The buffer holds
        // 64 characters (128 bytes); a longer string does not fit, RegGetValueW fails, and the
        // result is "<absent>" as well.
        wchar_t buffer[64] = {};
        DWORD size = sizeof buffer;
        if (RegGetValueW(HKEY_CURRENT_USER, key_, name_, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
            return L"<absent>";
        return buffer;
    }

private:
    // Only the pointers are kept, so the key and name strings must outlive the object; every
    // caller here passes a literal or a namespace constant.
    const wchar_t* key_;
    const wchar_t* name_;
    DWORD type_ = 0;
    std::vector<BYTE> data_;
    bool existed_ = false;
};

// The per-user key whose AppsUseLightTheme value the theme tests set and restore.
constexpr wchar_t kPersonalize[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
// The per-user key under which the language list stores its choice, as
// LanguageListWritesTheChoiceOnce reads it back.
constexpr wchar_t kLanguageKey[] = L"Software\\QuarnoPC\\RoZaruze";

int height(const RECT& r) { return r.bottom - r.top; }

bool highContrastOn() { return true; }
COLORREF fakeSysColor(int index) { return RGB(index, 2 * index, 3 * index); }

// The clock behind the tick seam; tests set it directly to place readings a chosen number of
// milliseconds apart.
uint64_t fakeNow = 0;
uint64_t fakeTick() { return fakeNow; }

// A thread starter that always fails, so the window's scan can never start.
bool refuseThreads(LPTHREAD_START_ROUTINE, void*) { return false; }

// A scan with a valid CPU temperature of 61, which becomes the first sample of the CPU history.
health::Snapshot hotCpuScan() {
    health::Snapshot snapshot;
    snapshot.cpuTempOk = true;
    snapshot.cpuTempC = 61;
    snapshot.cpuTempSource = "asus";
    return snapshot;
}

}  // namespace

// --- sizes without a window ------------------------------------------------------------------------

TEST(WindowSize, InitialAndMinimumTrackSizeByWorkAreaAndDpi) {
    // dpi, the work area, the demo size text and the expected window size in pixels.
    struct Case {
        UINT dpi;
        RECT work;
        std::wstring demo;
        int width, height;
    };
    // At 96 dpi 720 x 570 fits a 1280 x 800 work area; at 144 dpi it becomes 1080 x 855, too high,
    // so the 560 x 460 size is used, scaled to 840 x 690. A 700 x 500 area takes 560 x 460 too.
    // The offset area is still 1280 x 800, so only its extent counts. A demo size is scaled by dpi
    // like the others; "0x460" is rejected.
    const Case cases[] = {
        {96, {0, 0, 1280, 800}, L"", 720, 570},
        {144, {0, 0, 1280, 800}, L"", 840, 690},   // 1080 x 855 does not fit: the small size
        {96, {0, 0, 700, 500}, L"", 560, 460},
        {96, {0, 0, 500, 400}, L"", 500, 400},     // a work area below the small size is taken whole
        {96, {100, 50, 1380, 850}, L"", 720, 570},
        {96, {0, 0, 1280, 800}, L"560x460", 560, 460},
        {144, {0, 0, 1280, 800}, L"560x460", 840, 690},
        {96, {0, 0, 1280, 800}, L"560", 720, 570},  // no "x": ignored
        {96, {0, 0, 1280, 800}, L"0x460", 720, 570},
    };
    // The size functions read dpi from the app state, so each case sets it there first.
    for (const Case& c : cases) {
        appState().dpi = c.dpi;
        WindowSize size = initialWindowSize(c.work, c.demo);
        EXPECT_EQ(size.width, c.width) << c.dpi << " " << c.work.right;
        EXPECT_EQ(size.height, c.height) << c.dpi << " " << c.work.bottom;
    }
    // The minimum track size is the 560 x 460 dp size, cut down to the work area when that is
    // smaller (500 x 400 here).
    appState().dpi = 96;
    EXPECT_EQ(minimumTrackSize(RECT{0, 0, 500, 400}).width, 500);
    EXPECT_EQ(minimumTrackSize(RECT{0, 0, 500, 400}).height, 400);
    EXPECT_EQ(minimumTrackSize(RECT{0, 0, 1280, 800}).width, 560);
    EXPECT_EQ(minimumTrackSize(RECT{0, 0, 1280, 800}).height, 460);
    appState().dpi = 144;
    EXPECT_EQ(minimumTrackSize(RECT{0, 0, 1280, 800}).width, 840);
    appState().dpi = 96;
    // The release build ignores "-demosize".
    setCommandArgs({L"x.exe", L"-demosize", L"560x460"});
    EXPECT_EQ(initialWindowSize(RECT{0, 0, 1280, 800}).width, 720);
}

// The table shows that option names match regardless of case, that element 0 is never read as an
// option, and that a value after an option is skipped: "-snapshotx" after "-lang" is the
// language's value. Whether -demosize and -snapwait count depends on the build kind passed as dev.
TEST(StaticMode, OverArgumentLists) {
    struct Case {
        std::vector<std::wstring> args;
        bool dev;
        bool expected;
    };
    const Case cases[] = {
        {{L"x.exe"}, false, false},
        {{L"x.exe", L"-snapshot"}, false, true},  // needs no value
        {{L"x.exe", L"-SNAPSHOT", L"a.bmp"}, true, true},
        {{L"x.exe", L"-demosize", L"560x460"}, true, false},
        {{L"x.exe", L"-DemoSize", L"560x460"}, false, false},
        {{L"x.exe", L"-demohealth", L"ok"}, false, true},  // any build
        {{L"x.exe", L"-demo"}, false, true},
        {{L"x.exe", L"-DEMOCRASH", L"1"}, true, true},
        {{L"x.exe", L"-demosizex"}, false, true},
        {{L"x.exe", L"-dem"}, false, false},
        {{L"x.exe", L"-snapshot", L"a.bmp", L"-snapwait", L"5"}, true, false},
        {{L"x.exe", L"-snapshot", L"a.bmp", L"-snapwait", L"5"}, false, true},
        {{L"x.exe", L"-snapshot", L"a.bmp", L"-snapwait", L"5", L"-demo", L"done"}, true, true},
        {{L"-snapshot"}, false, false},  // element 0 is the program
        {{L"x.exe", L"-lang", L"-snapshotx"}, false, false},
    };
    for (const Case& c : cases) {
        // Joins the arguments only for the failure message.
        std::wstring joined;
        for (const auto& a : c.args) joined += a + L" ";
        EXPECT_EQ(staticModeOf(c.args, c.dev), c.expected) << toUtf8(joined) << " dev " << c.dev;
    }
}

// Each channel is a + (b - a) * t, rounded: 0 to 255 at 0.5 gives 127.5, so 128; 0x5F (95) toward
// 255 at 0.12 gives 114.2, so 114; 0xB8 (184) gives 192.52, so 193; 1 to 2 at 0.5 gives 1.5, so 2.
TEST(Primitives, BlendColorRoundsHalvesAwayFromZero) {
    EXPECT_EQ(blendColor(RGB(0, 0, 0), RGB(255, 255, 255), 0.5), RGB(128, 128, 128));
    EXPECT_EQ(blendColor(RGB(0x00, 0x5F, 0xB8), RGB(255, 255, 255), 0.12), RGB(31, 114, 193));
    EXPECT_EQ(blendColor(RGB(10, 20, 30), RGB(10, 20, 30), 0.7), RGB(10, 20, 30));
    EXPECT_EQ(blendColor(RGB(200, 100, 0), RGB(0, 0, 0), 0.0), RGB(200, 100, 0));
    EXPECT_EQ(blendColor(RGB(200, 100, 0), RGB(0, 0, 0), 1.0), RGB(0, 0, 0));
    EXPECT_EQ(blendColor(RGB(1, 0, 0), RGB(2, 0, 0), 0.5), RGB(2, 0, 0));
}

// --- layout ----------------------------------------------------------------------------------------

TEST_F(WindowTest, CompactBelow660By540) {
    // Compact holds when the width is below 660 or the height below 540; 660 x 539 and 659 x 540
    // are each one pixel short.
    ASSERT_TRUE(open());
    struct Case {
        int width, height;
        bool compact;
    };
    for (Case c : {Case{660, 540, false}, Case{659, 540, true}, Case{660, 539, true}, Case{720, 570, false},
                   Case{560, 460, true}}) {
        resize(c.width, c.height);
        // The whole window is client area, so a client width equal to the request proves the
        // minimum size did not clamp it.
        ASSERT_EQ(clientSize().cx, c.width);
        AppState& s = appState();
        EXPECT_EQ(s.compact, c.compact) << c.width << "x" << c.height;
        // Compact: 80 dp buttons and a 52 dp action bar at least, else 112 and 56.
        EXPECT_EQ(buttonWidth(L"x"), c.compact ? 80 : 112);
        EXPECT_GE(height(s.actionBarRect), c.compact ? 52 : 56);
        // The footer is 40 px high and sits at the bottom of the client area in every mode.
        EXPECT_EQ(height(s.footerRect), 40);
        EXPECT_EQ(s.footerRect.bottom, c.height);
    }
}

TEST_F(WindowTest, GridColumnsAndTheSummaryCard) {
    ASSERT_TRUE(open());
    // 660 and 720 give four columns, 659 and 560 two.
    for (int width : {660, 720, 659, 560}) {
        resize(width, 570);
        const AppState& s = appState();
        ASSERT_GE(s.tileRects.size(), 3u);
        const TileRect& card = s.tileRects[0];
        ASSERT_EQ(card.index, -1);
        // Outer margin and gap between cells, in pixels at 96 dpi.
        const int m = 12, gap = 8;
        if (width >= 660) {
            // Four columns: the card over columns 0 and 1, tiles 0 and 1 beside it in the same row.
            int columnWidth = (width - 2 * m - 3 * gap) / 4;
            EXPECT_EQ(card.rect.left, m);
            EXPECT_EQ(card.rect.right, m + 2 * columnWidth + gap);
            EXPECT_EQ(s.tileRects[1].rect.top, card.rect.top);
            EXPECT_EQ(s.tileRects[2].rect.top, card.rect.top);
            // Integer division leaves pixels over; the last column absorbs them so the grid ends
            // exactly at the right margin.
            EXPECT_EQ(s.tileRects[2].rect.right, width - m);  // the last column takes the remainder
        } else {
            // Two columns: the card alone across its row.
            EXPECT_EQ(card.rect.left, m);
            EXPECT_EQ(card.rect.right, s.viewRect.right);
            // In two columns no tile may start above the card's bottom.
            for (size_t i = 1; i < s.tileRects.size(); ++i) EXPECT_GE(s.tileRects[i].rect.top, card.rect.bottom);
        }
    }
}

TEST_F(WindowTest, GaugeRowsGrowAtMost120dpAndNeverWhenCompact) {
    // The option checkboxes take viewport height, so that small spares fit a window that is not compact.
    ASSERT_TRUE(open({L"-options"}));
    AppState& s = appState();
    // With four columns the grid is, by first fit: row 0 the summary card (two cells), CPU and GPU;
    // row 1 memory, the crash tile and a wide tile; further rows wide tiles. The gauge tiles (CPU, GPU,
    // memory) are in rows 0 and 1: these two rows share the spare height, at most 120 dp each, and
    // every row below them moves down by both growths.
    struct Case {
        int width, height;
        int spare;  // viewport height minus the grid's own height; -1: whatever the size gives
        int grow;   // each gauge row's growth, worked out from the rule above
    };
    const Case cases[] = {
        {720, 800, -1, 120},  // far more room than 2 x 120 dp (checked below)
        {720, 0, 101, 50},    // 101 px shared by two rows: 50 each, the odd pixel stays spare
        {720, 0, 239, 119},   // one pixel short of both rows' most
        {720, 0, 240, 120},   // exactly enough for both rows' most
        {720, 0, 300, 120},   // more: each row still 120 dp
        {659, 800, -1, 0},    // compact (narrower than 660 dp): no growth
        {720, 539, -1, 0},    // compact (lower than 540 dp): no growth
    };
    for (const Case& c : cases) {
        // For cases with spare -1 the case height is used as it is.
        int clientHeight = c.height;
        if (c.spare >= 0) {
            // The viewport follows the client height pixel for pixel: size it for the wanted spare.
            resize(720, 800);
            int natural = layoutTiles(buildTiles(), s.viewRect.left, s.viewRect.right - s.viewRect.left, s.viewRect.top);
            // Works out the natural grid height at 800 and shifts the client height by the
            // difference in spare. Say viewHeight is 600 and the grid 500: the spare is 100, so a
            // wanted spare of 101 needs 800 - 100 + 101 = 801.
            clientHeight = 800 - (s.viewHeight - natural) + c.spare;
        }
        resize(c.width, clientHeight);
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(clientHeight));
        // layoutTiles below lays the grid out again without growth and leaves its rectangles in
        // s.tileRects, so the grown ones and their height are copied first.
        std::vector<TileRect> grown = s.tileRects;
        const int grownHeight = s.contentHeight;
        // The same grid without growth.
        const int natural =
            layoutTiles(buildTiles(), s.viewRect.left, s.viewRect.right - s.viewRect.left, s.viewRect.top);
        const std::vector<TileRect>& plain = s.tileRects;
        ASSERT_EQ(plain.size(), grown.size());
        if (c.spare >= 0) {
            ASSERT_FALSE(s.compact);
            ASSERT_EQ(s.viewHeight - natural, c.spare);
        }
        // An 800-high window that is not compact must leave at least 240 spare, the most both
        // gauge rows can take, so the 120 expectation rests on that room.
        if (c.height == 800 && !s.compact) ASSERT_GE(s.viewHeight - natural, 240);
        EXPECT_EQ(grownHeight, natural + 2 * c.grow);
        if (s.compact) continue;
        // Distinct tops, sorted, number the rows from the top.
        std::vector<LONG> rowTops;
        for (const TileRect& t : plain)
            if (std::find(rowTops.begin(), rowTops.end(), t.rect.top) == rowTops.end()) rowTops.push_back(t.rect.top);
        std::sort(rowTops.begin(), rowTops.end());
        for (size_t i = 0; i < plain.size(); ++i) {
            const int row = static_cast<int>(std::find(rowTops.begin(), rowTops.end(), plain[i].rect.top) - rowTops.begin());
            // Row 0 does not move, row 1 moves by one growth, every later row by two; only rows 0
            // and 1 get taller. With a growth of 50 a tile in row 3 moves down 100 and keeps its
            // height.
            EXPECT_EQ(grown[i].rect.top, plain[i].rect.top + c.grow * std::min(row, 2)) << "item " << i;
            EXPECT_EQ(height(grown[i].rect), height(plain[i].rect) + (row < 2 ? c.grow : 0)) << "item " << i;
        }
        // The first fit puts the summary, CPU and GPU in row 0 and memory in row 1.
        for (const TileRect& t : plain)
            if (t.index <= 2) EXPECT_EQ(t.rect.top, rowTops[t.index == 2 ? 1 : 0]) << "item " << t.index;
    }
}

TEST_F(WindowTest, NoticesJoinTheScrollBelow110dp) {
    ASSERT_TRUE(open({L"-options"}));
    AppState& s = appState();
    // Turns on the crash notice and the live notice so the notice stack is tall enough to matter.
    s.showCrashNotice = true;
    s.liveSkipped = true;
    bool sawFixed = false, sawScrolled = false;
    // The window keeps a minimum size, so the notices grow instead: at 192 dpi in the same pixels.
    for (UINT dpi : {96u, 192u}) {
        s.dpi = dpi;
        // Fonts depend on dpi, so they are rebuilt after each change.
        createFonts();
        for (int h = 700; h >= 460; h -= 20) {
            resize(560, h);  // at 192 dpi the minimum size (560 x 400 dp here) holds
            // Once the minimum size clamps the height, later steps give the same layout, so only
            // the first of them is checked.
            if (clientSize().cy != h && h != 700) continue;
            int last = std::max({s.liveNoticeRect.bottom, s.devNoticeRect.bottom, s.crashNoticeRect.bottom,
                                 s.updateBoxRect.bottom});
            // The notices span from the live notice's top to the lowest notice or update box, plus
            // 4 dp below it.
            int notices = last + dp(4) - s.liveNoticeRect.top;
            RECT box;
            GetWindowRect(s.checkboxes[0], &box);
            MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&box), 2);
            // The room left for the grid is the checkbox top minus 4 dp, the notices and the 44 dp
            // title bar. At 96 dpi a checkbox at 400 with 150 px of notices leaves 400 - 4 - 150 -
            // 44 = 202, not below 110, so the notices stay fixed.
            bool expected = box.top - dp(4) - notices - dp(44) < dp(110);
            EXPECT_EQ(s.noticesScroll, expected) << dpi << " " << h;
            if (s.noticesScroll) {
                sawScrolled = true;
                // Scrolling notices leave the viewport just under the title bar, with the tiles
                // following the notices inside the content.
                EXPECT_EQ(s.viewRect.top, dp(44));
                EXPECT_EQ(s.contentRect.top, dp(44) + notices);  // the tiles follow the notices in the content
            } else {
                sawFixed = true;
                EXPECT_EQ(s.viewRect.top, dp(44) + notices);
                EXPECT_EQ(s.contentRect.top, s.viewRect.top);
            }
        }
    }
    EXPECT_TRUE(sawFixed);
    EXPECT_TRUE(sawScrolled);

    // A scrolled notice link is clickable only where it shows.
    ASSERT_TRUE(s.noticesScroll);
    ASSERT_GT(s.contentHeight, s.viewHeight);
    // Painting registers the hotspots; the lambda returns the resume-live link's rectangle, or a
    // -1 rectangle when no such hotspot exists.
    auto resumeLink = [&]() -> RECT {
        paintOnce();
        for (const Hotspot& h : s.hotspots)
            if (h.id == HOT_RESUME_LIVE) return h.rect;
        return RECT{-1, -1, -1, -1};
    };
    s.scrollY = 0;
    RECT unscrolled = resumeLink();
    ASSERT_GT(unscrolled.bottom, unscrolled.top);
    s.scrollY = 10;
    RECT moved = resumeLink();
    // Scrolled by 10, the link moves up 10 and its top is clipped at the viewport top.
    EXPECT_EQ(moved.bottom, unscrolled.bottom - 10);
    EXPECT_EQ(moved.top, std::max<LONG>(unscrolled.top - 10, s.viewRect.top));
    s.scrollY = s.contentHeight - s.viewHeight;
    // Only when the full scroll takes the link entirely above the viewport must its hotspot be
    // empty and hit testing at its old place find nothing.
    if (unscrolled.bottom - s.scrollY <= s.viewRect.top) {
        RECT hidden = resumeLink();
        EXPECT_TRUE(IsRectEmpty(&hidden));
        EXPECT_EQ(hotspotAt(unscrolled.left + 2, unscrolled.top + 2), HOT_NONE);
    }
}

TEST_F(WindowTest, WheelScrollsIn72dpStepsWithinTheContent) {
    ASSERT_TRUE(open());
    AppState& s = appState();
    // 120 is one wheel notch; positive deltas scroll up.
    auto wheel = [&](int delta) { SendMessageW(window_, WM_MOUSEWHEEL, MAKEWPARAM(0, delta), MAKELPARAM(100, 100)); };

    resize(720, 570);
    ASSERT_LE(s.contentHeight, s.viewHeight);
    // With content that fits, the scroll range is zero and the wheel changes nothing.
    wheel(-120);
    EXPECT_EQ(s.scrollY, 0);  // the content fits: nothing moves

    s.showCrashNotice = true;
    s.liveSkipped = true;
    resize(560, 460);
    ASSERT_GT(s.contentHeight, s.viewHeight);
    const int range = s.contentHeight - s.viewHeight;
    wheel(-120);
    // One notch scrolls 72 dp and half a notch 36 dp, each clamped to the range between 0 and
    // content height minus view height.
    EXPECT_EQ(s.scrollY, std::min(72, range));
    wheel(-60);
    EXPECT_EQ(s.scrollY, std::min(72 + 36, range));
    for (int i = 0; i < 20; ++i) wheel(-120);
    EXPECT_EQ(s.scrollY, range);
    wheel(120);
    EXPECT_EQ(s.scrollY, std::max(0, range - 72));
    for (int i = 0; i < 20; ++i) wheel(240);
    EXPECT_EQ(s.scrollY, 0);
    // SB_BOTTOM and SB_TOP jump straight to the two ends of that range.
    SendMessageW(window_, WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_EQ(s.scrollY, range);
    SendMessageW(window_, WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(s.scrollY, 0);
}

// --- frame ---------------------------------------------------------------------------------------

TEST_F(WindowTest, HitTestEdgesCaptionAndButtons) {
    ASSERT_TRUE(open());
    resize(720, 570);
    // Painting registers the close and minimise hotspots that hit testing consults.
    paintOnce();
    auto hit = [&](int x, int y) {
        POINT p{x, y};
        ClientToScreen(window_, &p);
        return SendMessageW(window_, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
    };
    struct Case {
        int x, y;
        LRESULT code;
    };
    // At 96 dpi the resize band is 5 px: x 0 to 4 is the left edge and x 5 client; corners reach 5
    // px along both sides. The caption covers y below 40; the close and minimise glyphs answer
    // HTCLIENT so their clicks reach the window's own handling.
    const Case cases[] = {
        {0, 0, HTTOPLEFT},        {4, 4, HTTOPLEFT},       {5, 0, HTTOP},          {715, 0, HTTOPRIGHT},
        {719, 4, HTTOPRIGHT},     {714, 3, HTTOP},         {0, 569, HTBOTTOMLEFT}, {300, 565, HTBOTTOM},
        {719, 569, HTBOTTOMRIGHT}, {0, 300, HTLEFT},       {4, 300, HTLEFT},       {719, 300, HTRIGHT},
        {5, 300, HTCLIENT},       {300, 20, HTCAPTION},    {300, 39, HTCAPTION},   {300, 40, HTCLIENT},
        {700, 20, HTCLIENT},      {650, 20, HTCLIENT},     // close and minimise glyphs
        {300, 300, HTCLIENT},
    };
    for (const Case& c : cases) EXPECT_EQ(hit(c.x, c.y), c.code) << c.x << "," << c.y;
    EXPECT_EQ(hotspotAt(700, 20), HOT_CLOSE);
    EXPECT_EQ(hotspotAt(650, 20), HOT_MINIMIZE);

    // Maximised: no resizing edges.
    ShowWindow(window_, SW_MAXIMIZE);
    drainMessages();
    ASSERT_TRUE(IsZoomed(window_));
    paintOnce();
    // A maximised window has no resize edges: its corner is caption, and its left edge client.
    EXPECT_EQ(hit(0, 0), HTCAPTION);
    EXPECT_EQ(hit(2, 300), HTCLIENT);
}

TEST_F(WindowTest, MinimumTrackSizeOfTheWindow) {
    ASSERT_TRUE(open());
    MINMAXINFO info{};
    SendMessageW(window_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, 560);  // the 1280 x 800 screen holds 560 x 460
    EXPECT_EQ(info.ptMinTrackSize.y, 460);
    // Asking for 300 x 300 is clamped to the minimum track size.
    resize(300, 300);
    EXPECT_EQ(clientSize().cx, 560);
    EXPECT_EQ(clientSize().cy, 460);
}

TEST_F(WindowTest, CloseIsRefusedWhileAJobRuns) {
    struct Case {
        int diagnosis;
        bool uploading;
        int update;
        bool force;
        bool closes;
    };
    // Close is refused while a diagnosis runs, an upload is in progress, or an update downloads or
    // applies; forceClose overrides all of them. A ready diagnosis, an available update or a
    // finished update do not block.
    const Case cases[] = {
        {DIAG_RUNNING, false, UPD_IDLE, false, false},  {DIAG_READY, true, UPD_IDLE, false, false},
        {DIAG_IDLE, false, UPD_APPLYING, false, false}, {DIAG_IDLE, false, UPD_DOWNLOADING, false, false},
        {DIAG_RUNNING, true, UPD_DOWNLOADING, true, true}, {DIAG_READY, false, UPD_AVAILABLE, false, true},
        {DIAG_IDLE, false, UPD_DONE, false, true},
    };
    for (const Case& c : cases) {
        // Each case runs SetUp and TearDown itself for a fresh state and a new window; TearDown
        // clears window_, so the fixture's closing TearDown finds no window left.
        SetUp();
        ASSERT_TRUE(open());
        AppState& s = appState();
        s.diagnosisState = c.diagnosis;
        s.uploading = c.uploading;
        s.updateState = c.update;
        s.forceClose = c.force;
        SendMessageW(window_, WM_CLOSE, 0, 0);
        // WM_CLOSE is sent synchronously, so whether the window still exists right after shows
        // whether close was accepted.
        EXPECT_EQ(!IsWindow(window_), c.closes) << c.diagnosis << " " << c.uploading << " " << c.update;
        TearDown();
    }
}

// --- language and theme ------------------------------------------------------------------------------

TEST_F(WindowTest, LanguageListWritesTheChoiceOnce) {
    // The user's stored language is restored when the test ends; it is erased first so that any
    // write the test causes can be seen.
    SavedValue stored(kLanguageKey, L"Language");
    stored.erase();
    ASSERT_TRUE(open());
    AppState& s = appState();
    // Sets the selection, then sends the notification the combo box itself would send.
    auto choose = [&](int index) {
        SendMessageW(s.languageList, CB_SETCURSEL, index, 0);
        SendMessageW(window_, WM_COMMAND, MAKEWPARAM(IDC_LANGUAGE, CBN_SELCHANGE), reinterpret_cast<LPARAM>(s.languageList));
    };
    // Index 1 stores "en" and retitles both the window and the health tab in that language.
    choose(1);
    EXPECT_EQ(stored.text(), L"en");
    EXPECT_EQ(currentLanguage(), 1);
    wchar_t title[64] = {};
    GetWindowTextW(window_, title, 64);
    EXPECT_STREQ(title, L"Dr.Quarno");
    wchar_t tab[64] = {};
    GetWindowTextW(s.healthTab, tab, 64);
    EXPECT_STREQ(tab, L"Health");

    stored.erase();
    // Choosing the language already active, or only opening the list, writes nothing.
    choose(1);  // the active language again: nothing is written
    EXPECT_EQ(stored.text(), L"<absent>");
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(IDC_LANGUAGE, CBN_DROPDOWN), reinterpret_cast<LPARAM>(s.languageList));
    EXPECT_EQ(stored.text(), L"<absent>");
    choose(2);
    EXPECT_EQ(stored.text(), L"ja");
    GetWindowTextW(window_, title, 64);
    EXPECT_STREQ(title, L"Dr.Quarno");
    // Index 0 changes the window title to that language's form.
    choose(0);
    GetWindowTextW(window_, title, 64);
    EXPECT_STREQ(title, L"夸諾醫生 Dr.Quarno");
}

// Only a REG_DWORD of 0 means dark; 1, the string "0" and an absent value all mean light.
TEST(Theme, DarkOnlyForAppsUseLightThemeDword0) {
    SavedValue value(kPersonalize, L"AppsUseLightTheme");
    value.setDword(0);
    EXPECT_TRUE(systemPrefersDark());
    value.setDword(1);
    EXPECT_FALSE(systemPrefersDark());
    value.setText(L"0");
    EXPECT_FALSE(systemPrefersDark());
    value.erase();
    EXPECT_FALSE(systemPrefersDark());
}

TEST_F(WindowTest, DarkFollowsTheColourSchemeUnlessForced) {
    SavedValue value(kPersonalize, L"AppsUseLightTheme");
    value.setDword(1);
    ASSERT_TRUE(open());
    AppState& s = appState();
    auto schemeChanged = [&] {
        SendMessageW(window_, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    };
    value.setDword(0);
    // A null text and any other setting name are ignored; only "ImmersiveColorSet" makes the
    // window read the scheme again.
    SendMessageW(window_, WM_SETTINGCHANGE, 0, 0);  // a null text changes nothing
    EXPECT_FALSE(s.darkMode);
    SendMessageW(window_, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Policy"));
    EXPECT_FALSE(s.darkMode);
    schemeChanged();
    EXPECT_TRUE(s.darkMode);
    EXPECT_EQ(s.palette.background, RGB(0x20, 0x20, 0x20));
    value.setDword(1);
    schemeChanged();
    EXPECT_FALSE(s.darkMode);
    EXPECT_EQ(s.palette.background, RGB(0xF3, 0xF3, 0xF3));

    // "-theme" given: the scheme is no longer followed.
    s.themeForced = true;
    value.setDword(0);
    schemeChanged();
    EXPECT_FALSE(s.darkMode);
}

TEST_F(WindowTest, HighContrastTakesTheSystemColoursAndTheSystemButtons) {
    themeseams::SetHighContrast(highContrastOn, fakeSysColor);
    ASSERT_TRUE(open());
    AppState& s = appState();
    // High contrast wins over a wanted dark mode; every palette entry comes from a system colour.
    s.wantDark = true;
    applyTheme();
    EXPECT_FALSE(s.darkMode);
    EXPECT_TRUE(s.palette.highContrast);
    EXPECT_EQ(s.palette.background, fakeSysColor(COLOR_WINDOW));
    EXPECT_EQ(s.palette.text, fakeSysColor(COLOR_WINDOWTEXT));
    EXPECT_EQ(s.palette.accent, fakeSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(s.palette.link, fakeSysColor(COLOR_HOTLIGHT));
    EXPECT_EQ(s.palette.neutral, fakeSysColor(COLOR_GRAYTEXT));

    // A prepaint custom-draw notification for the start button, built by hand.
    NMCUSTOMDRAW draw{};
    draw.hdr.hwndFrom = s.startButton;
    draw.hdr.code = NM_CUSTOMDRAW;
    draw.dwDrawStage = CDDS_PREPAINT;
    draw.hdc = GetDC(window_);
    draw.rc = RECT{0, 0, 100, 32};
    // In high contrast the button keeps its default drawing; with the seam reset and the theme
    // applied again the window draws it itself and skips the default, while the post-paint stage
    // stays default either way.
    EXPECT_EQ(customDrawButton(draw), CDRF_DODEFAULT);
    themeseams::Reset();
    applyTheme();
    EXPECT_EQ(customDrawButton(draw), CDRF_SKIPDEFAULT);
    draw.dwDrawStage = CDDS_POSTPAINT;
    EXPECT_EQ(customDrawButton(draw), CDRF_DODEFAULT);
    ReleaseDC(window_, draw.hdc);
}

// A high-contrast switch the test can flip between messages.
static bool highContrastNow = false;
static bool highContrastSwitch() { return highContrastNow; }

TEST_F(WindowTest, HighContrastSwitchedOffGivesBackTheWantedTheme) {
    SavedValue value(kPersonalize, L"AppsUseLightTheme");
    themeseams::SetHighContrast(highContrastSwitch, fakeSysColor);
    struct Case {
        const char* name;
        bool forced;          // "-theme" given
        bool wantDark;        // as "-theme" or the system setting gave it at the start
        DWORD lightSetting;   // "AppsUseLightTheme" meanwhile
        COLORREF background;  // after high contrast is switched off again
    };
    const Case cases[] = {
        {"-theme dark", true, true, 1, RGB(0x20, 0x20, 0x20)},
        {"-theme light", true, false, 0, RGB(0xF3, 0xF3, 0xF3)},
        {"system dark", false, true, 0, RGB(0x20, 0x20, 0x20)},
        {"system light", false, false, 1, RGB(0xF3, 0xF3, 0xF3)},
    };
    // Each case opens and destroys its own window and resets the app state, since open creates a
    // new window every time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        highContrastNow = false;
        value.setDword(c.lightSetting);
        ASSERT_TRUE(open());
        AppState& s = appState();
        s.themeForced = c.forced;
        s.wantDark = c.wantDark;
        applyTheme();
        EXPECT_EQ(s.darkMode, c.wantDark);
        EXPECT_EQ(s.palette.background, c.background);

        // The system announces each switch with a colour change and then a scheme change.
        auto switchTo = [&](bool on) {
            highContrastNow = on;
            SendMessageW(window_, WM_SYSCOLORCHANGE, 0, 0);
            SendMessageW(window_, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
        };
        switchTo(true);
        EXPECT_FALSE(s.darkMode);
        EXPECT_TRUE(s.palette.highContrast);
        EXPECT_EQ(s.palette.background, fakeSysColor(COLOR_WINDOW));
        switchTo(false);
        EXPECT_FALSE(s.palette.highContrast);
        // When high contrast goes off, the mode wanted before it returns, whether it came from
        // "-theme" or from the setting.
        EXPECT_EQ(s.darkMode, c.wantDark);
        EXPECT_EQ(s.palette.background, c.background);
        DestroyWindow(window_);
        drainMessages();
        appState() = AppState{};
    }
    themeseams::Reset();
}

// --- live updates ------------------------------------------------------------------------------------

TEST_F(WindowTest, CpuTemperatureGoesStaleAfter10sWithoutCpuReadings) {
    windowseams::SetTickSource(fakeTick);
    ASSERT_TRUE(open({}, hotCpuScan));
    AppState& s = appState();
    // Kind 1 carries a CPU reading of 62; kind 0 carries none and only makes the window check how
    // old the last CPU reading is.
    auto post = [&](int kind) {
        auto* update = new live::Update;
        update->kind = kind;
        if (kind == 1) {
            update->hasCpuTemp = true;
            update->cpuTempC = 62;
        }
        SendMessageW(window_, WM_APP_LIVE, 0, reinterpret_cast<LPARAM>(update));
    };
    struct Case {
        bool active;
        uint64_t sinceCpu;
        bool stale;
    };
    // The limit is inclusive: 10000 ms after a reading is still fresh, 10001 ms is stale; without
    // live updates running, even 60000 ms never goes stale.
    for (Case c : {Case{true, 10000, false}, Case{true, 10001, true}, Case{false, 60000, false}}) {
        s.snapshot.cpuTempOk = true;
        s.cpuStale = false;
        s.liveStarted = s.liveActive = c.active;
        fakeNow = 1000000;
        post(1);  // a "cpu" reading: the clock starts again
        EXPECT_EQ(s.lastCpuTick, 1000000u);
        fakeNow += c.sinceCpu;
        post(0);
        EXPECT_EQ(s.cpuStale, c.stale) << c.sinceCpu;
        EXPECT_EQ(s.snapshot.cpuTempOk, !c.stale);
    }
    // A new CPU reading clears staleness and becomes the newest history sample.
    post(1);
    EXPECT_FALSE(s.cpuStale);
    EXPECT_TRUE(s.snapshot.cpuTempOk);
    EXPECT_EQ(s.histories[0].back(), 62);
}

TEST_F(WindowTest, HistoriesStartWithTheScanAndKeep60Samples) {
    ASSERT_TRUE(open({}, hotCpuScan));
    AppState& s = appState();
    // The scan's 61 is the CPU history's first sample; the next history has no value from this
    // scan and starts empty.
    ASSERT_EQ(s.histories[0].size(), 1u);
    EXPECT_EQ(s.histories[0][0], 61);
    EXPECT_TRUE(s.histories[1].empty());
    // Each history keeps the last 60 samples: pushing 0 to 99 leaves 40 to 99.
    for (int i = 0; i < 100; ++i) pushHistory(2, i);
    ASSERT_EQ(s.histories[2].size(), 60u);
    EXPECT_EQ(s.histories[2].front(), 40);
    EXPECT_EQ(s.histories[2].back(), 99);
}

// --- the window road's ends ----------------------------------------------------------------------

TEST_F(WindowTest, ScanThatCannotStartEndsTheRoadWith1) {
    windowseams::SetThreadStarter(refuseThreads);
    setCommandArgs({L"window_test.exe", L"-snapshot", testpaths::scratchDir(L"road") + L"\\never.bmp"});
    // With the scan thread refused, runGui returns 1 and never writes the snapshot file.
    EXPECT_EQ(runGui(GetModuleHandleW(nullptr), SW_HIDE), 1);
    EXPECT_FALSE(testpaths::exists(testpaths::scratchDir(L"road") + L"\\never.bmp"));
    drainMessages();
}

TEST_F(WindowTest, SnapshotRoadWritesTheFileAndEndsWith0) {
    windowseams::SetScanSource(emptyScan);
    std::wstring path = testpaths::scratchDir(L"road") + L"\\road.bmp";
    DeleteFileW(path.c_str());
    setCommandArgs({L"window_test.exe", L"-multi", L"-snapshot", path});
    // The snapshot road writes a 720 x 570 picture, the size for the test screen at 96 dpi, and
    // returns 0.
    EXPECT_EQ(runGui(GetModuleHandleW(nullptr), SW_HIDE), 0);
    Picture picture;
    ASSERT_TRUE(picture.read(path));
    EXPECT_EQ(picture.width, 720);
    EXPECT_EQ(picture.height, 570);
}

// --- pictures ----------------------------------------------------------------------------------------

TEST_F(WindowTest, OptionCheckboxesShowTheirTextInTheSnapshot) {
    ASSERT_TRUE(open({L"-options"}));
    const AppState& s = appState();
    ASSERT_EQ(s.checkboxes.size(), 3u);
    // The checkbox rectangles are taken before the snapshot, since the window closes once it is
    // written.
    std::vector<RECT> boxes;
    for (HWND box : s.checkboxes) {
        RECT r;
        GetWindowRect(box, &r);
        MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&r), 2);
        boxes.push_back(r);
    }
    // The text colour looked for; more than 20 such pixels inside a box show its label was
    // painted.
    const unsigned text = 0x1B1B1B;
    Picture picture = snapshot();
    for (const RECT& r : boxes) {
        int dark = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) dark += picture.rgb(x, y) == text;
        EXPECT_GT(dark, 20) << r.left << "," << r.top;
    }
}

TEST(Glyphs, CjkCharactersDrawInEveryUiFace) {
    const std::wstring characters = L"夸諾醫生電腦規格";
    // U+0378 is unassigned, so its drawing is what a face shows for a character it lacks.
    const wchar_t unassigned = 0x0378;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    const int cell = 40;
    BITMAPINFO info{};
    // A 40 x 40 top-down 32-bit DIB, so its bits can be read directly as one string per drawing.
    info.bmiHeader = {sizeof info.bmiHeader, cell, -cell, 1, 32, BI_RGB};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    appState().dpi = 96;
    for (const wchar_t* face : {L"Microsoft JhengHei UI", L"Yu Gothic UI", L"Segoe UI"}) {
        HFONT font = makeFont(face, 200, 400);
        auto draw = [&](wchar_t c) {
            RECT all{0, 0, cell, cell};
            FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
            drawText(dc, std::wstring(1, c), all, font, RGB(0, 0, 0), DT_SINGLELINE | DT_CENTER | DT_VCENTER);
            // Flushes GDI's queued drawing so the bits hold the finished character before they are
            // copied.
            GdiFlush();
            return std::string(static_cast<const char*>(bits), cell * cell * 4);
        };
        std::string missing = draw(unassigned);
        std::set<std::string> cells;
        for (wchar_t c : characters) {
            std::string drawn = draw(c);
            EXPECT_NE(drawn, missing) << toUtf8(face) << " U+" << std::hex << int(c);
            cells.insert(drawn);
        }
        // Every character must differ from the missing glyph and from the others: 8 characters
        // must give 8 distinct cells.
        EXPECT_EQ(cells.size(), characters.size()) << toUtf8(face);
        DeleteObject(font);
    }
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

TEST_F(WindowTest, ScrollBarShowsInTheSnapshot) {
    // Wine's scroll bar does not answer WM_PRINT: the snapshot asks it to paint into its piece.
    ASSERT_TRUE(open({L"-options"}));
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    AppState& s = appState();
    s.showCrashNotice = true;
    s.liveSkipped = true;
    // The notices and the small size make the content overflow, which makes the scroll bar
    // visible.
    resize(560, 460);
    ASSERT_TRUE(GetWindowLongW(s.scrollBar, GWL_STYLE) & WS_VISIBLE);
    RECT r;
    GetWindowRect(s.scrollBar, &r);
    MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&r), 2);
    Picture picture = snapshot();
    std::set<unsigned> colours;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) colours.insert(picture.rgb(x, y));
    // A painted scroll bar shows track, thumb and arrows; more than three distinct colours in its
    // rectangle show it reached the picture.
    EXPECT_GT(colours.size(), 3u);
}
