// The painter keeps the metrics the program's texts had when they were drawn by the toolkit the
// Linux program used before: the about card's labels, wrapped at other widths and sizes, the
// menus' and boxes' texts measure exactly as the table below says, and the card's labels put
// as much ink in the same box and at the same centre.
//
// The table was measured with that toolkit's painter, side by side with this one, in DejaVu Sans
// 2.37 (fonts-dejavu-core, which every name the program uses maps to: FontFamilies.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/PixelPainter.h"
#include "ui/Cp1250.h"

namespace {

using platform::Font;
using platform::Size;

struct Case {
    std::string name;
    std::string text;  // UTF-8
    Font font;
    unsigned flags = 0;
    int maxWidth = 0;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// The labels of a form description with the fonts they are drawn in, and the form's own font on
// "0", which scales the form: a line of the format's `Name = value`, objects nested by
// `object` ... `end`. Only what a label's measuring depends on is read.
std::vector<Case> FormTexts(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::vector<std::map<std::string, std::string>> stack;
    std::vector<Case> cases;
    const auto fontOf = [&](const std::map<std::string, std::string>& p) {
        Font f;
        f.family = p.count("Font.Name") ? p.at("Font.Name") : "MS Sans Serif";
        f.pixelHeight = p.count("Font.Height") ? std::abs(std::stoi(p.at("Font.Height"))) : 11;
        const std::string style = p.count("Font.Style") ? p.at("Font.Style") : "";
        f.bold = style.find("fsBold") != std::string::npos;
        f.italic = style.find("fsItalic") != std::string::npos;
        return f;
    };
    std::string line;
    while (std::getline(in, line)) {
        line.erase(0, line.find_first_not_of(' '));
        if (line.rfind("object ", 0) == 0) {
            stack.emplace_back();
            stack.back()["class"] = line.substr(line.find(':') + 2);
            stack.back()["name"] = line.substr(7, line.find(':') - 7);
        } else if (line == "end" && !stack.empty()) {
            auto p = stack.back();
            stack.pop_back();
            if (stack.empty()) {
                cases.push_back({p["name"] + ".TextHeight", "0", fontOf(p), platform::kTextLeft, 0});
            } else if (p["class"] == "TLabel") {
                Case c{p["name"], Cp1250ToUtf8(p["Caption"]), fontOf(p), platform::kTextLeft, 0};
                if (p["Alignment"] == "taCenter") c.flags |= platform::kTextCenter;
                if (p["WordWrap"] == "True") {
                    c.flags |= platform::kTextWordWrap;
                    c.maxWidth = std::stoi(p["Width"]);
                }
                cases.push_back(c);
            }
        } else if (!stack.empty() && line.find(" = ") != std::string::npos) {
            const size_t eq = line.find(" = ");
            std::string value = line.substr(eq + 3);
            if (value.size() >= 2 && value.front() == '\'') {
                value = value.substr(1, value.size() - 2);
                for (size_t q = value.find("''"); q != std::string::npos; q = value.find("''", q + 1))
                    value.erase(q, 1);
            }
            stack.back()[line.substr(0, eq)] = value;
        }
    }
    return cases;
}

// The painter as the program uses it: started once, measuring and drawing through
// platform/PixelPainter.h; fontconfig's state ends with it.
class Painters : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        library = platform::PaintingLibrary::Start("kulifa_painter_tests").release();
    }
    static void TearDownTestSuite() {
        delete library;
        library = nullptr;
    }
    static platform::PaintingLibrary* library;
};
platform::PaintingLibrary* Painters::library = nullptr;

