#pragma once
// FreeType with the faces fontconfig picks for the program's fonts. Made the first time text is
// measured or drawn, never before: a picture needs none of it.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "FontFace.h"
#include "platform/Platform.h"

namespace platform::painter {

class TextStack {
public:
    // The largest text drawn or measured, in pixels: a larger height is taken as this one, since
    // a glyph image of it would already fill a screen, and a larger one only exhausts memory.
    static constexpr int kMaxPixelHeight = 1024;

    // Throws Error when FreeType cannot start.
    TextStack();
    ~TextStack();
    TextStack(const TextStack&) = delete;
    TextStack& operator=(const TextStack&) = delete;

    // The face for the font at its height times `scale` pixels. Where there is no usable face at
    // all (fontconfig finds nothing, the file it names cannot be read), a stand-in of blank
    // squares: the program goes on without showing text, as it would without fonts anywhere.
    FontFace& Face(const Font& font, int scale = 1);

private:
    struct Match {
        std::string file;
        int index = 0;
    };
    // The file fontconfig picks, or an empty name when it has none.
    const Match& Find(const std::string& family, bool bold, bool italic);

    FT_Library library_ = nullptr;
    std::map<std::tuple<std::string, bool, bool>, Match> matches_;
    std::map<std::tuple<std::string, int, bool, bool>, std::unique_ptr<FontFace>> faces_;
};

}  // namespace platform::painter
