/*
 * Keeps a map of socket notifiers, keyed by descriptor, in step with what collect_ names. An
 * activation or a timeout leads to Fire, which runs process_ and then Rearm. Rearm compares the
 * new list with watches_, keeps the notifiers that still fit, and adds or retires the others.
 */
#include "PollWatch.h"

#include <poll.h>

#include <QSocketNotifier>
#include <set>

namespace platform::qt {

PollWatch::PollWatch(Collect collect, std::function<void()> process)
    : collect_(std::move(collect)), process_(std::move(process)) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Fire(); });
    Rearm();
}

// The owner is never destroyed from inside a notifier's signal: they go at once.
PollWatch::~PollWatch() = default;

void PollWatch::Fire() {
    if (process_) process_();
    Rearm();
}

std::unique_ptr<QSocketNotifier> PollWatch::Notifier(int fd, bool write) {
    auto notifier =
        std::make_unique<QSocketNotifier>(fd, write ? QSocketNotifier::Write : QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, this, [this] { Fire(); });
    return notifier;
}

void PollWatch::Retire(std::unique_ptr<QSocketNotifier>& notifier) {
    if (!notifier) return;
    // Disabled first, so it cannot fire again while it waits for deletion. release() leaves the
    // slot null, which lets Rearm put a new notifier there.
    notifier->setEnabled(false);
    notifier.release()->deleteLater();
}

void PollWatch::Rearm() {
    std::vector<pollfd> fds;
    int timeout = -1;
    if (collect_) collect_(fds, timeout);
    std::set<int> wanted;
    for (const pollfd& p : fds) {
        if (p.fd < 0) continue;
        wanted.insert(p.fd);
        Watch& watch = watches_[p.fd];
        // Reading is watched whatever p.events says; only writing depends on it.
        if (!watch.read) watch.read = Notifier(p.fd, false);
        if (p.events & POLLOUT) {
            if (!watch.write) watch.write = Notifier(p.fd, true);
        } else {
            Retire(watch.write);
        }
    }
    // Descriptors no longer named were closed, or are about to be.
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        Retire(it->second.read);
        Retire(it->second.write);
        it = watches_.erase(it);
    }
    // As with poll, 0 means at once and a negative value means no timeout; start() on a running
    // timer begins the wait anew.
    if (timeout >= 0)
        timer_.start(timeout);
    else
        timer_.stop();
}

}  // namespace platform::qt
