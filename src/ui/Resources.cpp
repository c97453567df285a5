/*
 * Finds built-in data by exact name; the first match wins.
 */
#include "ui/Resources.h"

const TResource* FindBuiltInResource(std::string_view name) {
    for (std::size_t i = 0; i < kResourceCount; ++i)
        if (name == kResources[i].name) return &kResources[i];
    return nullptr;
}
