/*
 * Finds the session bus, holds one named connection to it and reports on the notification area
 * there. The constructor subscribes to owner changes of the watcher's name and to its host
 * signals; both end in HostsChanged, which runs the callback. The callback carries no state, so a
 * listener has to query the object afterwards.
 */
#include "SessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <cstdlib>
#include <sys/stat.h>

namespace platform::qt {

namespace {

const QString kConnection = QStringLiteral("kulifa-session");
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
// A watcher that does not answer within this is taken for none.
constexpr int kCallTimeoutMs = 1000;

}  // namespace

QString SessionBus::FindAddress() {
    if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env)
        return QString::fromLocal8Bit(env);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat st {};
        // A path that exists but is not a socket counts as no bus.
        if (stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return QStringLiteral("unix:path=") + QString::fromLocal8Bit(socket.c_str());
    }
    return {};
}

SessionBus::SessionBus(const QString& address, std::function<void()> onChange)
    : address_(address), onChange_(std::move(onChange)) {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, kConnection);
    connected_ = bus.isConnected();
    // Without a connection watcher_ stays null, no callback comes and HasNotificationArea answers
    // false.
    if (!connected_) return;
    watcher_ =
        std::make_unique<QDBusServiceWatcher>(kWatcherService, bus, QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
                     [this](const QString&, const QString&, const QString& newOwner) {
                         // An empty new owner means the name was given up. A restart seen as loss
                         // and then gain calls back twice, say at generation 0 and then at 1;
                         // counting first lets the callback see the new number.
                         if (!newOwner.isEmpty()) ++watcherGeneration_;
                         HostsChanged();
                     });
    // SLOT() is matched by name at run time, so HostsChanged must remain a slot with this name and
    // no arguments.
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        bus.connect(kWatcherService, kWatcherPath, kWatcherService, QLatin1String(signal), this,
                    SLOT(HostsChanged()));
}

SessionBus::~SessionBus() {
    // The watcher listens through this connection, so it goes first.
    watcher_.reset();
    QDBusConnection::disconnectFromBus(kConnection);
}

// Blocks the caller for up to two timeouts, 2 seconds in all; an error or a late reply counts as
// no area.
bool SessionBus::HasNotificationArea() const {
    if (!connected_) return false;
    QDBusConnection bus(kConnection);
    // The bus itself is asked first, because a call to a name without an owner can make the bus
    // try to start a service for it.
    QDBusMessage owner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    owner << kWatcherService;
    const QDBusMessage hasOwner = bus.call(owner, QDBus::Block, kCallTimeoutMs);
    if (hasOwner.type() != QDBusMessage::ReplyMessage || hasOwner.arguments().value(0).toBool() != true)
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    // Properties.Get returns its value wrapped in a D-Bus variant, hence the second unwrapping.
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toBool();
}

void SessionBus::HostsChanged() {
    if (onChange_) onChange_();
}

}  // namespace platform::qt
