#pragma once
// The FreeType and fontconfig calls of the text stack, from the two libraries opened together
// the first time text is measured or drawn: a fly that shows only its picture never maps them,
// nor what they pull in (expat, libpng, zlib, brotli). The table is typed from the libraries'
// own declarations, so a call through it is checked as a direct call is; FreeType's macros
// (FT_IS_SCALABLE and the like) read the face's fields and need no call.

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

namespace platform::painter {

#define KULIFA_FREETYPE_CALLS(X) \
    X(FT_Done_Face)              \
    X(FT_Done_FreeType)          \
    X(FT_Get_Char_Index)         \
    X(FT_Get_Kerning)            \
    X(FT_Get_Sfnt_Table)         \
    X(FT_GlyphSlot_Embolden)     \
    X(FT_GlyphSlot_Oblique)      \
    X(FT_Init_FreeType)          \
    X(FT_Load_Glyph)             \
    X(FT_MulFix)                 \
    X(FT_New_Face)               \
    X(FT_Render_Glyph)           \
    X(FT_Select_Charmap)         \
    X(FT_Set_Char_Size)          \
    X(FT_Set_Transform)

#define KULIFA_FONTCONFIG_CALLS(X) \
    X(FcConfigSubstitute)          \
    X(FcDefaultSubstitute)         \
    X(FcFini)                      \
    X(FcFontList)                  \
    X(FcFontMatch)                 \
    X(FcFontSetDestroy)            \
    X(FcNameParse)                 \
    X(FcObjectSetBuild)            \
    X(FcObjectSetDestroy)          \
    X(FcPatternAddBool)            \
    X(FcPatternAddInteger)         \
    X(FcPatternAddString)          \
    X(FcPatternCreate)             \
    X(FcPatternDestroy)            \
    X(FcPatternGetInteger)         \
    X(FcPatternGetString)

struct TextCalls {
#define KULIFA_TEXT_FIELD(name) decltype(&::name) name = nullptr;
    KULIFA_FREETYPE_CALLS(KULIFA_TEXT_FIELD)
    KULIFA_FONTCONFIG_CALLS(KULIFA_TEXT_FIELD)
#undef KULIFA_TEXT_FIELD
};

// The libraries' sonames, as the package depends on them.
inline constexpr const char* kFreeTypeLibrary = "libfreetype.so.6";
inline constexpr const char* kFontconfigLibrary = "libfontconfig.so.1";

// The calls, both libraries loaded on the first use. Throws Error naming the library (or the
// missing call) and why, on the first use and every later one.
const TextCalls& TextLib();

}  // namespace platform::painter
