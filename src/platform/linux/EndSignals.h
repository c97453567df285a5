#pragma once
// The signals that ask a Linux program to end (the session or terminal closing: SIGHUP; Ctrl+\:
// SIGQUIT; Ctrl+C: SIGINT; a logout or `kill`: SIGTERM), turned into one call from the event
// loop, where the program can end as cleanly as from its own menu. A self-pipe rather than a
// signalfd: a signalfd sees only signals blocked in every thread, and toolkits start threads of
// their own before a backend gets a say.

#include <functional>
#include <vector>

struct pollfd;

namespace platform::linuxdesktop {

class EndSignals {
public:
    // Catches the four signals until destroyed. onEnd runs from Process, once for each batch of
    // signals that arrived since the last Process. One instance at a time.
    explicit EndSignals(std::function<void()> onEnd);
    ~EndSignals();
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // The descriptor that becomes readable when a signal came (for loops that watch descriptors
    // one by one, such as a toolkit's socket notifier).
    int Fd() const;
    void AddPollFds(std::vector<pollfd>& fds, int& timeoutMs) const;
    void Process();

private:
    std::function<void()> onEnd_;
};

}  // namespace platform::linuxdesktop
