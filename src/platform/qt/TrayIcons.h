#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/StatusNotifierTray.h"

namespace platform::qt {

class PollWatch;
class TrayHostWatcher;
class XEmbedTrayIcon;

// The program's notification icons, in whichever notification area the desktop has: as
// StatusNotifierItems (the shared StatusNotifierTray, driven from Qt's loop), which are preferred
// since the desktops that run a watcher show their XEmbed tray only through it; and in an XEmbed
// system tray while the item is not shown (no watcher, or one without a host, or it has not
// answered within the wait). An icon moves to the other kind when the one it is in goes away,
// and back, so that it is in one while any exists. What the user does with an icon is handed to
// post (which must queue it).
class TrayIcons final : public QObject, private linuxdesktop::StatusNotifierTray::Listener {
public:
    using Poster = std::function<void(std::uint32_t id, const TrayEvent& e)>;
    // The icon's pictures, every size it has (none for no icon).
    using Pictures = std::function<std::vector<Image>(IconId)>;

    // program: the program's name, for the items and the stderr line; sessionBus: whether a
    // session bus was found. onNewArea runs (from the event loop) when icons were put into a
    // notification area that came up after they were added; onRefused when no notification area
    // of either kind took an icon within the wait.
    TrayIcons(std::string program, bool sessionBus, Poster post, Pictures pictures,
              std::function<void()> onNewArea, std::function<void(std::uint32_t id)> onRefused);
    ~TrayIcons() override;

    // Add answers at once: false only when there is no notification area and none can answer
    // later (no XEmbed tray and no session bus); the stderr line is then due.
    bool Notify(NotifyAction action, const TrayIconParams& icon);
    // An XEmbed tray now, or a session bus where a watcher may answer.
    bool AreaExists();

private:
    struct Entry {
        std::vector<Image> pictures;
        QString tip;
        QPointer<XEmbedTrayIcon> xembed;
        bool item = false;     // the StatusNotifierTray has it
        bool settled = false;  // the item has said whether it is shown, or the wait is over
        bool shown = false;    // and it is
        bool placed = false;   // it has been in a notification area of either kind
    };

    // StatusNotifierTray::Listener: from inside its Process; each is queued.
    void TrayIconEvent(std::uint32_t id, const TrayEvent& event) override;
    void TrayIconShown(std::uint32_t id, bool shown) override;
    void TrayIconUnplaced(std::uint32_t id) override;
    void NotificationAreaCreated() override;

    void Later(std::function<void()> work);
    void StartDocking();
    // Docks the icon in the XEmbed tray, or takes it out, as its item's state asks; true when
    // it was docked in a tray that came up after it had been placed.
    bool PlaceXEmbed(std::uint32_t id, Entry& entry);
    void HostChanged();

    std::string program_;
    bool sessionBus_ = false;
    Poster post_;
    Pictures pictures_;
    std::function<void()> onNewArea_;
    std::function<void(std::uint32_t)> onRefused_;
    std::map<std::uint32_t, Entry> entries_;
    std::unique_ptr<linuxdesktop::StatusNotifierTray> items_;
    std::unique_ptr<PollWatch> watch_;
    std::unique_ptr<TrayHostWatcher> hostWatcher_;
    bool docking_ = false;
    std::uint32_t xembedHost_ = 0;  // the tray host the XEmbed icons are docked in
};

}  // namespace platform::qt
