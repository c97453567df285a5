#include "FontFace.h"

#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>

#include "TextLibraries.h"
#include "platform/Platform.h"

namespace platform::painter {

namespace {

constexpr Fixed Ceil(Fixed v) { return (v + 63) & -64; }
constexpr Fixed Round(Fixed v) { return (v + 32) & -64; }

// Font units at `pixels` pixels to the em, in 26.6, rounded to the nearest.
Fixed Scale(long units, int pixels, int unitsPerEm) {
    return static_cast<Fixed>(std::llround(static_cast<double>(units) * pixels * 64.0 / unitsPerEm));
}

// The slant of a made-up italic, for measuring only; the outline itself is slanted by FreeType.
constexpr FT_Fixed kObliqueMeasureShear = 0x6000;

// Loaded unhinted: the advances are the design's, so that widths do not change with hinting
// settings, and glyph images keep the design's shapes.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH | FT_LOAD_NO_BITMAP;

}  // namespace

FontFace::FontFace(FT_Library library, const std::string& file, int index, int pixelHeight, bool bold,
                   bool italic)
    : pixelHeight_(pixelHeight) {
    if (TextLib().FT_New_Face(library, file.c_str(), index, &face_) != 0 || !face_)
        throw Error("cannot open the font file " + file);
    if (!FT_IS_SCALABLE(face_)) {
        TextLib().FT_Done_Face(face_);
        throw Error("the font file " + file + " has no outlines");
    }
    TextLib().FT_Select_Charmap(face_, FT_ENCODING_UNICODE);
    if (TextLib().FT_Set_Char_Size(face_, pixelHeight * 64, pixelHeight * 64, 0, 0) != 0) {
        TextLib().FT_Done_Face(face_);
        throw Error("cannot size the font " + file + " to " + std::to_string(pixelHeight) + " pixels");
    }
    const auto* os2 = static_cast<const TT_OS2*>(TextLib().FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
    embolden_ = bold && !(face_->style_flags & FT_STYLE_FLAG_BOLD) && !FT_IS_FIXED_WIDTH(face_) && os2 &&
                os2->usWeightClass < 700 && pixelHeight < 64;
    oblique_ = italic && !(face_->style_flags & FT_STYLE_FLAG_ITALIC);
    hasKerning_ = FT_HAS_KERNING(face_);
    const int em = face_->units_per_EM > 0 ? face_->units_per_EM : 2048;
    // The kerning is scaled as a shaper scales font units to 26.6 at this size.
    kerningScale_ = (static_cast<std::int64_t>(pixelHeight) * 64 << 16) / em;

    // The line's ascent and descent come from the font's tables, unrounded: the horizontal
    // header's, or where the OS/2 table has them, its typographic ones (when the font asks for
    // them) or its clipping ones (without a line gap).
    const FT_Size_Metrics& m = face_->size->metrics;
    ascent_ = static_cast<Fixed>(m.ascender);
    descent_ = static_cast<Fixed>(-m.descender);
    leading_ = static_cast<Fixed>(m.height - m.ascender + m.descender);
    const auto* hhea = static_cast<const TT_HoriHeader*>(TextLib().FT_Get_Sfnt_Table(face_, FT_SFNT_HHEA));
    if (hhea && (hhea->Ascender != 0 || hhea->Descender != 0)) {
        ascent_ = Scale(hhea->Ascender, pixelHeight, em);
        descent_ = Scale(-hhea->Descender, pixelHeight, em);
        leading_ = Scale(hhea->Line_Gap, pixelHeight, em);
    }
    if (os2 && os2->version != 0xFFFF) {
        constexpr unsigned kUseTypoMetrics = 1u << 7;
        if (os2->fsSelection & kUseTypoMetrics) {
            if (os2->sTypoAscender != 0 || os2->sTypoDescender != 0) {
                ascent_ = Scale(os2->sTypoAscender, pixelHeight, em);
                descent_ = Scale(-os2->sTypoDescender, pixelHeight, em);
                leading_ = Scale(os2->sTypoLineGap, pixelHeight, em);
            }
        } else if (os2->usWinAscent != 0 || os2->usWinDescent != 0) {
            ascent_ = Scale(os2->usWinAscent, pixelHeight, em);
            descent_ = Scale(os2->usWinDescent, pixelHeight, em);
            leading_ = 0;
        }
    }
}

FontFace::FontFace(int pixelHeight)
    : pixelHeight_(pixelHeight), ascent_(pixelHeight * 64), descent_(0), leading_(0) {}

FontFace::~FontFace() {
    if (face_) TextLib().FT_Done_Face(face_);
}

unsigned FontFace::GlyphFor(char32_t c) {
    if (!face_) return 1;
    if (auto it = glyphs_.find(c); it != glyphs_.end()) return it->second;
    unsigned g = TextLib().FT_Get_Char_Index(face_, c);
    // A no-break space or a tab the face lacks is drawn as a space.
    if (g == 0 && (c == 0xA0 || c == '\t')) g = TextLib().FT_Get_Char_Index(face_, ' ');
    glyphs_.emplace(c, g);
    return g;
}

bool FontFace::Load(unsigned glyph, FT_Vector offset) {
    if (!face_) return false;
    TextLib().FT_Set_Transform(face_, nullptr, &offset);
    const bool loaded = TextLib().FT_Load_Glyph(face_, glyph, kLoadFlags) == 0;
    FT_Vector none{0, 0};
    TextLib().FT_Set_Transform(face_, nullptr, &none);
    if (!loaded || face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    if (embolden_) TextLib().FT_GlyphSlot_Embolden(face_->glyph);
    if (oblique_) TextLib().FT_GlyphSlot_Oblique(face_->glyph);
    return true;
}

Fixed FontFace::Advance(unsigned glyph) {
    if (!face_) return pixelHeight_ * 64;
    if (auto it = advances_.find(glyph); it != advances_.end()) return it->second;
    // 16.16 to 26.6, cut rather than rounded, as the shapers take the design advance.
    const Fixed advance = Load(glyph, {0, 0}) ? static_cast<Fixed>(face_->glyph->linearHoriAdvance >> 10) : 0;
    advances_.emplace(glyph, advance);
    return advance;
}

Fixed FontFace::Kerning(unsigned left, unsigned right) {
    if (!hasKerning_ || left == 0 || right == 0) return 0;
    const auto key = std::make_pair(left, right);
    if (auto it = kerning_.find(key); it != kerning_.end()) return it->second;
    FT_Vector k{0, 0};
    Fixed value = 0;
    if (TextLib().FT_Get_Kerning(face_, left, right, FT_KERNING_UNSCALED, &k) == 0 && k.x != 0)
        value = static_cast<Fixed>((static_cast<std::int64_t>(k.x) * kerningScale_ + 32768) >> 16);
    kerning_.emplace(key, value);
    return value;
}

int FontFace::NegativeRightBearing(unsigned glyph) {
    if (auto it = bearings_.find(glyph); it != bearings_.end()) return it->second;
    int bearing = 0;
    if (Load(glyph, {0, 0})) {
        const FT_GlyphSlot slot = face_->glyph;
        Fixed right = static_cast<Fixed>(slot->metrics.horiBearingX + slot->metrics.width);
        if (oblique_) {
            // The box of a made-up italic leans by its top corner.
            const Fixed top = static_cast<Fixed>(slot->metrics.horiBearingY);
            const Fixed bottom = top - static_cast<Fixed>(slot->metrics.height);
            right += static_cast<Fixed>(TextLib().FT_MulFix(std::max(top, bottom), kObliqueMeasureShear));
        }
        const int advance = Round(static_cast<Fixed>(slot->advance.x)) >> 6;
        bearing = std::min(0, advance - (Ceil(right) >> 6));
    }
    bearings_.emplace(glyph, bearing);
    return bearing;
}

const GlyphImage& FontFace::Image(unsigned glyph, int quarter) {
    const auto key = std::make_pair(glyph, quarter);
    if (auto it = images_.find(key); it != images_.end()) return it->second;
    GlyphImage image;
    if (Load(glyph, {static_cast<FT_Pos>(quarter * 16), 0}) &&
        TextLib().FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL) == 0 &&
        face_->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
        const FT_GlyphSlot slot = face_->glyph;
        image.left = slot->bitmap_left;
        image.top = slot->bitmap_top;
        image.width = static_cast<int>(slot->bitmap.width);
        image.height = static_cast<int>(slot->bitmap.rows);
        image.coverage.resize(static_cast<size_t>(image.width) * image.height);
        for (int y = 0; y < image.height; ++y) {
            const unsigned char* row =
                slot->bitmap.buffer + static_cast<std::ptrdiff_t>(y) * slot->bitmap.pitch;
            std::copy(row, row + image.width,
                      image.coverage.begin() + static_cast<std::ptrdiff_t>(y) * image.width);
        }
    }
    return images_.emplace(key, std::move(image)).first->second;
}

}  // namespace platform::painter
