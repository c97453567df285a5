#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform::qt {

// SIGTERM, SIGINT, SIGHUP and SIGQUIT, brought onto the GUI thread: the signal handler only writes a byte to
// a pipe whose other end the event loop watches.
class EndRequestNotifier final : public QObject {
public:
    explicit EndRequestNotifier(std::function<void()> handler);
    ~EndRequestNotifier() override;

    void SetHandler(std::function<void()> handler) { handler_ = std::move(handler); }

private:
    void Drain();

    std::function<void()> handler_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace platform::qt
