#include "NotificationArea.h"

#include <cstdlib>

namespace platform::xcb {

NotificationArea::NotificationArea(Connection& connection, const std::string& program, Callbacks callbacks)
    : connection_(connection), calls_(std::move(callbacks)) {
    StatusNotifierSide::Callbacks bus;
    bus.event = [this](std::uint32_t id, const TrayEvent& e) {
        if (calls_.event) calls_.event(id, e);
    };
    bus.refused = [this](std::uint32_t id) {
        auto it = entries_.find(id);
        if (it != entries_.end()) it->second.sni = false;
        // Refused on the bus, but an XEmbed tray may still take it.
        if (area_ == Area::StatusNotifier && HostNow()) {
            reconsider_ = true;
            return;
        }
        if (calls_.refused) calls_.refused(id);
    };
    bus.changed = [this] { reconsider_ = true; };
    bus_ = StatusNotifierSide::Create(program, std::move(bus));
}

NotificationArea::~NotificationArea() {
    for (auto& [id, entry] : entries_) Unplace(entry);
    entries_.clear();
    bus_.reset();
    xcb_flush(connection_.Raw());
}

xcb_window_t NotificationArea::HostNow() {
    xcb_connection_t* c = connection_.Raw();
    auto* r = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, connection_.Atom().traySelection),
                                            nullptr);
    const xcb_window_t owner = r ? r->owner : 0;
    std::free(r);
    return owner;
}

bool NotificationArea::Present() { return HostNow() != 0 || (bus_ && bus_->Available()); }

bool NotificationArea::Notify(NotifyAction action, const TrayIconParams& icon, const Image* image) {
    auto it = entries_.find(icon.id);
    switch (action) {
        case NotifyAction::Add:
            if (it == entries_.end()) {
                if (!Present()) return false;
                it = entries_.emplace(icon.id, Entry{}).first;
            }
            [[fallthrough]];
        case NotifyAction::Modify: {
            if (it == entries_.end()) return false;
            Entry& e = it->second;
            e.params = icon;
            e.hasImage = image && image->Valid();
            e.image = e.hasImage ? *image : Image{};
            if (e.xembed) e.xembed->SetImage(e.hasImage ? &e.image : nullptr);
            if (e.sni && bus_) bus_->Place(e.params, e.hasImage ? &e.image : nullptr);
            if (docking_) Place(e);
            return true;
        }
        case NotifyAction::Delete:
            if (it == entries_.end()) return false;
            Unplace(it->second);
            entries_.erase(it);
            return true;
    }
    return false;
}

NotificationArea::Area NotificationArea::Choose() {
    const xcb_window_t host = HostNow();
    if (host != host_) {
        host_ = host;
        // Its end (DestroyNotify) tells that the icons must go elsewhere.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        if (host) xcb_change_window_attributes(connection_.Raw(), host, XCB_CW_EVENT_MASK, &mask);
    }
    if (bus_ && bus_->Available()) return Area::StatusNotifier;
    return host_ ? Area::XEmbed : Area::None;
}

void NotificationArea::StartDocking() {
    if (docking_) return;
    docking_ = true;
    area_ = Choose();
    if (bus_) busGeneration_ = bus_->Generation();
    for (auto& [id, entry] : entries_) Place(entry);
}

void NotificationArea::Place(Entry& entry) {
    switch (area_) {
        case Area::StatusNotifier:
            if (entry.xembed) entry.xembed.reset();
            entry.sni = bus_->Place(entry.params, entry.hasImage ? &entry.image : nullptr);
            return;
        case Area::XEmbed:
            if (entry.sni) Unplace(entry);
            if (entry.xembed) return;
            entry.xembed = std::make_unique<XEmbedIcon>(connection_, host_,
                                                        [this, id = entry.params.id](const TrayEvent& e) {
                                                            if (calls_.event) calls_.event(id, e);
                                                        });
            entry.xembed->SetImage(entry.hasImage ? &entry.image : nullptr);
            return;
        case Area::None:
            Unplace(entry);
            return;
    }
}

void NotificationArea::Unplace(Entry& entry) {
    entry.xembed.reset();
    if (entry.sni && bus_) bus_->Remove(entry.params.id);
    entry.sni = false;
}

void NotificationArea::Reconsider() {
    reconsider_ = false;
    if (!docking_) return;
    const Area before = area_;
    const xcb_window_t hostBefore = host_;
    area_ = Choose();
    const bool newHost = area_ == Area::XEmbed && host_ != hostBefore;
    const std::uint64_t generation = bus_ ? bus_->Generation() : 0;
    // A watcher that was restarted knows none of the items.
    const bool newWatcher = area_ == Area::StatusNotifier && generation != busGeneration_;
    busGeneration_ = generation;
    if (area_ == before && !newHost && !newWatcher) return;
    for (auto& [id, entry] : entries_) {
        if (newHost || newWatcher) Unplace(entry);
        Place(entry);
    }
    xcb_flush(connection_.Raw());
    if (area_ != Area::None && !entries_.empty() && calls_.newArea) calls_.newArea();
}

bool NotificationArea::Handle(xcb_generic_event_t* ev) {
    for (auto& [id, entry] : entries_)
        if (entry.xembed && entry.xembed->Handle(ev)) return true;
    const std::uint8_t type = ev->response_type & 0x7F;
    if (type == XCB_CLIENT_MESSAGE) {
        auto* cm = reinterpret_cast<xcb_client_message_event_t*>(ev);
        if (cm->window == connection_.Root() && cm->type == connection_.Atom().trayManager &&
            cm->format == 32 && cm->data.data32[1] == connection_.Atom().traySelection) {
            // A new tray host owns the selection.
            reconsider_ = true;
            return true;
        }
    } else if (type == XCB_DESTROY_NOTIFY) {
        auto* dn = reinterpret_cast<xcb_destroy_notify_event_t*>(ev);
        if (host_ && dn->window == host_) {
            reconsider_ = true;
            return true;
        }
    }
    return false;
}

void NotificationArea::PaintDirty() {
    for (auto& [id, entry] : entries_)
        if (entry.xembed) entry.xembed->PaintIfDirty();
}

void NotificationArea::AddPollFds(std::vector<pollfd>& fds, int& timeout) {
    if (bus_) bus_->AddPollFds(fds, timeout);
}

bool NotificationArea::Process() {
    bool any = bus_ && bus_->Process();
    if (reconsider_) {
        Reconsider();
        any = true;
    }
    return any;
}

}  // namespace platform::xcb
