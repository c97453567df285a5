/*
 * Fills one process-wide table of FreeType and fontconfig function pointers on first use and hands
 * that same table to every caller.
 */
#include "TextLibraries.h"

#include "platform/SharedLibrary.h"

namespace platform::painter {

const TextCalls& TextLib() {
    static const CallTable<TextCalls> table([](CallTable<TextCalls>& t) {
        const SharedLibrary& freetype = t.Open(kFreeTypeLibrary);
        const SharedLibrary& fontconfig = t.Open(kFontconfigLibrary);
// One name gives both the field and the symbol string, so they cannot differ.
#define KULIFA_FREETYPE_RESOLVE(name) freetype.Resolve(t.calls.name, #name);
#define KULIFA_FONTCONFIG_RESOLVE(name) fontconfig.Resolve(t.calls.name, #name);
        KULIFA_FREETYPE_CALLS(KULIFA_FREETYPE_RESOLVE)
        KULIFA_FONTCONFIG_CALLS(KULIFA_FONTCONFIG_RESOLVE)
#undef KULIFA_FREETYPE_RESOLVE
#undef KULIFA_FONTCONFIG_RESOLVE
    });
    return table.Get();
}

}  // namespace platform::painter
