#include "StatusNotifierItem.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "DBusMenu.h"
#include "PollTime.h"
#include "SdBus.h"

namespace platform::linuxdesktop {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

// A watcher that has not answered a registration within this is taken to have failed it.
constexpr std::uint64_t kCallTimeoutUs = 5'000'000;
// Failed or dropped registrations are tried again after 0.25 s, 0.5 s, 1 s ... up to 4 s, at
// most kMaxFailures times in a row; a new watcher starts the count again, and so does a
// registration that held for kSteadyUs.
constexpr int kMaxFailures = 8;
constexpr std::uint64_t kFirstRetryUs = 250'000;
constexpr std::uint64_t kLongestRetryUs = 4'000'000;
constexpr std::uint64_t kSteadyUs = 30'000'000;
// Bus messages handled in one Process at most, so that a flood of calls cannot starve the rest
// of the loop; the loop comes back at once for the others.
constexpr int kMessagesPerTurn = 256;

bool SamePictures(const std::vector<Image>& a, const std::vector<Image>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Image& x, const Image& y) {
        return x.width == y.width && x.height == y.height && x.pixels == y.pixels;
    });
}

int AppendPixmaps(sd_bus_message* reply, const std::vector<Image>& pictures) {
    int r = SdBus().sd_bus_message_open_container(reply, 'a', "(iiay)");
    std::vector<std::uint8_t> bytes;
    for (const Image& image : pictures) {
        if (r < 0) break;
        if (!image.Valid()) continue;
        // ARGB32 in network byte order.
        bytes.clear();
        bytes.reserve(image.pixels.size() * 4);
        for (std::uint32_t px : image.pixels) {
            bytes.push_back(static_cast<std::uint8_t>(px >> 24));
            bytes.push_back(static_cast<std::uint8_t>(px >> 16));
            bytes.push_back(static_cast<std::uint8_t>(px >> 8));
            bytes.push_back(static_cast<std::uint8_t>(px));
        }
        r = SdBus().sd_bus_message_open_container(reply, 'r', "iiay");
        if (r >= 0) r = SdBus().sd_bus_message_append(reply, "ii", image.width, image.height);
        if (r >= 0) r = SdBus().sd_bus_message_append_array(reply, 'y', bytes.data(), bytes.size());
        if (r >= 0) r = SdBus().sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = SdBus().sd_bus_message_close_container(reply);
    return r;
}

}  // namespace

