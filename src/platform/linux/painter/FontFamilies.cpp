#include "FontFamilies.h"

#include <fontconfig/fontconfig.h>

#include <map>
#include <mutex>

namespace platform::painter {

namespace {

// Whether fontconfig lists a face of exactly this family (aliases such as "sans-serif" or the
// substitutions of its configuration do not count: they would hide that the face is missing).
bool Installed(const std::string& family) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    const bool found = fonts && fonts->nfont > 0;
    if (fonts) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

std::string SystemSans() {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string family = "sans-serif";
    FcChar8* name = nullptr;
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
        family = reinterpret_cast<char*>(name);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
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
        if (fallback.empty()) fallback = Installed("DejaVu Sans") ? "DejaVu Sans" : SystemSans();
        mapped = fallback;
    }
    cache.emplace(family, mapped);
    return mapped;
}

}  // namespace platform::painter
