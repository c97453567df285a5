/*
 * Publishes one notification icon on the session bus and carries its clicks back. SniItem holds
 * the icon, the tip and a private connection; its SniAdaptor child answers the host's property
 * reads from that state and turns the host's method calls into TrayEvents through Post. Register
 * exports the object, takes the bus name and calls Announce; later changes send a bare signal,
 * after which the host reads the property again. The stream operators and Pixmaps give icons and
 * tips their wire form.
 */
#include "SniItem.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QImage>
#include <QtEndian>
#include <unistd.h>

#include "platform/Platform.h"

namespace platform::qt {

// Field order is the wire signature (iiay), so it must match the reading operator below. The begin
// and end calls make one structure instead of three loose arguments.
QDBusArgument& operator<<(QDBusArgument& arg, const SniPixmap& p) {
    arg.beginStructure();
    arg << p.width << p.height << p.argb;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, SniPixmap& p) {
    arg.beginStructure();
    arg >> p.width >> p.height >> p.argb;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& t) {
    arg.beginStructure();
    arg << t.iconName << t.pixmaps << t.title << t.text;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& t) {
    arg.beginStructure();
    arg >> t.iconName >> t.pixmaps >> t.title >> t.text;
    arg.endStructure();
    return arg;
}

namespace {

const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

// QtDBus can only marshal types registered with it, the list as well as its element. The static
// does this once, however many items are made.
void RegisterTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmaps>();
        qDBusRegisterMetaType<SniToolTip>();
        return true;
    }();
    (void)done;
}

SniPixmaps Pixmaps(const QIcon& icon) {
    SniPixmaps out;
    QList<QSize> sizes = icon.availableSizes();
    // An icon that can be drawn at any size may list none, so one 32 by 32 picture is asked for; a
    // null icon gives an empty list.
    if (sizes.isEmpty() && !icon.isNull()) sizes = {QSize(32, 32)};
    for (const QSize& size : sizes) {
        const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) continue;
        SniPixmap p;
        // Taken from the image, since pixmap() may return a smaller picture than requested.
        p.width = image.width();
        p.height = image.height();
        p.argb.resize(static_cast<qsizetype>(image.width()) * image.height() * 4);
        auto* dst = reinterpret_cast<uchar*>(p.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
            // Stores each pixel in big-endian order: 0x80FF0000 becomes the bytes 80 FF 00 00 on
            // any machine.
            for (int x = 0; x < image.width(); ++x, dst += 4) qToBigEndian<quint32>(row[x], dst);
        }
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace

SniAdaptor::SniAdaptor(SniItem* item) : QDBusAbstractAdaptor(item), item_(item) {}

QString SniAdaptor::Id() const { return QCoreApplication::applicationName(); }

QString SniAdaptor::Title() const { return QCoreApplication::applicationName(); }

SniPixmaps SniAdaptor::IconPixmap() const { return Pixmaps(item_->Icon()); }

SniToolTip SniAdaptor::ToolTip() const {
    SniToolTip tip;
    tip.title = item_->Tip();
    return tip;
}

// Hosts ask for the context menu on a right click and activate on a left one.
void SniAdaptor::ContextMenu(int x, int y) { item_->Post(TrayEvent::ContextMenu, x, y); }
void SniAdaptor::Activate(int x, int y) { item_->Post(TrayEvent::Activate, x, y); }
void SniAdaptor::SecondaryActivate(int x, int y) { item_->Post(TrayEvent::SecondaryActivate, x, y); }
void SniAdaptor::Scroll(int, const QString&) {}

SniItem::SniItem(const QString& busAddress, int serial, Mouse mouse)
    : address_(busAddress),
      connectionName_(QStringLiteral("kulifa-sni-%1").arg(serial)),
      serviceName_(QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(getpid()).arg(serial)),
      mouse_(std::move(mouse)) {
    RegisterTypes();
    // A child of the item, which is where ExportAdaptors looks for adaptors; QObject deletes it
    // with the item.
    adaptor_ = new SniAdaptor(this);
}

SniItem::~SniItem() {
    if (!connected_) return;
    QDBusConnection bus(connectionName_);
    bus.unregisterObject(kItemPath);
    bus.unregisterService(serviceName_);
    // The name goes with the connection, and with it the item from every host.
    QDBusConnection::disconnectFromBus(connectionName_);
}

bool SniItem::Register() {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, connectionName_);
    // Set before the checks, so that the destructor also cleans up after a Register that failed
    // part of the way.
    connected_ = true;
    // The object first: a host that sees the name appear asks it for its properties at once.
    if (!bus.isConnected() || !bus.registerObject(kItemPath, this, QDBusConnection::ExportAdaptors) ||
        !bus.registerService(serviceName_))
        return false;
    Announce();
    return true;
}

void SniItem::Announce() {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kWatcherService, QStringLiteral("/StatusNotifierWatcher"),
                                       kWatcherService, QStringLiteral("RegisterStatusNotifierItem"));
    call << serviceName_;
    // No waiting: the item is on the bus already, and a watcher that is slow to answer must not
    // hold up the program.
    QDBusConnection(connectionName_).asyncCall(call);
}

// Unlike the tip, the icon is not compared with the old one, so each call signals the hosts.
void SniItem::SetIcon(const QIcon& icon) {
    icon_ = icon;
    emit adaptor_->NewIcon();
}

void SniItem::SetToolTip(const QString& tip) {
    if (tip == tip_) return;
    tip_ = tip;
    emit adaptor_->NewToolTip();
}

}  // namespace platform::qt
