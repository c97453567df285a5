#include "TextLibraries.h"

#include <memory>
#include <string>

#include "platform/SharedLibrary.h"

namespace platform::painter {

namespace {

struct Loaded {
    std::unique_ptr<SharedLibrary> freetype;
    std::unique_ptr<SharedLibrary> fontconfig;
    TextCalls calls;
    std::string error;
};

Loaded Load() {
    Loaded loaded;
    try {
        loaded.freetype = std::make_unique<SharedLibrary>(kFreeTypeLibrary);
        loaded.fontconfig = std::make_unique<SharedLibrary>(kFontconfigLibrary);
#define KULIFA_FREETYPE_RESOLVE(name) loaded.freetype->Resolve(loaded.calls.name, #name);
#define KULIFA_FONTCONFIG_RESOLVE(name) loaded.fontconfig->Resolve(loaded.calls.name, #name);
        KULIFA_FREETYPE_CALLS(KULIFA_FREETYPE_RESOLVE)
        KULIFA_FONTCONFIG_CALLS(KULIFA_FONTCONFIG_RESOLVE)
#undef KULIFA_FREETYPE_RESOLVE
#undef KULIFA_FONTCONFIG_RESOLVE
    } catch (const Error& e) {
        loaded.error = e.what();
    }
    return loaded;
}

}  // namespace

const TextCalls& TextLib() {
    // Loaded once: libraries that failed to load fail the same way every time after.
    static const Loaded loaded = Load();
    if (!loaded.error.empty()) throw Error(loaded.error);
    return loaded.calls;
}

}  // namespace platform::painter
