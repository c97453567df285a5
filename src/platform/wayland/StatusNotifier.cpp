/*
 * Puts notification icons on the session bus as StatusNotifierItem objects and turns the host's
 * method calls into TrayEvents. Notify adds, changes or removes an Item, which owns its bus
 * connection; the vtable ties property reads and method calls on that connection to the Item's
 * static callbacks, and these reach the application id, the icon lookup and the poster through the
 * owner pointer. The host is answered only when the event loop plays its part: take descriptors
 * and a timeout from AddPollFds, poll, then call Process.
 */
#include "StatusNotifier.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace platform::wayland {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
// Five seconds, in microseconds. Calls to the watcher block, so this bounds how long one that
// never replies can hold up the caller.
constexpr std::uint64_t kCallTimeoutUs = 5'000'000;

}  // namespace

// One icon's state and bus handles. sd-bus holds its address as userdata, so it must not move
// while the slots live; the map therefore stores it through a unique_ptr.
struct StatusNotifier::Item {
    StatusNotifier* owner = nullptr;
    sd_bus* bus = nullptr;
    sd_bus_slot* object = nullptr;
    sd_bus_slot* watch = nullptr;
    std::string name;  // our well-known name on the bus
    std::uint32_t id = 0;
    std::string tip;
    IconId icon = 0;

    // Slots go before the connection they belong to. The null checks let an Item left half built
    // by a failed Add go the same way.
    ~Item() {
        if (watch) sd_bus_slot_unref(watch);
        if (object) sd_bus_slot_unref(object);
        if (bus) sd_bus_flush_close_unref(bus);
    }

    void Post(TrayEvent::Kind kind, Point at) const {
        TrayEvent e;
        e.kind = kind;
        e.screen = at;
        if (owner->post_) owner->post_(id, e);
    }

    static Item* Of(void* userdata) { return static_cast<Item*>(userdata); }

    // Answers several string properties, told apart by the name sd-bus passes. Values are read at
    // the time of the request, so a changed tip shows in the next read of Title; an empty tip
    // falls back to the application id.
    static int Str(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                   void* userdata, sd_bus_error*) {
        const Item* self = Of(userdata);
        const std::string p = property;
        std::string value;
        if (p == "Category")
            value = "ApplicationStatus";
        else if (p == "Id")
            value = self->owner->appId_;
        else if (p == "Title")
            value = self->tip.empty() ? self->owner->appId_ : self->tip;
        else if (p == "Status")
            value = "Active";
        return sd_bus_message_append(reply, "s", value.c_str());
    }

    // Writes an array holding one width, height and bytes struct, or no struct when the image is
    // not valid: the empty array still has the type the vtable promises. Containers are closed in
    // the reverse order of opening.
    static int AppendPixmaps(sd_bus_message* reply, const Image& image) {
        int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
        if (r < 0) return r;
        if (image.Valid()) {
            // ARGB32 in network byte order.
            std::vector<std::uint8_t> bytes;
            bytes.reserve(image.pixels.size() * 4);
            for (std::uint32_t px : image.pixels) {
                // Shifting from the top byte down gives the same order on any machine: 0x80112233
                // becomes 80, 11, 22, 33.
                bytes.push_back(static_cast<std::uint8_t>(px >> 24));
                bytes.push_back(static_cast<std::uint8_t>(px >> 16));
                bytes.push_back(static_cast<std::uint8_t>(px >> 8));
                bytes.push_back(static_cast<std::uint8_t>(px));
            }
            r = sd_bus_message_open_container(reply, 'r', "iiay");
            if (r >= 0) r = sd_bus_message_append(reply, "ii", image.width, image.height);
            if (r >= 0) r = sd_bus_message_append_array(reply, 'y', bytes.data(), bytes.size());
            if (r >= 0) r = sd_bus_message_close_container(reply);
            if (r < 0) return r;
        }
        return sd_bus_message_close_container(reply);
    }

    // Only IconPixmap looks up a picture; the overlay and attention properties get an empty array.
    // The lookup runs at each read, so the icon id must still be known to it whenever the host
    // asks.
    static int Pixmap(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                      void* userdata, sd_bus_error*) {
        const Item* self = Of(userdata);
        const Image image =
            std::strcmp(property, "IconPixmap") == 0 ? self->owner->icons_(self->icon) : Image{};
        return AppendPixmaps(reply, image);
    }

