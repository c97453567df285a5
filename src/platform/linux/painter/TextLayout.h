#pragma once
// Lines of text as the forms expect them: one face, advances with pair kerning, lines broken at
// spaces (and after hyphens and slashes) to fit a width, a line's height its ascent and descent
// rounded up. The texts are Czech: every accented letter is one precomposed character with a
// glyph of its own, so nothing needs shaping beyond the kerning that FreeType reads from the
// font's kerning table; a shaping engine would add a library and its start-up for no change in
// these texts.

#include <string>
#include <vector>

#include "FontFace.h"
#include "platform/Platform.h"

namespace platform::painter {

struct PlacedGlyph {
    unsigned glyph = 0;
    Fixed x = 0;  // the pen position from the line's start
};

struct TextLine {
    std::vector<PlacedGlyph> glyphs;
    Fixed advance = 0;  // the pen's travel, without the spaces that end the line
    Fixed width = 0;    // the advance and the ink of the last glyph past it
    double top = 0;     // from the block's top, in pixels
};

struct TextBlock {
    std::vector<TextLine> lines;
    Fixed width = 0;    // the widest line's width
    double height = 0;  // in pixels, not rounded
};

// Lays `text` (UTF-8) out. With a maxWidth (wrap), lines are broken to fit it where they can be;
// a word longer than the width gets a line of its own and goes past it. Without, lines break
// only at line feeds. Tabs and carriage returns are spaces.
TextBlock LayOut(FontFace& face, const std::string& text, bool wrap, int maxWidth);

// The size of the box the text fills in a `maxWidth`-wide box (with kTextWordWrap and
// maxWidth > 0) or on unbounded lines, taken out to whole pixels: a centred or right-aligned
// block that starts between two pixels covers both.
Size MeasureBlock(FontFace& face, const std::string& text, unsigned flags, int maxWidth);

}  // namespace platform::painter
