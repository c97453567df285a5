#include "TrayIcons.h"

#include <QApplication>
#include <cstring>

#include "FontMapping.h"
#include "SessionBus.h"
#include "SniItem.h"
#include "TrayHostWatcher.h"
#include "X11Calls.h"
#include "XEmbedTrayIcon.h"

namespace platform::qt {

TrayIcons::TrayIcons(QString busAddress, Poster post, IconLookup icons, std::function<void()> onNewArea)
    : busAddress_(std::move(busAddress)),
      post_(std::move(post)),
      icons_(std::move(icons)),
      onNewArea_(std::move(onNewArea)) {}

TrayIcons::~TrayIcons() {
    // xembed is a QPointer, which does not own its widget: clearing the map alone would leave
    // those windows alive.
    for (auto& [key, entry] : entries_) Unplace(entry);
    entries_.clear();
    hostWatcher_.reset();
    bus_.reset();
}

bool TrayIcons::Notify(NotifyAction action, const TrayIconParams& data) {
    // Docking starts with the first icon: the program itself decides when that may be.
    StartDocking();
    const Key key = data.id;
    auto it = entries_.find(key);
    switch (action) {
        case NotifyAction::Add: {
            if (it == entries_.end()) {
                if (!AreaExists()) return false;
                Entry entry;
                entry.id = data.id;
                entry.serial = nextSerial_++;
                it = entries_.emplace(key, std::move(entry)).first;
            }
            // Adding an icon that is already there (the program does so when a new notification
            // area comes up) changes it, and docks it nowhere a second time.
            Apply(it->second, data);
            if (docking_) Place(it->second);
            return true;
        }
        case NotifyAction::Modify:
            if (it == entries_.end()) return false;
            Apply(it->second, data);
            return true;
        case NotifyAction::Delete:
            if (it == entries_.end()) return false;
            Unplace(it->second);
            entries_.erase(it);
            return true;
    }
    return false;
}

void TrayIcons::Apply(Entry& entry, const TrayIconParams& data) {
    entry.icon = icons_(data.icon);
    if (entry.icon.isNull()) entry.icon = QApplication::windowIcon();
    entry.tip = FromUtf8(data.tip);
    if (entry.xembed) {
        entry.xembed->SetIcon(entry.icon);
        entry.xembed->SetTip(entry.tip);
    }
    if (entry.sni) {
        entry.sni->SetIcon(entry.icon);
        entry.sni->SetToolTip(entry.tip);
    }
}

bool TrayIcons::AreaExists() {
    // The tray selection is one round trip on the connection Qt has open anyway; the bus is asked
    // only without it.
    if (x11::SelectionOwner(x11::TrayHostAtoms().selection)) return true;
    SessionBus* bus = Bus();
    return bus && bus->HasNotificationArea();
}

SessionBus* TrayIcons::Bus() {
    if (!busLooked_) {
        // Set before the attempt, so an empty address or a failed connection gives null from then
        // on, with no second try.
        busLooked_ = true;
        if (!busAddress_.isEmpty()) {
            bus_ = std::make_unique<SessionBus>(busAddress_, [this] {
                QMetaObject::invokeMethod(
                    this, [this] { Reconsider(); }, Qt::QueuedConnection);
            });
            if (!bus_->Connected()) bus_.reset();
        }
    }
    return bus_.get();
}

TrayIcons::Area TrayIcons::Choose() {
    // Asked even when the bus wins below, so that the host's window is watched in either case.
    // StartDocking has to create hostWatcher_ first, or the host reads as 0.
    xembedHost_ = hostWatcher_ ? hostWatcher_->Host() : 0;
    SessionBus* bus = Bus();
    if (bus && bus->HasNotificationArea()) {
        watcherSeen_ = bus->WatcherGeneration();
        return Area::StatusNotifier;
    }
    return xembedHost_ ? Area::XEmbed : Area::None;
}

void TrayIcons::StartDocking() {
    if (docking_) return;
    docking_ = true;
    hostWatcher_ = std::make_unique<TrayHostWatcher>([this] {
        // Let Qt's own handling of the same X event finish first.
        QMetaObject::invokeMethod(
            this, [this] { Reconsider(); }, Qt::QueuedConnection);
    });
    area_ = Choose();
    for (auto& [key, entry] : entries_) Place(entry);
}

void TrayIcons::Place(Entry& entry) {
    const Key key = entry.id;
    auto post = [this, key](const TrayEvent& e) { Post(key, e); };
    switch (area_) {
        case Area::StatusNotifier:
            if (entry.sni) return;
            Unplace(entry);
            entry.sni = std::make_unique<SniItem>(bus_->Address(), entry.serial, post);
            entry.sni->SetIcon(entry.icon);
            entry.sni->SetToolTip(entry.tip);
            if (!entry.sni->Register()) entry.sni.reset();
            return;
        case Area::XEmbed:
            if (entry.xembed) return;
            Unplace(entry);
            entry.xembed = new XEmbedTrayIcon(xembedHost_, entry.icon, entry.tip, post);
            return;
        case Area::None:
            Unplace(entry);
            return;
    }
}

void TrayIcons::Unplace(Entry& entry) {
    // A window the old tray host let go of is back on the root window, mapped: it goes now.
    delete entry.xembed.data();
    entry.xembed = nullptr;
    entry.sni.reset();
}

void TrayIcons::Reconsider() {
    if (!docking_) return;
    const Area before = area_;
    // Choose overwrites xembedHost_ and watcherSeen_, so the old values are kept for the
    // comparison.
    const std::uint32_t hostBefore = xembedHost_;
    const std::uint64_t watcherBefore = watcherSeen_;
    area_ = Choose();
    const bool newHost = area_ == Area::XEmbed && xembedHost_ != hostBefore;
    // A watcher that was restarted knows none of the items.
    const bool newWatcher = area_ == Area::StatusNotifier && watcherSeen_ != watcherBefore;
    if (area_ == before && !newHost && !newWatcher) return;
    for (auto& [key, entry] : entries_) {
        // Place would keep a window made for the old host; without one it docks a new window in
        // the new host.
        if (newHost) Unplace(entry);
        Place(entry);
        // After a change of area Place has just registered the items, so only those that stayed
        // are announced again.
        if (newWatcher && area_ == before && entry.sni) entry.sni->Announce();
    }
    if (area_ != Area::None && !entries_.empty() && onNewArea_) onNewArea_();
}

void TrayIcons::Post(const Key& key, const TrayEvent& e) {
    if (entries_.count(key) && post_) post_(key, e);
}

}  // namespace platform::qt