    // The tip goes in the first of the two closing strings, with the icon name, pictures and last
    // string left empty. Each step runs only if the one before succeeded, so the first error is
    // what sd-bus gets back.
    static int ToolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                       sd_bus_error*) {
        const Item* self = Of(userdata);
        int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
        if (r >= 0) r = sd_bus_message_append(reply, "s", "");
        if (r >= 0) r = AppendPixmaps(reply, Image{});
        if (r >= 0) r = sd_bus_message_append(reply, "ss", self->tip.c_str(), "");
        if (r >= 0) r = sd_bus_message_close_container(reply);
        return r;
    }

    static int Empty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                     sd_bus_error*) {
        return sd_bus_message_append(reply, "s", "");
    }
    static int False(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                     sd_bus_error*) {
        // sd-bus takes a boolean argument as an int, so a plain 0 is right here.
        return sd_bus_message_append(reply, "b", 0);
    }
    static int Zero(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                    sd_bus_error*) {
        return sd_bus_message_append(reply, "i", 0);
    }
    static int NoMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                      sd_bus_error*) {
        // D-Bus does not allow an empty object path, so a path where this item exports nothing is
        // given instead.
        return sd_bus_message_append(reply, "o", "/NO_DBUSMENU");
    }

    // The host's requests, with the point it gives.
    static int Ask(sd_bus_message* m, void* userdata, TrayEvent::Kind kind) {
        std::int32_t x = 0, y = 0;
        // A point that cannot be read becomes 0,0, both halves together, and the request is still
        // posted and answered.
        if (sd_bus_message_read(m, "ii", &x, &y) < 0) x = y = 0;
        Of(userdata)->Post(kind, {x, y});
        return sd_bus_reply_method_return(m, "");
    }
    static int ContextMenu(sd_bus_message* m, void* userdata, sd_bus_error*) {
        return Ask(m, userdata, TrayEvent::ContextMenu);
    }
    static int Activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
        return Ask(m, userdata, TrayEvent::Activate);
    }
    static int SecondaryActivate(sd_bus_message* m, void* userdata, sd_bus_error*) {
        return Ask(m, userdata, TrayEvent::SecondaryActivate);
    }
    // Replies so that the caller gets no error, but posts no event.
    static int Scroll(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

    // A new watcher: a notification area that has never heard of us.
    static int WatcherChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
        // The signal carries the name, its old owner and its new one. A non-empty new owner means
        // a watcher has started or taken over; an empty one means it has gone, and nothing is
        // done. Every icon has its own match, so with three icons one new watcher runs onNewHost_
        // three times.
        const char *name = nullptr, *before = nullptr, *after = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0) return 0;
        if (after && *after && Of(userdata)->owner->onNewHost_) Of(userdata)->owner->onNewHost_();
        return 0;
    }
};

namespace {

// What sd-bus serves at the item's path. Each type string must agree with what its callback
// appends. CONST marks values that do not change while the item exists, EMITS_INVALIDATION those
// that follow the tip or the icon, so a property made changeable needs its flag changed too. The
// zero offsets hand the callbacks the Item pointer itself. sd-bus keeps referring to this table,
// so it must outlive the items.
const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", StatusNotifier::Item::Str, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", StatusNotifier::Item::Str, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", StatusNotifier::Item::Str, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_PROPERTY("Status", "s", StatusNotifier::Item::Str, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", StatusNotifier::Item::Zero, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", StatusNotifier::Item::Empty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", StatusNotifier::Item::Empty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", StatusNotifier::Item::Pixmap, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_PROPERTY("OverlayIconName", "s", StatusNotifier::Item::Empty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", StatusNotifier::Item::Pixmap, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", StatusNotifier::Item::Empty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", StatusNotifier::Item::Pixmap, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", StatusNotifier::Item::Empty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", StatusNotifier::Item::ToolTip, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_PROPERTY("ItemIsMenu", "b", StatusNotifier::Item::False, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", StatusNotifier::Item::NoMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ContextMenu", "ii", "", StatusNotifier::Item::ContextMenu, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Activate", "ii", "", StatusNotifier::Item::Activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", StatusNotifier::Item::SecondaryActivate,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", StatusNotifier::Item::Scroll, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// Whether a watcher is on the bus and a host has told it that it shows items.
bool WatcherHasHost(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // An int because that is what sd-bus writes for a boolean. A failed read, as when no watcher
    // owns the name, counts as no host.
    int hasHost = 0;
    const int r = sd_bus_get_property_trivial(bus, kWatcher, kWatcherPath, kWatcher,
                                              "IsStatusNotifierHostRegistered", &error, 'b', &hasHost);
    sd_bus_error_free(&error);
    return r >= 0 && hasHost;
}

}  // namespace

StatusNotifier::StatusNotifier(std::string appId, Poster post, IconLookup icons,
                               std::function<void()> onNewHost)
    : appId_(std::move(appId)),
      post_(std::move(post)),
      icons_(std::move(icons)),
      onNewHost_(std::move(onNewHost)) {}

// The items go while the functions their callbacks reach through owner still exist.
StatusNotifier::~StatusNotifier() { items_.clear(); }

// Blocks until the watcher answers or the call times out. The item must already own its name and
// export its object, since the watcher or a host may look at it at once. Any error gives false;
// the reply's content is not read.
bool StatusNotifier::Register(Item& item) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(item.bus, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                                     &error, &reply, "s", item.name.c_str());
    sd_bus_error_free(&error);
    // After a failure the reply is still null, which unref accepts.
    sd_bus_message_unref(reply);
    return r >= 0;
}

