#pragma once
// Little-endian numbers in stored data (pictures, icons, region blocks), read from and appended
// to bytes of any alignment, whatever the machine's own byte order.

#include <cstdint>
#include <vector>

namespace le {

inline std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

inline std::uint32_t Get32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::int32_t GetInt32(const std::uint8_t* p) { return static_cast<std::int32_t>(Get32(p)); }

inline void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace le
