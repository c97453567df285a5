#pragma once
// A shared-memory buffer of 32-bit premultiplied ARGB pixels, and the compositor's hold on it.

#include <cstdint>

struct wl_buffer;
struct wl_shm;

namespace platform::wayland {

class ShmBuffer {
public:
    // Throws Error when the memory cannot be had. A buffer that is not drawn is never mapped
    // here: its pixels stay transparent, and none of its memory is ours.
    enum class Use { Drawn, Blank };
    ShmBuffer(wl_shm* shm, int width, int height, Use use = Use::Drawn);
    ~ShmBuffer();
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;

    wl_buffer* Buffer() const { return buffer_; }
    std::uint32_t* Pixels() const { return pixels_; }  // null for a blank buffer
    int Width() const { return width_; }
    int Height() const { return height_; }
    // The output scale its picture was drawn for.
    int Scale() const { return scale_; }
    void SetScale(int scale) { scale_ = scale; }
    // Attached and not yet released by the compositor: its pixels must not change.
    bool Busy() const { return busy_; }
    void SetBusy() { busy_ = true; }

private:
    static void OnRelease(void* data, wl_buffer*);

    wl_buffer* buffer_ = nullptr;
    std::uint32_t* pixels_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int scale_ = 1;
    std::size_t bytes_ = 0;
    bool busy_ = false;
};

}  // namespace platform::wayland
