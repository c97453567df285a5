#pragma once
// Data built into the executable: pictures, icons, shapes and form descriptions. The program
// reads no files at run time.

#include <cstddef>
#include <cstdint>
#include <string_view>

struct TResource {
    const char* name;
    const std::uint8_t* data;
    std::size_t size;
};

// Defined by the generated assets library.
extern const TResource kResources[];
extern const std::size_t kResourceCount;

// The resource with this name, or nullptr.
const TResource* FindBuiltInResource(std::string_view name);
