#pragma once
// One installed face at one pixel size, with the metrics and glyph images the painter lays text
// out and draws with. Everything is unhinted: hinting would make widths depend on the desktop's
// font settings, and the forms' labels are sized by these widths.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::painter {

// Lengths in 26.6 fixed point (1/64 pixel), FreeType's own unit.
using Fixed = std::int32_t;

struct GlyphImage {
    int left = 0;  // from the pen position to the image's first column
    int top = 0;   // from the baseline up to the image's first row
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;  // width * height, 0 to 255
};

class FontFace {
public:
    // Opens face `index` of `file` at `pixelHeight` pixels. `bold` and `italic` are what the
    // program asked for: a face without that style gets it made up (emboldened or slanted).
    FontFace(FT_Library library, const std::string& file, int index, int pixelHeight, bool bold, bool italic);
    // A stand-in where the system has no usable face at all: every character a blank square of
    // the pixel height, so that text still takes room and nothing fails.
    explicit FontFace(int pixelHeight);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    int PixelHeight() const { return pixelHeight_; }
    Fixed Ascent() const { return ascent_; }
    Fixed Descent() const { return descent_; }
    Fixed Leading() const { return leading_; }
    // A line's height in whole pixels: ascent and descent, rounded up.
    int LineHeight() const { return (ascent_ + descent_ + 63) / 64; }

    // 0 when the face has no glyph for the character.
    unsigned GlyphFor(char32_t c);
    // The unhinted advance, as the face's design gives it at this size.
    Fixed Advance(unsigned glyph);
    // The pair kerning to add to the left glyph's advance.
    Fixed Kerning(unsigned left, unsigned right);
    // How far the glyph's ink, taken to whole pixels, reaches past its advance (0 or negative:
    // a glyph whose ink ends before its advance takes no room back).
    int NegativeRightBearing(unsigned glyph);
    // The glyph's coverage drawn with its pen at a quarter-pixel offset 0..4 to the right.
    const GlyphImage& Image(unsigned glyph, int quarter);

private:
    // The glyph's outline in the slot, at `offset`, with the made-up style; false without one.
    bool Load(unsigned glyph, FT_Vector offset);

    FT_Face face_ = nullptr;
    int pixelHeight_ = 0;
    bool embolden_ = false;
    bool oblique_ = false;
    bool hasKerning_ = false;
    Fixed ascent_ = 0;
    Fixed descent_ = 0;
    Fixed leading_ = 0;
    std::int64_t kerningScale_ = 0;
    std::unordered_map<char32_t, unsigned> glyphs_;
    std::unordered_map<unsigned, Fixed> advances_;
    std::unordered_map<unsigned, int> bearings_;
    std::map<std::pair<unsigned, unsigned>, Fixed> kerning_;
    std::map<std::pair<unsigned, int>, GlyphImage> images_;
};

}  // namespace platform::painter
