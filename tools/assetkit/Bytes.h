#pragma once
// Little-endian byte building and whole-file input/output for the asset generators.

#include <cstdint>
#include <string>
#include <vector>

namespace assetkit {

using Bytes = std::vector<std::uint8_t>;

inline void Put8(Bytes& out, unsigned v) { out.push_back(static_cast<std::uint8_t>(v)); }
inline void Put16(Bytes& out, unsigned v) {
    Put8(out, v & 0xFF);
    Put8(out, (v >> 8) & 0xFF);
}
inline void Put32(Bytes& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Throws std::runtime_error naming the file when it cannot be read or written.
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& data);

}  // namespace assetkit
