/*
 * Allocates anonymous shared memory, wraps it in a wl_buffer and maps it when the caller means to
 * draw. The constructor goes from descriptor to pool to buffer, and the compositor's release event
 * later clears the busy flag that SetBusy set.
 */
#include "ShmBuffer.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Platform.h"

namespace platform::wayland {

ShmBuffer::ShmBuffer(wl_shm* shm, int width, int height, Use use) : width_(width), height_(height) {
    // Widened before multiplying, so the product is not worked out in int: 1920 by 1080 gives
    // 8294400 bytes.
    bytes_ = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    const int fd = memfd_create("kulifa2-buffer", MFD_CLOEXEC);
    if (fd < 0) throw Error(std::string("cannot create a shared-memory buffer: ") + std::strerror(errno));
    if (ftruncate(fd, static_cast<off_t>(bytes_)) != 0) {
        // close may overwrite errno, so the cause is kept first.
        const int err = errno;
        close(fd);
        throw Error(std::string("cannot size a shared-memory buffer: ") + std::strerror(err));
    }
    if (use == Use::Drawn) {
        void* map = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            const int err = errno;
            close(fd);
            throw Error(std::string("cannot map a shared-memory buffer: ") + std::strerror(err));
        }
        pixels_ = static_cast<std::uint32_t*>(map);
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(bytes_));
    buffer_ = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_ARGB8888);
    // The buffer and the mapping each keep the memory alive without the pool or the descriptor.
    wl_shm_pool_destroy(pool);
    close(fd);
    // libwayland keeps the pointer, so the listener must outlive the buffer.
    static const wl_buffer_listener listener{&ShmBuffer::OnRelease};
    wl_buffer_add_listener(buffer_, &listener, this);
}

ShmBuffer::~ShmBuffer() {
    if (buffer_) wl_buffer_destroy(buffer_);
    if (pixels_) munmap(pixels_, bytes_);
}

void ShmBuffer::OnRelease(void* data, wl_buffer*) { static_cast<ShmBuffer*>(data)->busy_ = false; }

}  // namespace platform::wayland
