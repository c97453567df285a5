// The FreeType painter against the Qt one while both exist: the about card's labels measure the
// same and look the same, and broken or extreme input draws without fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/PixelPainter.h"
#include "platform/linux/painter/BufferCanvas.h"
#include "platform/linux/painter/TextLayout.h"
#include "platform/linux/painter/TextStack.h"
#include "ui/Cp1250.h"

namespace {

using platform::Font;
using platform::Size;
using platform::painter::TextStack;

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

class Painters : public ::testing::Test {
public:
    static void SetUpTestSuite() { qt = platform::PaintingLibrary::Start("kulifa_painter_tests").release(); }
    static void TearDownTestSuite() {
        delete qt;
        qt = nullptr;
    }
    static platform::PaintingLibrary* qt;
    TextStack stack;
};
platform::PaintingLibrary* Painters::qt = nullptr;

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

TEST_F(Painters, MeasureTheCardsTextsAsQtDoes) {
    for (const Case& c : CardAndMoreCases()) {
        const Size theirs = qt->MeasureText(c.text, c.font, c.flags, c.maxWidth);
        const Size ours = platform::painter::MeasureBlock(stack.Face(c.font), c.text, c.flags, c.maxWidth);
        EXPECT_EQ(ours.width, theirs.width) << c;
        EXPECT_EQ(ours.height, theirs.height) << c;
    }
}

struct Ink {
    platform::Rect box;
    long total = 0;
};

Ink InkOf(const std::vector<std::uint32_t>& pixels, int width, std::uint32_t background) {
    Ink ink{{width, 1 << 20, -1, -1}, 0};
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (pixels[i] == background) continue;
        const int x = static_cast<int>(i % width), y = static_cast<int>(i / width);
        ink.box = {std::min(ink.box.left, x), std::min(ink.box.top, y), std::max(ink.box.right, x + 1),
                   std::max(ink.box.bottom, y + 1)};
        ink.total += 255 - (pixels[i] & 0xFF);
    }
    return ink;
}

TEST_F(Painters, DrawTheCardsLabelsAsQtDoes) {
    for (int scale : {1, 2}) {
        for (const Case& c : FormTexts(std::string(KULIFA_ASSETS) + "/AboutForm.kfm")) {
            const int w = 201 * scale, h = 228 * scale;
            std::vector<std::uint32_t> theirs(static_cast<size_t>(w) * h), ours(theirs.size());
            const platform::Rect box{16, 20, 16 + (c.maxWidth > 0 ? c.maxWidth : 180), 200};
            const auto draw = [&](platform::PixelCanvas& canvas) {
                canvas.Clear();
                canvas.FillRect({0, 0, 201, 228}, 0xFFFFFF);
                canvas.DrawString(box, c.text, c.font, c.flags);
            };
            draw(*platform::PixelCanvas::Create(theirs.data(), w, h, scale));
            platform::painter::BufferCanvas mine(ours.data(), w, h, scale,
                                                 [this]() -> TextStack& { return stack; });
            draw(mine);
            const Ink a = InkOf(theirs, w, 0xFFFFFFFF), b = InkOf(ours, w, 0xFFFFFFFF);
            SCOPED_TRACE(c.name + " at scale " + std::to_string(scale));
            EXPECT_NEAR(b.box.left, a.box.left, 1);
            EXPECT_NEAR(b.box.top, a.box.top, 1);
            EXPECT_NEAR(b.box.right, a.box.right, 1);
            EXPECT_NEAR(b.box.bottom, a.box.bottom, 1);
            // As much ink, and nearly all of it in the same places.
            long difference = 0;
            for (size_t i = 0; i < ours.size(); ++i)
                difference += std::abs(static_cast<int>(ours[i] & 0xFF) - static_cast<int>(theirs[i] & 0xFF));
            EXPECT_NEAR(static_cast<double>(b.total) / a.total, 1.0, 0.02);
            EXPECT_LT(static_cast<double>(difference) / a.total, 0.05);
        }
    }
}

}  // namespace
