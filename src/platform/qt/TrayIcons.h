#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "platform/Platform.h"

namespace platform::qt {

class SessionBus;
class SniItem;
class TrayHostWatcher;
class XEmbedTrayIcon;

// The program's notification icons, in whichever notification area the desktop has: a
// StatusNotifierWatcher with a host on the session bus (preferred, as the desktops that run one
// show their XEmbed tray only through it), else an XEmbed system tray. An icon moves to the other
// kind when the one it is in goes away, and back, so that it is in one while any exists. What the
// user does with an icon is handed to post (which must queue it).
class TrayIcons final : public QObject {
public:
    using Poster = std::function<void(std::uint32_t id, const TrayEvent& e)>;
    using IconLookup = std::function<QIcon(IconId)>;

    // busAddress: the session bus (SessionBus::FindAddress), or empty for none. onNewArea runs
    // (from the event loop) when icons were put into a notification area that came up after they
    // were added.
    TrayIcons(QString busAddress, Poster post, IconLookup icons, std::function<void()> onNewArea);
    ~TrayIcons() override;

    // Add answers at once whether a notification area exists.
    bool Notify(NotifyAction action, const TrayIconParams& icon);
    bool AreaExists();

private:
    enum class Area { None, XEmbed, StatusNotifier };
    struct Entry {
        std::uint32_t id = 0;
        QIcon icon;
        QString tip;
        QPointer<XEmbedTrayIcon> xembed;
        std::unique_ptr<SniItem> sni;
        int serial = 0;
    };
    using Key = std::uint32_t;

    void Apply(Entry& entry, const TrayIconParams& icon);
    void StartDocking();
    SessionBus* Bus();
    Area Choose();
    void Place(Entry& entry);
    void Unplace(Entry& entry);
    void Reconsider();
    void Post(const Key& key, const TrayEvent& e);

    QString busAddress_;
    Poster post_;
    IconLookup icons_;
    std::function<void()> onNewArea_;
    std::map<Key, Entry> entries_;
    bool docking_ = false;
    Area area_ = Area::None;
    std::uint32_t xembedHost_ = 0;  // the tray host the XEmbed icons are docked in
    bool busLooked_ = false;
    std::uint64_t watcherSeen_ = 0;  // the watcher the items were last announced to
    std::unique_ptr<SessionBus> bus_;
    std::unique_ptr<TrayHostWatcher> hostWatcher_;
    int nextSerial_ = 1;
};

}  // namespace platform::qt
