#include "EndRequestNotifier.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "platform/Platform.h"

namespace platform::qt {

namespace {

int g_pipe[2] = {-1, -1};

// The terminal closing (SIGHUP) and Ctrl+\ (SIGQUIT) end the program as cleanly as a logout or
// Ctrl+C: the icon must not outlive it.
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

extern "C" void OnEndSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

EndRequestNotifier::EndRequestNotifier(std::function<void()> handler) : handler_(std::move(handler)) {
    if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Error("cannot create the signal pipe");
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Drain(); });

    struct sigaction sa {};
    sa.sa_handler = OnEndSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kEndSignals) sigaction(sig, &sa, nullptr);
}

EndRequestNotifier::~EndRequestNotifier() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : kEndSignals) sigaction(sig, &sa, nullptr);
    // The pipe stays: a signal arriving during teardown must still find a valid descriptor.
}

void EndRequestNotifier::Drain() {
    char buf[64];
    bool any = false;
    while (read(g_pipe[0], buf, sizeof buf) > 0) any = true;
    if (any && handler_) handler_();
}

}  // namespace platform::qt