// What each case below measured.
struct Measure {
    const char* name;
    int width, height;
};
const Measure kMeasures[] = {
    {"Label1", 57, 13},          {"Label2", 116, 32},
    {"Label3", 165, 130},        {"AboutForm.TextHeight", 7, 13},
    {"Label3@60", 124, 377},     {"Label3@60right", 124, 377},
    {"Label3@101", 125, 221},    {"Label3@101right", 124, 221},
    {"Label3@150", 150, 143},    {"Label3@150right", 150, 143},
    {"Label3@200", 192, 117},    {"Label3@200right", 192, 117},
    {"Label3@333", 323, 65},     {"Label3@333right", 322, 65},
    {"Label3px8", 163, 70},      {"Label3px8regular", 165, 70},
    {"Label3px9", 167, 88},      {"Label3px9regular", 163, 77},
    {"Label3px12", 167, 154},    {"Label3px12regular", 167, 140},
    {"Label3px13", 169, 192},    {"Label3px13regular", 165, 176},
    {"Label3px16", 181, 266},    {"Label3px16regular", 169, 266},
    {"Label3px20", 225, 456},    {"Label3px20regular", 201, 384},
    {"menu O programu", 72, 14}, {"menu Konec", 37, 14},
    {"menu Ag", 16, 14},         {"box", 109, 56},
    {"hyphens", 162, 84},        {"lines", 36, 70},
    {"empty centred", 1, 14},    {"spaces", 38, 14},
};

// The ink of each of the card's labels drawn on white in the card (201 x 228 at the scale), from
// 16, 20: its box, its sum of 255 - blue over every pixel that is not white, and that sum's
// centre.
struct InkMeasure {
    const char* name;
    int scale;
    platform::Rect box;
    long total;
    double centreX, centreY;
};
const InkMeasure kInk[] = {
    {"Label1", 1, {16, 23, 69, 33}, 48738, 41.87, 27.16},
    {"Label2", 1, {16, 24, 130, 46}, 257548, 69.36, 35.89},
    {"Label3", 1, {19, 21, 182, 150}, 1230414, 99.67, 82.55},
    {"AboutForm.TextHeight", 1, {16, 21, 23, 31}, 4946, 19.48, 26.00},
    {"Label1", 2, {33, 47, 137, 65}, 196823, 83.69, 54.30},
    {"Label2", 2, {33, 48, 260, 91}, 1029790, 138.86, 71.78},
    {"Label3", 2, {38, 42, 364, 299}, 4960023, 199.50, 165.05},
    {"AboutForm.TextHeight", 2, {33, 43, 45, 61}, 19829, 38.98, 51.99},
};

std::vector<Case> CardAndMoreCases() {
    std::vector<Case> cases = FormTexts(std::string(KULIFA_ASSETS) + "/AboutForm.kfm");
    EXPECT_GE(cases.size(), 4u);
    const Case long_text =
        *std::find_if(cases.begin(), cases.end(), [](const Case& c) { return c.maxWidth > 0; });
    // The same text wrapped at other widths and sizes, aligned the other ways; the backends' own
    // menus and boxes; hyphens, slashes and line feeds.
    for (int width : {60, 101, 150, 200, 333}) {
        Case c = long_text;
        c.name += "@" + std::to_string(width);
        c.maxWidth = width;
        cases.push_back(c);
        c.flags = platform::kTextWordWrap | platform::kTextRight;
        c.name += "right";
        cases.push_back(c);
    }
    for (int px : {8, 9, 12, 13, 16, 20}) {
        Case c = long_text;
        c.name += "px" + std::to_string(px);
        c.font.pixelHeight = px;
        cases.push_back(c);
        c.font.bold = false;
        c.name += "regular";
        cases.push_back(c);
    }
    const Font ui{"", 12, false, false, 0};
    cases.push_back({"menu O programu", "O programu", ui, platform::kTextLeft, 0});
    cases.push_back({"menu Konec", "Konec", ui, platform::kTextLeft, 0});
    cases.push_back({"menu Ag", "Ag", ui, platform::kTextLeft, 0});
    cases.push_back({"box", "Program už běží. Druhá kopie se nespustí, ať se mouchy nepletou.", ui,
                     platform::kTextWordWrap, 120});
    cases.push_back(
        {"hyphens", "aaaaaaaaaaaaaaaaaaaaaa bb e-mail x-y 1-2 a/b a,b", ui, platform::kTextWordWrap, 40});
    cases.push_back({"lines", "první\ndruhá\n\nčtvrtá\n", ui, platform::kTextLeft, 0});
    cases.push_back({"empty centred", "", ui, platform::kTextCenter | platform::kTextWordWrap, 169});
    cases.push_back({"spaces", "  a  b  ", ui, platform::kTextLeft, 0});
    return cases;
}

