#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::xcb {

// Memory for one painting, in pages of its own that go back to the system with it: once a
// picture is on its window nothing of it stays behind, neither a copy nor a hole in the heap
// of its size (which the allocator would keep as dirty pages). A repaint paints again. Fresh
// pages read as zero: a new buffer is cleared, and only the pages drawn on cost memory.
class PaintBuffer {
public:
    // Throws std::bad_alloc when the system has no room.
    explicit PaintBuffer(std::size_t bytes);
    ~PaintBuffer();
    PaintBuffer(const PaintBuffer&) = delete;
    PaintBuffer& operator=(const PaintBuffer&) = delete;

    std::uint8_t* Bytes() const { return data_; }
    std::uint32_t* Pixels() const { return reinterpret_cast<std::uint32_t*>(data_); }
    std::size_t Size() const { return size_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace platform::xcb
