/*
 * Turns a requested font family into the one to use and remembers the answer for the life of the
 * process. A name found by an exact listing is kept as it is; anything else shares one fallback,
 * worked out the first time it is needed. A single mutex covers the cache, the fallback and the
 * fontconfig queries made from here.
 */
#include "FontFamilies.h"

#include <map>
#include <mutex>

#include "TextLibraries.h"

namespace platform::painter {

namespace {

// Whether fontconfig lists a face of exactly this family (aliases such as "sans-serif" or the
// substitutions of its configuration do not count: they would hide that the face is missing).
bool Installed(const std::string& family) {
    FcPattern* pattern = TextLib().FcPatternCreate();
    TextLib().FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcObjectSet* objects = TextLib().FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = TextLib().FcFontList(nullptr, pattern, objects);
    const bool found = fonts && fonts->nfont > 0;
    if (fonts) TextLib().FcFontSetDestroy(fonts);
    TextLib().FcObjectSetDestroy(objects);
    TextLib().FcPatternDestroy(pattern);
    return found;
}

std::string SystemSans() {
    FcPattern* pattern = TextLib().FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    TextLib().FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    TextLib().FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = TextLib().FcFontMatch(nullptr, pattern, &result);
    std::string family = "sans-serif";
    FcChar8* name = nullptr;
    // The string belongs to the match, so it is copied into family before the match is destroyed;
    // without a match the alias itself is returned.
    if (match && TextLib().FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
        family = reinterpret_cast<char*>(name);
    if (match) TextLib().FcPatternDestroy(match);
    TextLib().FcPatternDestroy(pattern);
    return family;
}

}  // namespace

std::string MapFamily(const std::string& family) {
    static std::mutex lock;
    static std::map<std::string, std::string> cache;
    static std::string fallback;
    const std::lock_guard<std::mutex> hold(lock);
    if (auto it = cache.find(family); it != cache.end()) return it->second;
    std::string mapped;
    if (!family.empty() && Installed(family)) {
        mapped = family;
    } else {
        // Worked out for the first unlisted name, then reused: Verdana and MS Sans Serif, both
        // missing, cost one search for the fallback between them.
        if (fallback.empty()) fallback = Installed("DejaVu Sans") ? "DejaVu Sans" : SystemSans();
        mapped = fallback;
    }
    cache.emplace(family, mapped);
    return mapped;
}

}  // namespace platform::painter