// Asks over a short-lived connection of its own, so it works without any icon and leaves the items
// alone.
bool StatusNotifier::HostPresent() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
    const bool present = WatcherHasHost(bus);
    sd_bus_flush_close_unref(bus);
    return present;
}

bool StatusNotifier::Notify(NotifyAction action, const TrayIconParams& data) {
    const auto key = data.id;
    auto it = items_.find(key);
    auto apply = [&](Item& item) {
        item.icon = data.icon;
        item.tip = data.tip;
    };
    switch (action) {
        case NotifyAction::Add: {
            if (it != items_.end()) {
                apply(*it->second);
                return Register(*it->second);
            }
            // Stays out of the map until everything has succeeded: each early return below
            // destroys it, which closes its connection and leaves items_ as it was.
            auto item = std::make_unique<Item>();
            item->owner = this;
            item->id = data.id;
            apply(*item);
            if (sd_bus_open_user(&item->bus) < 0) return false;
            sd_bus_set_method_call_timeout(item->bus, kCallTimeoutUs);
            if (!WatcherHasHost(item->bus)) return false;
            // The process id and a growing number keep names apart: in process 4210 the second
            // name made ends in -4210-2. The number also moves on when a later step fails, so gaps
            // are normal.
            item->name =
                "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial_);
            // The object goes up before the name is requested, so whoever sees the name finds the
            // item behind it. With flags of 0 the request fails if the name is taken, rather than
            // queueing for it.
            if (sd_bus_add_object_vtable(item->bus, &item->object, kItemPath, kItemInterface, kItemVtable,
                                         item.get()) < 0 ||
                sd_bus_request_name(item->bus, item->name.c_str(), 0) < 0)
                return false;
            // Only the signals for the watcher's name, not every name on the bus.
            const std::string match = std::string("type='signal',sender='org.freedesktop.DBus',") +
                                      "member='NameOwnerChanged',arg0='" + kWatcher + "'";
            sd_bus_add_match(item->bus, &item->watch, match.c_str(), &Item::WatcherChanged, item.get());
            if (!Register(*item)) return false;
            items_.emplace(key, std::move(item));
            return true;
        }
        case NotifyAction::Modify: {
            if (it == items_.end()) return false;
            Item& item = *it->second;
            // Kept because apply overwrites them, and signals go out only for what changed. A tip
            // going from "Idle" to "Busy" sends NewToolTip and NewTitle, as Title is drawn from
            // the tip too, but not NewIcon. The new values must be in place first, since the host
            // reads them back in answer. Icons are compared by id, not by picture.
            const std::string tipBefore = item.tip;
            const IconId iconBefore = item.icon;
            apply(item);
            if (item.tip != tipBefore) {
                sd_bus_emit_signal(item.bus, kItemPath, kItemInterface, "NewToolTip", "");
                sd_bus_emit_signal(item.bus, kItemPath, kItemInterface, "NewTitle", "");
            }
            if (item.icon != iconBefore)
                sd_bus_emit_signal(item.bus, kItemPath, kItemInterface, "NewIcon", "");
            return true;
        }
        case NotifyAction::Delete:
            if (it == items_.end()) return false;
            // The watcher sees the name go and takes the item off.
            items_.erase(it);
            return true;
    }
    return false;
}

// Adds one descriptor per connection and lowers timeoutMs to the earliest deadline among them;
// entries and a timeout set by others are kept.
void StatusNotifier::AddPollFds(std::vector<pollfd>& fds, int& timeoutMs) const {
    for (const auto& [key, item] : items_) {
        const int fd = sd_bus_get_fd(item->bus);
        const int events = sd_bus_get_events(item->bus);
        // A connection that cannot be polled is left out, its deadline included.
        if (fd < 0 || events < 0) continue;
        fds.push_back({fd, static_cast<short>(events), 0});
        std::uint64_t until = 0;
        // The deadline is an absolute CLOCK_MONOTONIC time in microseconds, with UINT64_MAX for
        // none, hence the same clock below.
        if (sd_bus_get_timeout(item->bus, &until) >= 0 && until != UINT64_MAX) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
            // Rounded up so that poll does not wake just short of the deadline: 1500 microseconds
            // left gives 2 ms. A deadline already past gives 0, and poll returns at once.
            const int ms = until <= nowUs ? 0 : static_cast<int>((until - nowUs + 999) / 1000);
            // A negative timeout means no limit, so any deadline replaces it; otherwise the
            // smaller wins.
            if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = ms;
        }
    }
}

// Works through every connection until it has nothing left to do, whichever descriptor woke the
// loop, so that expired call timeouts are handled as well as messages.
void StatusNotifier::Process() {
    // The copy holds plain pointers: a handler that erased an icon would leave one dangling, which
    // is why handlers must put such work off.
    std::vector<Item*> items;
    for (auto& [key, item] : items_) items.push_back(item.get());
    for (Item* item : items) {
        // Handlers only post: nothing here adds or removes items.
        while (sd_bus_process(item->bus, nullptr) > 0) {
        }
    }
}

}  // namespace platform::wayland
