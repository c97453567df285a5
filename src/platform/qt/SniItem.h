#pragma once
// A notification icon as a StatusNotifierItem on the session bus, for the desktops whose
// notification area is a StatusNotifierWatcher and its hosts rather than an XEmbed tray.

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

#include "platform/Platform.h"

namespace platform::qt {

// One picture of an icon: width, height and ARGB32 pixels in network byte order (a(iiay)).
struct SniPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};
using SniPixmaps = QList<SniPixmap>;

// (sa(iiay)ss): an icon name, pictures, a title and a longer text.
struct SniToolTip {
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString text;
};

class SniItem;

// The org.kde.StatusNotifierItem interface of an item, exported at /StatusNotifierItem.
class SniAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ Category)
    Q_PROPERTY(QString Id READ Id)
    Q_PROPERTY(QString Title READ Title)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(int WindowId READ WindowId)
    Q_PROPERTY(QString IconThemePath READ Empty)
    Q_PROPERTY(QString IconName READ Empty)
    Q_PROPERTY(platform::qt::SniPixmaps IconPixmap READ IconPixmap)
    Q_PROPERTY(QString OverlayIconName READ Empty)
    Q_PROPERTY(platform::qt::SniPixmaps OverlayIconPixmap READ NoPixmaps)
    Q_PROPERTY(QString AttentionIconName READ Empty)
    Q_PROPERTY(platform::qt::SniPixmaps AttentionIconPixmap READ NoPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ Empty)
    Q_PROPERTY(platform::qt::SniToolTip ToolTip READ ToolTip)
    Q_PROPERTY(bool ItemIsMenu READ ItemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ Menu)

public:
    explicit SniAdaptor(SniItem* item);

    QString Category() const { return QStringLiteral("ApplicationStatus"); }
    QString Id() const;
    QString Title() const;
    QString Status() const { return QStringLiteral("Active"); }
    int WindowId() const { return 0; }
    QString Empty() const { return {}; }
    SniPixmaps IconPixmap() const;
    SniPixmaps NoPixmaps() const { return {}; }
    SniToolTip ToolTip() const;
    // The program opens its own menu when asked for the context menu.
    bool ItemIsMenu() const { return false; }
    QDBusObjectPath Menu() const { return QDBusObjectPath(QStringLiteral("/NO_DBUSMENU")); }

public Q_SLOTS:
    void ContextMenu(int x, int y);
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void Scroll(int delta, const QString& orientation);

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    SniItem* item_;
};

// The item: a connection of its own to the bus (every item needs a bus name of its own, and
// hosts find it at that name's /StatusNotifierItem), registered with the watcher.
class SniItem final : public QObject {
public:
    using Mouse = std::function<void(const TrayEvent&)>;

    SniItem(const QString& busAddress, int serial, Mouse mouse);
    ~SniItem() override;

    // Connects, takes the name, exports the item and tells the watcher. False when the bus or the
    // watcher cannot be reached.
    bool Register();
    // Tells the watcher again, as a watcher that was restarted knows no items.
    void Announce();

    void SetIcon(const QIcon& icon);
    void SetToolTip(const QString& tip);

    const QIcon& Icon() const { return icon_; }
    const QString& Tip() const { return tip_; }
    void Post(TrayEvent::Kind kind, int x, int y) const {
        TrayEvent e;
        e.kind = kind;
        e.screen = {x, y};
        if (mouse_) mouse_(e);
    }

private:
    QString address_;
    QString connectionName_;
    QString serviceName_;
    Mouse mouse_;
    QIcon icon_;
    QString tip_;
    SniAdaptor* adaptor_ = nullptr;  // owned by this object
    bool connected_ = false;
};

}  // namespace platform::qt

Q_DECLARE_METATYPE(platform::qt::SniPixmap)
Q_DECLARE_METATYPE(platform::qt::SniToolTip)
