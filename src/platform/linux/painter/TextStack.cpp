/*
 * Turns a font request into a ready face through two caches. Face maps the family, settles the
 * pixel size and looks for a face already made; on a miss Find asks fontconfig for a file, keyed
 * by family and style without the size, and a FontFace is built from it. Both caches only grow, so
 * the references handed out stay good until the stack is destroyed.
 */
#include "TextStack.h"

#include <algorithm>

#include "FontFamilies.h"
#include "TextLibraries.h"

namespace platform::painter {

TextStack::TextStack() {
    if (TextLib().FT_Init_FreeType(&library_) != 0) throw Error("FreeType cannot start");
}

TextStack::~TextStack() {
    // The faces were built with library_, and members outlive this body, so they are dropped here
    // while the library still exists.
    faces_.clear();
    if (library_) TextLib().FT_Done_FreeType(library_);
}

const TextStack::Match& TextStack::Find(const std::string& family, bool bold, bool italic) {
    const auto key = std::make_tuple(family, bold, italic);
    if (auto it = matches_.find(key); it != matches_.end()) return it->second;
    // The style goes to fontconfig: a family's own bold or italic face is taken where it has one,
    // and FontFace makes the style up only where it has none.
    FcPattern* pattern = TextLib().FcPatternCreate();
    TextLib().FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    TextLib().FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    TextLib().FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    TextLib().FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    TextLib().FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    TextLib().FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* found = TextLib().FcFontMatch(nullptr, pattern, &result);
    TextLib().FcPatternDestroy(pattern);
    Match match;
    FcChar8* file = nullptr;
    if (found && TextLib().FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch) {
        // Copied while found still owns the string.
        match.file = reinterpret_cast<const char*>(file);
        if (TextLib().FcPatternGetInteger(found, FC_INDEX, 0, &match.index) != FcResultMatch) match.index = 0;
    }
    if (found) TextLib().FcPatternDestroy(found);
    return matches_.emplace(key, match).first->second;
}

FontFace& TextStack::Face(const Font& font, int scale) {
    const std::string family = MapFamily(font.family);
    const int logical = std::clamp(font.pixelHeight, 1, kMaxPixelHeight);
    // Height 600 at scale 2 gives 1200, cut to 1024; a scale below 1 counts as 1.
    const int pixels = std::clamp(logical * std::max(scale, 1), 1, kMaxPixelHeight);
    const auto key = std::make_tuple(family, pixels, font.bold, font.italic);
    if (auto it = faces_.find(key); it != faces_.end()) return *it->second;
    const Match& match = Find(family, font.bold, font.italic);
    std::unique_ptr<FontFace> face;
    if (!match.file.empty()) {
        try {
            face =
                std::make_unique<FontFace>(library_, match.file, match.index, pixels, font.bold, font.italic);
        } catch (const Error&) {
        }
    }
    // The blank face is cached under the same key, so a file that failed is not tried again for
    // this font and size.
    if (!face) face = std::make_unique<FontFace>(pixels);
    return *faces_.emplace(key, std::move(face)).first->second;
}

}  // namespace platform::painter