TEST_F(Painters, MeasureTheProgramsTextsAsBefore) {
    const std::vector<Case> cases = CardAndMoreCases();
    EXPECT_EQ(cases.size(), std::size(kMeasures))
        << "a case without its measure, or a measure without its case";
    for (const Case& c : cases) {
        const auto* want = std::find_if(std::begin(kMeasures), std::end(kMeasures),
                                        [&](const Measure& m) { return c.name == m.name; });
        ASSERT_NE(want, std::end(kMeasures)) << c << " is not in the table";
        const Size ours = library->MeasureText(c.text, c.font, c.flags, c.maxWidth);
        EXPECT_EQ(ours.width, want->width) << c;
        EXPECT_EQ(ours.height, want->height) << c;
    }
}

struct Ink {
    platform::Rect box;
    long total = 0;
    double centreX = 0, centreY = 0;  // of the ink, weighted by it
};

Ink InkOf(const std::vector<std::uint32_t>& pixels, int width, std::uint32_t background) {
    Ink ink{{width, 1 << 20, -1, -1}, 0};
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (pixels[i] == background) continue;
        const int x = static_cast<int>(i % width), y = static_cast<int>(i / width);
        ink.box = {std::min(ink.box.left, x), std::min(ink.box.top, y), std::max(ink.box.right, x + 1),
                   std::max(ink.box.bottom, y + 1)};
        const int v = 255 - static_cast<int>(pixels[i] & 0xFF);
        ink.total += v;
        ink.centreX += v * (x + 0.5);
        ink.centreY += v * (y + 0.5);
    }
    if (ink.total > 0) ink.centreX /= ink.total, ink.centreY /= ink.total;
    return ink;
}

TEST_F(Painters, DrawTheCardsLabelsAsBefore) {
    int drawn = 0;
    for (int scale : {1, 2}) {
        for (const Case& c : FormTexts(std::string(KULIFA_ASSETS) + "/AboutForm.kfm")) {
            SCOPED_TRACE(c.name + " at scale " + std::to_string(scale));
            const auto* want = std::find_if(std::begin(kInk), std::end(kInk), [&](const InkMeasure& m) {
                return c.name == m.name && scale == m.scale;
            });
            ASSERT_NE(want, std::end(kInk)) << "not in the table";
            const int w = 201 * scale, h = 228 * scale;
            std::vector<std::uint32_t> ours(static_cast<size_t>(w) * h);
            const platform::Rect box{16, 20, 16 + (c.maxWidth > 0 ? c.maxWidth : 180), 200};
            const auto canvas = platform::PixelCanvas::Create(ours.data(), w, h, scale);
            canvas->Clear();
            canvas->FillRect({0, 0, 201, 228}, 0xFFFFFF);
            canvas->DrawString(box, c.text, c.font, c.flags);
            const Ink ink = InkOf(ours, w, 0xFFFFFFFF);
            EXPECT_NEAR(ink.box.left, want->box.left, 1);
            EXPECT_NEAR(ink.box.top, want->box.top, 1);
            EXPECT_NEAR(ink.box.right, want->box.right, 1);
            EXPECT_NEAR(ink.box.bottom, want->box.bottom, 1);
            // As much ink, centred in the same place: a line broken elsewhere or the text moved
            // by a pixel shifts the centre by more than this.
            EXPECT_NEAR(static_cast<double>(ink.total) / want->total, 1.0, 0.02);
            EXPECT_NEAR(ink.centreX, want->centreX, 0.25);
            EXPECT_NEAR(ink.centreY, want->centreY, 0.25);
            ++drawn;
        }
    }
    EXPECT_EQ(drawn, static_cast<int>(std::size(kInk)));
}

}  // namespace
