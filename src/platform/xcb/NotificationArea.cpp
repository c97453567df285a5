/*
 * Keeps an entry for each tray icon and shows it through the session bus or as an XEmbed icon in
 * the window that owns the tray selection. Until StartDocking, Notify merely records entries; from
 * then on Place decides where an icon goes, and it runs again when the icon, the bus's answer or
 * the tray host changes. Handle only marks a change of host in reconsider_, and Process later acts
 * on it. AddPollFds shortens the wait for a tooltip that is due, and Process shows it.
 */
#include "NotificationArea.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <cstring>
#include <utility>

#include "platform/linux/NoNotificationArea.h"

namespace platform::xcb {

namespace {

// Monotonic, so setting the system clock neither hurries nor delays a tooltip. 2 s and 500000000
// ns give 2500.
std::uint64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// Whether a session bus is there to be asked, without connecting to it.
bool SessionBusThere() {
    // A non-empty address decides alone, and nothing checks that a bus answers there. The socket
    // in the runtime directory counts only when the address is unset or empty.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return std::strncmp(address, "disabled:", 9) != 0;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return runtime && *runtime && stat((std::string(runtime) + "/bus").c_str(), &st) == 0 &&
           S_ISSOCK(st.st_mode);
}

}  // namespace

// Sends the question about the tray host without waiting; the first HostNow collects the answer.
NotificationArea::NotificationArea(Connection& connection, std::string program, Callbacks callbacks)
    : connection_(connection), program_(std::move(program)), calls_(std::move(callbacks)) {
    tip_ = std::make_unique<Tooltip>(connection_, calls_.painting, program_);
    // Asked with the start's other questions, for the program's first look before its windows.
    startHost_ = xcb_get_selection_owner(connection_.Raw(), connection_.Atom().traySelection);
}

// The icons go while the bus side and the connection still exist, and the flush sends the requests
// still queued.
NotificationArea::~NotificationArea() {
    entries_.clear();
    bus_.reset();
    xcb_flush(connection_.Raw());
}

// For a start that turns out not to need the answer: a reply neither read nor discarded would stay
// queued in xcb. Does nothing once HostNow has taken it.
void NotificationArea::ForgetStartAnswer() {
    if (startHost_) xcb_discard_reply(connection_.Raw(), std::exchange(startHost_, std::nullopt)->sequence);
}

// The first call uses up the question sent by the constructor, so its answer dates from then. Each
// later call asks anew and waits for the server. A failed request counts as no host.
xcb_window_t NotificationArea::HostNow() {
    xcb_connection_t* c = connection_.Raw();
    const xcb_get_selection_owner_cookie_t cookie =
        startHost_ ? *std::exchange(startHost_, std::nullopt)
                   : xcb_get_selection_owner(c, connection_.Atom().traySelection);
    auto* r = xcb_get_selection_owner_reply(c, cookie, nullptr);
    const xcb_window_t owner = r ? r->owner : 0;
    std::free(r);
    return owner;
}

void NotificationArea::WatchHost() {
    const xcb_window_t host = HostNow();
    // An unchanged host already has the event mask, so nothing is sent.
    if (host == host_) return;
    host_ = host;
    // Its end (DestroyNotify) tells that the icons must go elsewhere.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (host) xcb_change_window_attributes(connection_.Raw(), host, XCB_CW_EVENT_MASK, &mask);
}

// The bus is looked for only if no tray host owns the selection.
bool NotificationArea::Present() { return HostNow() != 0 || SessionBusThere(); }

std::vector<Image> NotificationArea::Pictures(const Entry& entry) const {
    if (!entry.hasImage) return {};
    return {entry.image};
}

// False means the icon was not taken: an unknown id for Modify or Delete, or an Add that finds no
// place.
bool NotificationArea::Notify(NotifyAction action, const TrayIconParams& icon, const Image* image) {
    auto it = entries_.find(icon.id);
    switch (action) {
        case NotifyAction::Add:
            if (it == entries_.end()) {
                // Only a new id is tested. Adding a known id goes on as a Modify.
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
            // Both sides get the new picture before Place runs, since Place hands over the picture
            // only when it creates an icon or adds an item. onBus is set only after bus_ exists,
            // so bus_ needs no test here.
            if (e.xembed) e.xembed->SetImage(e.hasImage ? &e.image : nullptr);
            if (e.onBus) bus_->Modify(e.params, Pictures(e));
            // Before docking the entry just waits. Afterwards Place runs for Modify too, which
            // gives the bus another try, but only a failed Add removes the entry.
            if (docking_ && !Place(e) && action == NotifyAction::Add) {
                entries_.erase(it);
                return false;
            }
            return true;
        }
        case NotifyAction::Delete:
            if (it == entries_.end()) return false;
            if (it->second.onBus) bus_->Delete(icon.id);
            entries_.erase(it);
            return true;
    }
    return false;
}

void NotificationArea::StartDocking() {
    if (docking_) return;
    docking_ = true;
    WatchHost();
    // The refused ids are reported after the loop: the callback may come back to Notify, and an
    // erased entry would break the iteration.
    std::vector<std::uint32_t> refused;
    for (auto& [id, entry] : entries_)
        if (!Place(entry)) refused.push_back(id);
    for (std::uint32_t id : refused) TrayIconUnplaced(id);
}

// Settles where one icon is shown, and can be called again at any time. An item the bus has
// accepted but does not show yet gets an XEmbed icon meanwhile if there is a host; once the bus
// shows it, the next call removes that icon. False means neither bus nor host has it.
bool NotificationArea::Place(Entry& entry) {
    if (!entry.onBus && SessionBusThere()) {
        if (!bus_)
            bus_ =
                std::make_unique<linuxdesktop::StatusNotifierTray>(program_, static_cast<Listener&>(*this));
        entry.onBus = bus_->Add(entry.params, Pictures(entry));
    }
    const bool shownOnBus = entry.onBus && bus_->Shown(entry.params.id);
    const bool wantXEmbed = host_ && !shownOnBus;
    if (!wantXEmbed) {
        entry.xembed.reset();
    } else if (!entry.xembed) {
        // The callback keeps the id and not the entry, so an event looks up nothing here and
        // reaches the program under the id it knows.
        entry.xembed = std::make_unique<XEmbedIcon>(connection_, host_, program_,
                                                    [this, id = entry.params.id](const TrayEvent& e) {
                                                        if (calls_.event) calls_.event(id, e);
                                                    });
        entry.xembed->SetImage(entry.hasImage ? &entry.image : nullptr);
    }
    return entry.onBus || host_;
}

// Moves the icons after the tray host has come, gone or been replaced. If the selection still has
// the same owner, they stay as they are.
void NotificationArea::Reconsider() {
    reconsider_ = false;
    if (!docking_) return;
    const xcb_window_t before = host_;
    WatchHost();
    if (host_ == before) return;
    for (auto& [id, entry] : entries_) {
        // A window the old tray host let go of is back on the root window: it goes now.
        entry.xembed.reset();
        Place(entry);
    }
    xcb_flush(connection_.Raw());
    bool inNewHost = false;
    for (auto& [id, entry] : entries_) inNewHost |= entry.xembed != nullptr;
    // The program hears of a new area only if an icon really went into the new host, not when the
    // host merely vanished. The call comes after the loops because it may lead to changes in
    // entries_.
    if (inNewHost && calls_.newArea) calls_.newArea();
}

void NotificationArea::TrayIconEvent(std::uint32_t id, const TrayEvent& event) {
    if (calls_.event) calls_.event(id, event);
}

// The flag is not needed, as Place asks the bus itself. Shown drops the XEmbed icon, no longer
// shown brings it back if there is a host.
void NotificationArea::TrayIconShown(std::uint32_t id, bool) {
    auto it = entries_.find(id);
    if (it != entries_.end()) Place(it->second);
    xcb_flush(connection_.Raw());
}

void NotificationArea::TrayIconUnplaced(std::uint32_t id) {
    // In the XEmbed tray, the bus's silence does not matter.
    if (HostNow()) return;
    linuxdesktop::ReportNoNotificationArea(program_);
    if (calls_.refused) calls_.refused(id);
}

void NotificationArea::NotificationAreaCreated() {
    if (calls_.newArea) calls_.newArea();
}

// The first taker ends the search: the tooltip, then the icons, then the watch for the host.
bool NotificationArea::Handle(xcb_generic_event_t* ev) {
    if (tip_->Handle(ev)) return true;
    for (auto& [id, entry] : entries_)
        if (entry.xembed && entry.xembed->Handle(ev)) return true;
    // The top bit marks events sent by another client, as a tray host's announcement is; without
    // the mask it would not match.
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

bool NotificationArea::PaintDirty() {
    bool any = false;
    // Nothing is cut short: each icon paints even after one has reported work, and the tooltip is
    // asked before any is looked at.
    for (auto& [id, entry] : entries_)
        if (entry.xembed) any |= entry.xembed->PaintIfDirty();
    return tip_->PaintIfDirty() || any;
}

void NotificationArea::AddPollFds(std::vector<pollfd>& fds, int& timeout) {
    if (bus_) bus_->AddPollFds(fds, timeout);
    // Only while the pointer rests on an icon: at rest there is no timer.
    const std::uint64_t now = NowMs();
    for (auto& [id, entry] : entries_) {
        if (!entry.xembed || !entry.xembed->TipDue()) continue;
        const std::uint64_t due = entry.xembed->TipDue();
        // A negative timeout means no limit yet, and the earliest deadline wins. At 1000 with a
        // tip due at 1400, -1 becomes 400; a deadline already past gives 0.
        const int wait = due <= now ? 0 : static_cast<int>(due - now);
        if (timeout < 0 || wait < timeout) timeout = wait;
    }
}

// Shows the tip of a hovered icon once its time has come, and hides it as soon as no icon is
// hovered.
void NotificationArea::UpdateTooltip() {
    const std::uint64_t now = NowMs();
    bool hovered = false;
    for (auto& [id, entry] : entries_) {
        if (!entry.xembed || !entry.xembed->Hovered()) continue;
        hovered = true;
        if (entry.xembed->TipDue() && entry.xembed->TipDue() <= now) {
            entry.xembed->TipShown();
            const xcb_screen_t* screen = connection_.Screen();
            tip_->Show(entry.params.tip, entry.xembed->Pointer(),
                       {screen->width_in_pixels, screen->height_in_pixels});
        }
    }
    if (!hovered) tip_->Hide();
}

bool NotificationArea::Process() {
    // Reports may open a nested loop that comes back here: the bus side allows that.
    if (bus_) bus_->Process();
    UpdateTooltip();
    // Read before Reconsider clears it, so the caller learns that a host change was handled.
    const bool any = reconsider_;
    if (reconsider_) Reconsider();
    return any;
}

}  // namespace platform::xcb