struct ItemCalls {
    static StatusNotifierItem* Of(void* userdata) { return static_cast<StatusNotifierItem*>(userdata); }
    static int StringProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                              void* userdata, sd_bus_error*);
    static int PixmapProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                              void* userdata, sd_bus_error*);
    static int ToolTipProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                               void* userdata, sd_bus_error*);
    static int FixedProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                             void* userdata, sd_bus_error*);
    static int ContextMenu(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int Activate(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int SecondaryActivate(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int Scroll(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int OnNameReply(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int OnRegisterReply(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int OnHostReply(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int OnOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int OnWatcherSignal(sd_bus_message* m, void* userdata, sd_bus_error*);
};

namespace {

const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", ItemCalls::StringProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", ItemCalls::StringProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", ItemCalls::StringProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", ItemCalls::StringProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", ItemCalls::FixedProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", ItemCalls::FixedProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", ItemCalls::FixedProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", ItemCalls::PixmapProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_PROPERTY("OverlayIconName", "s", ItemCalls::FixedProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", ItemCalls::PixmapProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", ItemCalls::FixedProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", ItemCalls::PixmapProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", ItemCalls::FixedProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", ItemCalls::ToolTipProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    // The menu is exported for hosts to draw (Menu); ContextMenu is for hosts that draw none.
    SD_BUS_PROPERTY("ItemIsMenu", "b", ItemCalls::FixedProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", ItemCalls::FixedProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ContextMenu", "ii", "", ItemCalls::ContextMenu, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Activate", "ii", "", ItemCalls::Activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", ItemCalls::SecondaryActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", ItemCalls::Scroll, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

StatusNotifierItem::StatusNotifierItem(const std::string& appId, int serial, const TrayIconParams& params,
                                       std::vector<Image> pictures)
    : appId_(appId),
      name_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(serial)),
      tip_(params.tip),
      pictures_(std::move(pictures)) {
    // Connecting to a local socket does not wait; the bus's greeting is handled from Process.
    int r = SdBus().sd_bus_open_user(&bus_);
    if (r < 0) {
        bus_ = nullptr;
        throw Error("cannot connect to the session bus: " + std::string(std::strerror(-r)));
    }
    try {
        // Everything a host may ask for exists before anyone can know the name.
        r = SdBus().sd_bus_add_object_vtable(bus_, &object_, kItemPath, kItemInterface, kItemVtable, this);
        if (r < 0) throw Error("cannot export the notification icon: " + std::string(std::strerror(-r)));
        menu_ = std::make_unique<DBusMenu>(bus_, kMenuPath, [this](int index) {
            TrayEvent e;
            e.kind = TrayEvent::MenuItem;
            e.item = index;
            Post({Report::Event, e});
        });
        menu_->SetEntries(params.menu);

        // The matches are installed before the first registration goes out: the bus handles one
        // connection's messages in order, so no news of the watcher can fall between the two.
        const std::string owner = std::string("type='signal',sender='org.freedesktop.DBus',") +
                                  "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
                                  kWatcher + "'";
        const std::string watcher =
            std::string("type='signal',interface='") + kWatcher + "',path='" + kWatcherPath + "'";
        for (auto [rule, handler] : {std::pair{owner, &ItemCalls::OnOwnerChanged},
                                     std::pair{watcher, &ItemCalls::OnWatcherSignal}}) {
            sd_bus_slot* slot = nullptr;
            r = SdBus().sd_bus_add_match_async(bus_, &slot, rule.c_str(), handler, nullptr, this);
            if (r < 0)
                throw Error("cannot follow the notification area on the session bus: " +
                            std::string(std::strerror(-r)));
            matches_.push_back(slot);
        }
    } catch (...) {
        // The destructor does not run for a constructor that throws.
        for (sd_bus_slot* s : matches_) SdBus().sd_bus_slot_unref(s);
        menu_.reset();
        SdBus().sd_bus_slot_unref(object_);
        SdBus().sd_bus_close_unref(bus_);
        throw;
    }
    Register();
}

StatusNotifierItem::~StatusNotifierItem() {
    SdBus().sd_bus_slot_unref(nameCall_);
    SdBus().sd_bus_slot_unref(registerCall_);
    SdBus().sd_bus_slot_unref(hostCall_);
    for (sd_bus_slot* s : matches_) SdBus().sd_bus_slot_unref(s);
    menu_.reset();
    SdBus().sd_bus_slot_unref(object_);
    // The name goes with the connection, and the watcher takes the item off every host. No
    // flush: a bus that does not read must not hold up the program's end.
    SdBus().sd_bus_close_unref(bus_);
}

void StatusNotifierItem::Update(const TrayIconParams& params, std::vector<Image> pictures) {
    if (params.tip != tip_) {
        tip_ = params.tip;
        SdBus().sd_bus_emit_signal(bus_, kItemPath, kItemInterface, "NewToolTip", "");
    }
    if (!SamePictures(pictures, pictures_)) {
        pictures_ = std::move(pictures);
        SdBus().sd_bus_emit_signal(bus_, kItemPath, kItemInterface, "NewIcon", "");
    }
    menu_->SetEntries(params.menu);
}

// ---- registration

void StatusNotifierItem::Register() {
    retryAt_ = UINT64_MAX;
    if (lost_) return;
    if (!nameOwned_) {
        if (nameCall_) return;
        const int r = SdBus().sd_bus_request_name_async(bus_, &nameCall_, name_.c_str(), 0,
                                                        &ItemCalls::OnNameReply, this);
        if (r < 0) RetryLater();
        return;
    }
    AskForHost();
    if (registerCall_) return;  // the answer to the one out will do
    sd_bus_message* call = nullptr;
    int r = SdBus().sd_bus_message_new_method_call(bus_, &call, kWatcher, kWatcherPath, kWatcher,
                                                   "RegisterStatusNotifierItem");
    if (r >= 0) r = SdBus().sd_bus_message_append(call, "s", name_.c_str());
    if (r >= 0)
        r = SdBus().sd_bus_call_async(bus_, &registerCall_, call, &ItemCalls::OnRegisterReply, this,
                                      kCallTimeoutUs);
    SdBus().sd_bus_message_unref(call);
    if (r < 0) RetryLater();
}

void StatusNotifierItem::AskForHost() {
    // The newest question wins: an older answer may predate a host's coming or going.
    hostCall_ = SdBus().sd_bus_slot_unref(hostCall_);
    SdBus().sd_bus_call_method_async(bus_, &hostCall_, kWatcher, kWatcherPath,
                                     "org.freedesktop.DBus.Properties", "Get", &ItemCalls::OnHostReply, this,
                                     "ss", kWatcher, "IsStatusNotifierHostRegistered");
}

void StatusNotifierItem::RetryLater() {
    if (failures_ >= kMaxFailures) {
        // Given up until a new watcher comes.
        rejoining_ = false;
        Reconsider();
        return;
    }
    const std::uint64_t delay = std::min(kLongestRetryUs, kFirstRetryUs << failures_);
    ++failures_;
    retryAt_ = MonotonicMicros() + delay;
}

int ItemCalls::OnNameReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    StatusNotifierItem* self = Of(userdata);
    self->nameCall_ = SdBus().sd_bus_slot_unref(self->nameCall_);
    std::uint32_t answer = 0;
    // 1: the name is ours; 4: it already was.
    if (!SdBus().sd_bus_message_is_method_error(m, nullptr) &&
        SdBus().sd_bus_message_read(m, "u", &answer) >= 0 && (answer == 1 || answer == 4)) {
        self->nameOwned_ = true;
        self->Register();
    } else {
        self->RetryLater();
    }
    return 0;
}

int ItemCalls::OnRegisterReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    StatusNotifierItem* self = Of(userdata);
    self->registerCall_ = SdBus().sd_bus_slot_unref(self->registerCall_);
    if (const sd_bus_error* e = SdBus().sd_bus_message_get_error(m)) {
        self->registered_ = false;
        self->droppedEarly_ = false;
        if (SdBus().sd_bus_error_has_name(e, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
            SdBus().sd_bus_error_has_name(e, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
            // No watcher: the next owner of its name is awaited, not polled for.
            self->rejoining_ = false;
            self->Reconsider();
        } else {
            self->RetryLater();
        }
        return 0;
    }
    self->registered_ = true;
    self->rejoining_ = false;
    self->registeredAt_ = MonotonicMicros();
    if (std::exchange(self->droppedEarly_, false)) self->Dropped();
    self->Reconsider();
    return 0;
}

int ItemCalls::OnHostReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    StatusNotifierItem* self = Of(userdata);
    self->hostCall_ = SdBus().sd_bus_slot_unref(self->hostCall_);
    int present = 0;
    if (SdBus().sd_bus_message_is_method_error(m, nullptr) ||
        SdBus().sd_bus_message_read(m, "v", "b", &present) < 0)
        present = 0;
    self->hostPresent_ = present != 0;
    self->hostAnswered_ = true;
    self->Reconsider();
    return 0;
}

int ItemCalls::OnOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    StatusNotifierItem* self = Of(userdata);
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (SdBus().sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || std::strcmp(name, kWatcher) != 0)
        return 0;
    // A new watcher knows no items; a watcher gone takes its hosts along.
    self->registered_ = false;
    self->rejoining_ = false;
    self->hostPresent_ = false;
    self->hostAnswered_ = false;
    self->failures_ = 0;
    self->retryAt_ = UINT64_MAX;
    // An answer still due from the old watcher says nothing about the new one.
    self->registerCall_ = SdBus().sd_bus_slot_unref(self->registerCall_);
    self->droppedEarly_ = false;
    if (after && *after) self->Register();
    self->Reconsider();
    return 0;
}

int ItemCalls::OnWatcherSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    StatusNotifierItem* self = Of(userdata);
    const char* member = SdBus().sd_bus_message_get_member(m);
    if (!member) return 0;
    if (std::strcmp(member, "StatusNotifierHostRegistered") == 0) {
        self->hostPresent_ = true;
        self->Reconsider();
    } else if (std::strcmp(member, "StatusNotifierHostUnregistered") == 0) {
        // Other hosts may remain.
        self->AskForHost();
    } else if (std::strcmp(member, "StatusNotifierItemUnregistered") == 0) {
        const char* item = nullptr;
        if (SdBus().sd_bus_message_read(m, "s", &item) < 0 || !item) return 0;
        // Watchers name an item by the service it registered, some with its object path after,
        // some by the connection's unique name.
        const char* unique = nullptr;
        SdBus().sd_bus_get_unique_name(self->bus_, &unique);
        auto names = [item](const char* ours) {
            const std::size_t n = std::strlen(ours);
            return std::strncmp(item, ours, n) == 0 && (item[n] == '\0' || item[n] == '/');
        };
        const bool ours = names(self->name_.c_str()) || (unique && names(unique));
        if (!ours) return 0;
        if (self->registerCall_) {
            // Dropped before the watcher's answer came: the answer must not count as joined.
            self->droppedEarly_ = true;
        } else if (self->registered_) {
            self->Dropped();
        }
    }
    return 0;
}

void StatusNotifierItem::Dropped() {
    // Dropped at once after being accepted is the mark of a host that looked too early: join
    // again soon, with the pauses growing should it go on.
    if (MonotonicMicros() - registeredAt_ > kSteadyUs) failures_ = 0;
    registered_ = false;
    rejoining_ = true;
    RetryLater();
    Reconsider();
}

void StatusNotifierItem::Reconsider() {
    const bool shown = hostPresent_ && (registered_ || rejoining_);
    if (!told_) {
        // The first word waits for a definite answer: an X11 backend docks the icon in an
        // XEmbed tray on "hidden", and must not do so only because the bus has not answered yet.
        const bool gaveUp = failures_ >= kMaxFailures && !rejoining_ && retryAt_ == UINT64_MAX;
        if (!shown && !lost_ && !(hostAnswered_ && !hostPresent_) && !gaveUp) return;
        told_ = true;
    } else if (shown == shown_) {
        return;
    }
    shown_ = shown;
    Post({shown ? Report::Shown : Report::Hidden, {}});
    if (shown && everShown_) Post({Report::AreaCreated, {}});
    everShown_ = everShown_ || shown;
}

// ---- the loop

void StatusNotifierItem::AddPollFds(std::vector<pollfd>& fds, int& timeoutMs) const {
    if (lost_) return;
    const int fd = SdBus().sd_bus_get_fd(bus_);
    const int events = SdBus().sd_bus_get_events(bus_);
    if (fd >= 0 && events >= 0) fds.push_back({fd, static_cast<short>(events), 0});
    std::uint64_t until = UINT64_MAX;
    if (SdBus().sd_bus_get_timeout(bus_, &until) >= 0) TakeEarlier(timeoutMs, until);
    TakeEarlier(timeoutMs, retryAt_);
}

std::vector<StatusNotifierItem::Report> StatusNotifierItem::Process() {
    if (!lost_) {
        int r = 0;
        for (int n = 0; n < kMessagesPerTurn && (r = SdBus().sd_bus_process(bus_, nullptr)) > 0; ++n) {
        }
        if (r < 0) {
            // The session bus itself went away: the session is ending, or no host can reach
            // the item any more.
            lost_ = true;
            registered_ = rejoining_ = hostPresent_ = false;
            retryAt_ = UINT64_MAX;
            Reconsider();
        }
    }
    if (retryAt_ != UINT64_MAX && MonotonicMicros() >= retryAt_) Register();
    return std::exchange(reports_, {});
}

// ---- the item's properties and methods

int ItemCalls::StringProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                              void* userdata, sd_bus_error*) {
    const StatusNotifierItem* self = Of(userdata);
    const char* value = "";
    if (std::strcmp(property, "Category") == 0)
        value = "ApplicationStatus";
    else if (std::strcmp(property, "Status") == 0)
        value = "Active";
    else
        value = self->appId_.c_str();  // Id and Title
    return SdBus().sd_bus_message_append(reply, "s", value);
}

int ItemCalls::PixmapProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                              void* userdata, sd_bus_error*) {
    static const std::vector<Image> kNone;
    return AppendPixmaps(reply, std::strcmp(property, "IconPixmap") == 0 ? Of(userdata)->pictures_ : kNone);
}

int ItemCalls::ToolTipProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                               void* userdata, sd_bus_error*) {
    int r = SdBus().sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = SdBus().sd_bus_message_append(reply, "s", "");
    if (r >= 0) r = AppendPixmaps(reply, {});
    if (r >= 0) r = SdBus().sd_bus_message_append(reply, "ss", Of(userdata)->tip_.c_str(), "");
    if (r >= 0) r = SdBus().sd_bus_message_close_container(reply);
    return r;
}

int ItemCalls::FixedProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                             void*, sd_bus_error*) {
    if (std::strcmp(property, "WindowId") == 0) return SdBus().sd_bus_message_append(reply, "i", 0);
    if (std::strcmp(property, "ItemIsMenu") == 0) return SdBus().sd_bus_message_append(reply, "b", 0);
    if (std::strcmp(property, "Menu") == 0) return SdBus().sd_bus_message_append(reply, "o", kMenuPath);
    return SdBus().sd_bus_message_append(reply, "s", "");
}

int StatusNotifierItem::Click(sd_bus_message* m, TrayEvent::Kind kind) {
    std::int32_t x = 0, y = 0;
    const int r = SdBus().sd_bus_message_read(m, "ii", &x, &y);
    if (r < 0) return r;
    TrayEvent e;
    e.kind = kind;
    e.screen = {x, y};
    Post({Report::Event, e});
    return SdBus().sd_bus_reply_method_return(m, "");
}

int ItemCalls::ContextMenu(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return Of(userdata)->Click(m, TrayEvent::ContextMenu);
}
int ItemCalls::Activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return Of(userdata)->Click(m, TrayEvent::Activate);
}
int ItemCalls::SecondaryActivate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return Of(userdata)->Click(m, TrayEvent::SecondaryActivate);
}
int ItemCalls::Scroll(sd_bus_message* m, void*, sd_bus_error*) {
    return SdBus().sd_bus_reply_method_return(m, "");
}

}  // namespace platform::linuxdesktop
