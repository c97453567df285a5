#pragma once
// The clock and the timeout arithmetic every part of the Linux desktop plumbing shares with the
// poll loop that drives it: sd-bus states its deadlines on CLOCK_MONOTONIC in microseconds, a
// poll timeout is relative milliseconds with -1 for "none".

#include <cstdint>
#include <ctime>

namespace platform::linuxdesktop {

inline std::uint64_t MonotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// Lowers timeoutMs (-1: none yet) to cover a deadline at `atMicros`; UINT64_MAX is no deadline.
// Rounded up, so that the loop never wakes a moment early and turns again for nothing.
inline void TakeEarlier(int& timeoutMs, std::uint64_t atMicros) {
    if (atMicros == UINT64_MAX) return;
    const std::uint64_t now = MonotonicMicros();
    std::uint64_t ms = atMicros <= now ? 0 : (atMicros - now + 999) / 1000;
    if (ms > 24u * 3600u * 1000u) ms = 24u * 3600u * 1000u;
    if (timeoutMs < 0 || ms < static_cast<std::uint64_t>(timeoutMs)) timeoutMs = static_cast<int>(ms);
}

}  // namespace platform::linuxdesktop
