#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;
struct pollfd;

namespace platform::qt {

// A part of the program that is driven by a poll loop (the shared StatusNotifierTray, the end
// signals), driven from Qt's loop instead: a socket notifier on each descriptor it names (read,
// and write while it asks for POLLOUT) and a single-shot timer for its timeout, each of which
// calls process and then takes the descriptors and the timeout again. Whoever changes the part
// from outside (a call that opens or closes a connection, or queues a message) calls Rearm.
class PollWatch final : public QObject {
public:
    using Collect = std::function<void(std::vector<pollfd>& fds, int& timeoutMs)>;

    PollWatch(Collect collect, std::function<void()> process);
    ~PollWatch() override;

    void Rearm();

private:
    struct Watch {
        std::unique_ptr<QSocketNotifier> read;
        std::unique_ptr<QSocketNotifier> write;
    };

    void Fire();
    std::unique_ptr<QSocketNotifier> Notifier(int fd, bool write);
    // A notifier may be the one whose signal is being handled: it goes once that is over.
    static void Retire(std::unique_ptr<QSocketNotifier>& notifier);

    Collect collect_;
    std::function<void()> process_;
    std::map<int, Watch> watches_;
    QTimer timer_;
};

}  // namespace platform::qt
