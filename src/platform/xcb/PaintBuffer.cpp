/*
 * Takes a picture's memory straight from mmap and gives it back with munmap; zero bytes, which
 * mmap would reject, leave a null pointer.
 */
#include "PaintBuffer.h"

#include <sys/mman.h>

#include <new>

namespace platform::xcb {

PaintBuffer::PaintBuffer(std::size_t bytes) : size_(bytes) {
    if (bytes == 0) return;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(p);
}

PaintBuffer::~PaintBuffer() {
    if (data_) munmap(data_, size_);
}

}  // namespace platform::xcb
