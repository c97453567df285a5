#include "EndSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/Platform.h"

namespace platform::linuxdesktop {

namespace {

constexpr int kEndSignals[] = {SIGHUP, SIGQUIT, SIGINT, SIGTERM};

// Process-wide, as signal dispositions are. The pipe outlives every instance: a signal that
// arrives while one is being torn down must still find a valid descriptor.
int g_pipe[2] = {-1, -1};
// Set with the byte on the pipe, so that a round of the loop with no signal makes no system call.
volatile std::sig_atomic_t g_pending = 0;

void OnEndSignal(int) {
    g_pending = 1;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(g_pipe[1], &byte, 1);
    errno = saved;
}

void Dispose(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kEndSignals) sigaction(sig, &sa, nullptr);
}

}  // namespace

EndSignals::EndSignals(std::function<void()> onEnd) : onEnd_(std::move(onEnd)) {
    if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Error("cannot create the pipe for the end signals");
    Dispose(OnEndSignal);
}

EndSignals::~EndSignals() { Dispose(SIG_DFL); }

int EndSignals::Fd() const { return g_pipe[0]; }

void EndSignals::AddPollFds(std::vector<pollfd>& fds, int&) const { fds.push_back({g_pipe[0], POLLIN, 0}); }

void EndSignals::Process() {
    if (!g_pending) return;
    // Cleared before the pipe is drained: a signal that comes meanwhile sets it again.
    g_pending = 0;
    char buf[64];
    while (read(g_pipe[0], buf, sizeof buf) > 0) {
    }
    if (onEnd_) onEnd_();
}

}  // namespace platform::linuxdesktop
