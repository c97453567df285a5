// The FreeType painter through platform/PixelPainter.h on its own: nothing of the text stack is
// loaded before text is, and broken or extreme text is measured and drawn without fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/PixelPainter.h"
#include "platform/linux/painter/Utf8.h"

namespace {

using platform::Font;
using platform::Rect;
using platform::Size;

// Whether the process has mapped a font file or one of fontconfig's cache files.
bool FontsLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(".ttf") != std::string::npos || line.find(".cache-") != std::string::npos) return true;
    return false;
}

// A buffer with guard words on both sides, to see that drawing stays inside.
struct Buffer {
    static constexpr int kGuard = 64;
    static constexpr std::uint32_t kPattern = 0xDEADBEEF;
    Buffer(int w, int h) : width(w), height(h), words(static_cast<size_t>(w) * h + 2 * kGuard, kPattern) {}
    std::uint32_t* Pixels() { return words.data() + kGuard; }
    bool GuardsIntact() const {
        for (int i = 0; i < kGuard; ++i)
            if (words[i] != kPattern || words[words.size() - 1 - i] != kPattern) return false;
        return true;
    }
    int width, height;
    std::vector<std::uint32_t> words;
};

class LinuxPainter : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        library = platform::PaintingLibrary::Start("kulifa_painter_tests").release();
    }
    static void TearDownTestSuite() { delete library; }
    static platform::PaintingLibrary* library;
};
platform::PaintingLibrary* LinuxPainter::library = nullptr;

// First in the suite: nothing before it has measured or drawn text.
TEST_F(LinuxPainter, LoadsFontsOnlyWhenTextIsFirstUsed) {
    EXPECT_THROW(platform::PaintingLibrary::Start("again"), platform::Error);
    Buffer b(40, 40);
    {
        auto canvas = platform::PixelCanvas::Create(b.Pixels(), 40, 40, 1);
        canvas->Clear();
        platform::Image fly{2, 2, {0xFF102030, 0x80FFFFFF, 0, 0xFF000000}};
        canvas->Clip({{0, 0, 20, 20}, {10, 10, 30, 30}});
        canvas->FillRect({0, 0, 40, 40}, 0xFFFFFF);
        canvas->DrawImage({5, 5}, fly);
        EXPECT_EQ(b.Pixels()[5 * 40 + 5], 0xFF102030u);    // an opaque pixel as it is
        EXPECT_EQ(b.Pixels()[5 * 40 + 6], 0xFFFFFFFFu);    // half white over white
        EXPECT_EQ(b.Pixels()[6 * 40 + 5], 0xFFFFFFFFu);    // a transparent one leaves it
        EXPECT_EQ(b.Pixels()[0 * 40 + 25], 0u);            // outside both clip rectangles
        EXPECT_EQ(b.Pixels()[25 * 40 + 25], 0xFFFFFFFFu);  // inside the second
    }
    EXPECT_FALSE(FontsLoaded());
    EXPECT_EQ(library->MeasureText("0", Font{"MS Sans Serif", 11, false, false, 0}, platform::kTextLeft, 0),
              (Size{7, 13}));
    EXPECT_TRUE(FontsLoaded());
}

