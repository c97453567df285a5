#include "TrayIcons.h"

#include <poll.h>

#include "FontMapping.h"
#include "PollWatch.h"
#include "TrayHostWatcher.h"
#include "X11Calls.h"
#include "XEmbedTrayIcon.h"
#include "platform/linux/NoNotificationArea.h"

namespace platform::qt {

TrayIcons::TrayIcons(std::string program, bool sessionBus, Poster post, Pictures pictures,
                     std::function<void()> onNewArea, std::function<void(std::uint32_t)> onRefused)
    : program_(std::move(program)),
      sessionBus_(sessionBus),
      post_(std::move(post)),
      pictures_(std::move(pictures)),
      onNewArea_(std::move(onNewArea)),
      onRefused_(std::move(onRefused)) {
    linuxdesktop::StatusNotifierTray::Listener& listener = *this;
    items_ = std::make_unique<linuxdesktop::StatusNotifierTray>(program_, listener);
    watch_ = std::make_unique<PollWatch>(
        [this](std::vector<pollfd>& fds, int& timeoutMs) { items_->AddPollFds(fds, timeoutMs); },
        [this] { items_->Process(); });
}

TrayIcons::~TrayIcons() {
    watch_.reset();
    items_.reset();
    for (auto& [id, entry] : entries_) delete entry.xembed.data();
    entries_.clear();
    hostWatcher_.reset();
}

bool TrayIcons::AreaExists() {
    // The tray selection is one round trip on the connection Qt has open anyway; whether a
    // watcher is on the bus comes later, from the items themselves.
    return sessionBus_ || x11::SelectionOwner(x11::TrayHostAtoms().selection) != 0;
}

bool TrayIcons::Notify(NotifyAction action, const TrayIconParams& icon) {
    // Docking starts with the first icon: the program itself decides when that may be.
    StartDocking();
    auto it = entries_.find(icon.id);
    bool result = false;
    switch (action) {
        case NotifyAction::Add:
        case NotifyAction::Modify: {
            if (action == NotifyAction::Modify && it == entries_.end()) return false;
            // Adding an icon that is already there (the program does so when a new notification
            // area comes up) changes it, and docks it nowhere a second time.
            const bool added = it == entries_.end();
            if (added) it = entries_.emplace(icon.id, Entry{}).first;
            Entry& entry = it->second;
            entry.pictures = pictures_(icon.icon);
            entry.tip = FromUtf8(icon.tip);
            if (entry.item) {
                items_->Modify(icon, entry.pictures);
            } else if (added) {
                // Without a session bus the XEmbed tray is the only place there can be.
                entry.item = items_->Add(icon, entry.pictures);
                entry.settled = !entry.item;
            }
            if (entry.xembed) {
                entry.xembed->SetPictures(entry.pictures);
                entry.xembed->SetTip(entry.tip);
            }
            PlaceXEmbed(icon.id, entry);
            if (added && !entry.item && !entry.xembed) {
                linuxdesktop::ReportNoNotificationArea(program_);
                entries_.erase(it);
                result = false;
            } else {
                result = true;
            }
            break;
        }
        case NotifyAction::Delete:
            if (it == entries_.end()) return false;
            items_->Delete(icon.id);
            delete it->second.xembed.data();
            entries_.erase(it);
            result = true;
            break;
    }
    // A connection opened or closed, or messages queued for the bus.
    watch_->Rearm();
    return result;
}

void TrayIcons::Later(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void TrayIcons::TrayIconEvent(std::uint32_t id, const TrayEvent& event) {
    if (entries_.count(id) && post_) post_(id, event);
}

void TrayIcons::TrayIconShown(std::uint32_t id, bool shown) {
    Later([this, id, shown] {
        auto it = entries_.find(id);
        if (it == entries_.end()) return;
        Entry& entry = it->second;
        entry.settled = true;
        entry.shown = shown;
        entry.placed = entry.placed || shown;
        if (PlaceXEmbed(id, entry) && onNewArea_) onNewArea_();
    });
}

void TrayIcons::TrayIconUnplaced(std::uint32_t id) {
    Later([this, id] {
        auto it = entries_.find(id);
        if (it == entries_.end()) return;
        it->second.settled = true;
        PlaceXEmbed(id, it->second);
        if (it->second.xembed) return;
        // Neither kind of notification area has it.
        linuxdesktop::ReportNoNotificationArea(program_);
        if (onRefused_) onRefused_(id);
    });
}

void TrayIcons::NotificationAreaCreated() {
    Later([this] {
        if (onNewArea_) onNewArea_();
    });
}

void TrayIcons::StartDocking() {
    if (docking_) return;
    docking_ = true;
    hostWatcher_ = std::make_unique<TrayHostWatcher>([this] {
        // Let Qt's own handling of the same X event finish first.
        Later([this] { HostChanged(); });
    });
    xembedHost_ = hostWatcher_->Host();
}

bool TrayIcons::PlaceXEmbed(std::uint32_t id, Entry& entry) {
    const bool wanted = docking_ && xembedHost_ && entry.settled && !(entry.item && entry.shown);
    if (!wanted) {
        // A window the old tray host let go of is back on the root window, mapped: it goes now.
        delete entry.xembed.data();
        entry.xembed = nullptr;
        return false;
    }
    if (entry.xembed) return false;
    entry.xembed = new XEmbedTrayIcon(xembedHost_, entry.pictures, entry.tip,
                                      [this, id](const TrayEvent& e) { TrayIconEvent(id, e); });
    return std::exchange(entry.placed, true);
}

void TrayIcons::HostChanged() {
    const std::uint32_t before = xembedHost_;
    xembedHost_ = hostWatcher_ ? hostWatcher_->Host() : 0;
    if (xembedHost_ == before) return;
    bool newArea = false;
    for (auto& [id, entry] : entries_) {
        // A new host knows nothing of the windows docked in the one before.
        delete entry.xembed.data();
        entry.xembed = nullptr;
        newArea = PlaceXEmbed(id, entry) || newArea;
    }
    if (newArea && onNewArea_) onNewArea_();
}

}  // namespace platform::qt
