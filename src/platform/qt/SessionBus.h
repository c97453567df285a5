#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QDBusServiceWatcher;

namespace platform::qt {

// The session bus as far as the notification area needs it: whether a StatusNotifierWatcher with
// a host is there, and word when that changes.
class SessionBus final : public QObject {
    Q_OBJECT

public:
    // Where the session bus listens: DBUS_SESSION_BUS_ADDRESS, else the bus socket in
    // XDG_RUNTIME_DIR. Empty when neither is there: then no bus is running, and none is started
    // (left alone, libdbus would try to auto-launch one, where no watcher could be waiting).
    static QString FindAddress();

    // Connects to the bus at address; onChange runs whenever a watcher comes or goes or a host
    // registers or leaves.
    SessionBus(const QString& address, std::function<void()> onChange);
    ~SessionBus() override;

    bool Connected() const { return connected_; }
    const QString& Address() const { return address_; }
    // A watcher is on the bus and has a host that shows its items.
    bool HasNotificationArea() const;
    // Counts the watchers that took the watcher's name, so that a restarted one can be told.
    std::uint64_t WatcherGeneration() const { return watcherGeneration_; }

private Q_SLOTS:
    void HostsChanged();

private:
    QString address_;
    std::function<void()> onChange_;
    std::unique_ptr<QDBusServiceWatcher> watcher_;
    bool connected_ = false;
    std::uint64_t watcherGeneration_ = 0;
};

}  // namespace platform::qt