TEST_F(LinuxPainter, DecodesBrokenUtf8ToReplacementCharacters) {
    const struct {
        std::string bytes;
        std::u32string expected;
    } cases[] = {
        {"Zavřít", U"Zavřít"},
        {"\xFF\xFE", U"\uFFFD\uFFFD"},                      // bytes that start nothing
        {"ab\xC3", U"ab\uFFFD"},                            // cut short at the end
        {"\xC3(", U"\uFFFD("},                              // cut short by an ASCII byte, which is kept
        {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // a surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xF0\x9F\xAA\xB0", U"\U0001FAB0"},
        {std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::painter::DecodeUtf8(c.bytes), c.expected) << c.bytes;
}

TEST_F(LinuxPainter, MeasuresAndDrawsBrokenAndExtremeText) {
    const Font normal{"Verdana", 11, true, false, 0};
    const struct {
        const char* name;
        std::string text;
        Font font;
        unsigned flags;
        int width;
    } cases[] = {
        {"invalid UTF-8", "a\xFF\xC3 \xED\xA0\x80z", normal, platform::kTextLeft, 0},
        {"invalid UTF-8 wrapped", "\xFF\xFF\xFF \xC3\xC3 \xF4\x90\x80\x80", normal, platform::kTextWordWrap,
         10},
        {"empty", "", normal, platform::kTextCenter | platform::kTextWordWrap, 100},
        {"controls", "a\x01\x7F\t\r\nb\xE2\x80\x8B", normal, platform::kTextLeft, 0},
        {"huge font", "Kulifa", Font{"Verdana", INT_MAX, true, true, 0}, platform::kTextLeft, 0},
        {"no height", "Kulifa", Font{"Verdana", 0, false, false, 0}, platform::kTextLeft, 0},
        {"negative height", "Kulifa", Font{"Verdana", -30, false, false, 0}, platform::kTextRight, 0},
        {"zero-width wrap", "one two three", normal, platform::kTextWordWrap, 0},
        {"negative-width wrap", "one two three", normal, platform::kTextWordWrap | platform::kTextCenter, -5},
        {"unknown family", "Kulifa", Font{"No Such Family 123", 11, false, false, 0}, platform::kTextLeft, 0},
        {"missing glyphs", "\u4E2D\u6587 \U0001FAB0", normal, platform::kTextLeft, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Size s = library->MeasureText(c.text, c.font, c.flags, c.width);
        EXPECT_GE(s.width, 0);
        EXPECT_GT(s.height, 0);
        EXPECT_LE(s.height, 4 * 1200);
        Buffer b(60, 30);
        for (int scale : {1, 2}) {
            auto canvas = platform::PixelCanvas::Create(b.Pixels(), 60, 30, scale);
            canvas->Clear();
            for (const Rect& box :
                 {Rect{0, 0, 60, 30}, Rect{-50, -50, 200, 200}, Rect{5, 5, 5, 5}, Rect{70, 40, 20, 10}})
                canvas->DrawString(box, c.text, c.font, c.flags);
        }
        EXPECT_TRUE(b.GuardsIntact());
    }
    // A word on a line of its own at every width too narrow for two.
    const Size one = library->MeasureText("one", normal, platform::kTextLeft, 0);
    EXPECT_EQ(library->MeasureText("one two three", normal, platform::kTextWordWrap, 1).height,
              3 * one.height);
}

// With fontconfig's configuration in `dir` listing no font at all: exits with 0 when text
// measures as blank squares and draws nothing.
[[noreturn]] void MeasureWithoutFonts(platform::PaintingLibrary& library, const std::string& dir) {
    std::filesystem::create_directories(dir + "/fonts");
    std::ofstream(dir + "/fonts.conf")
        << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << dir << "/fonts</dir><cachedir>" << dir
        << "/cache</cachedir></fontconfig>\n";
    setenv("FONTCONFIG_FILE", (dir + "/fonts.conf").c_str(), 1);
    const Font font{"Verdana", 11, true, false, 0};
    const Size s = library.MeasureText("Zavřít", font, platform::kTextLeft, 0);
    Buffer b(60, 30);
    auto canvas = platform::PixelCanvas::Create(b.Pixels(), 60, 30, 1);
    canvas->Clear();
    canvas->DrawString({0, 0, 60, 30}, "Zavřít", font, platform::kTextWordWrap);
    const bool blank = std::all_of(b.Pixels(), b.Pixels() + 60 * 30, [](std::uint32_t p) { return p == 0; });
    std::exit(s == Size{6 * 11, 11} && blank ? 0 : 1);
}

// In a process of its own, whose fontconfig reads that configuration from the start.
TEST_F(LinuxPainter, WithoutAnyFontTextTakesRoomAndShowsNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(MeasureWithoutFonts(*library, ::testing::TempDir() + "kulifa-no-fonts"),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(LinuxPainter, SmoothShapesStayInTheirBoxAndTheClip) {
    Buffer b(32, 32);
    auto canvas = platform::PixelCanvas::Create(b.Pixels(), 32, 32, 1);
    canvas->Clear();
    canvas->FillEllipse({4, 4, 28, 28}, 0xC00000);
    EXPECT_EQ(b.Pixels()[16 * 32 + 16], 0xFFC00000u);
    EXPECT_EQ(b.Pixels()[4 * 32 + 4], 0u);  // the box's corner is outside the circle
    EXPECT_NE(b.Pixels()[4 * 32 + 16] >> 24, 0u);
    canvas->Save();
    canvas->Clip({{0, 0, 16, 32}});
    canvas->DrawLine({-10, 0}, {40, 40}, 0xFFFFFF, 3);
    canvas->Restore();
    EXPECT_EQ(b.Pixels()[30 * 32 + 30], 0u);  // beyond the clip
    canvas->DrawLine({-10, 0}, {40, 40}, 0xFFFFFF, 3);
    EXPECT_TRUE(b.GuardsIntact());
}

}  // namespace
