#pragma once
// Little-endian byte building and whole-file input/output for the asset generators and the tests
// that build files byte by byte. Kept apart from the program's own readers on purpose: a file
// built with these checks the program's decoding instead of agreeing with it by construction.

#include <cstddef>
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
// In place, at a byte offset: for damaging a good file in one field.
inline void Set16(Bytes& b, std::size_t at, unsigned v) {
    b.at(at) = static_cast<std::uint8_t>(v & 0xFF);
    b.at(at + 1) = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
inline void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
    Set16(b, at, v & 0xFFFF);
    Set16(b, at + 2, v >> 16);
}
inline std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

// Throws std::runtime_error naming the file when it cannot be read or written.
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& data);

}  // namespace assetkit
