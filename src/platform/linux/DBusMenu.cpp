/*
 * Serves one menu over D-Bus through sd-bus: a static vtable routes incoming calls to static
 * handlers, which get the DBusMenu back from the userdata pointer and read its entry list. Layout
 * and property replies are built by two append helpers, while events go through Handle to the
 * click callback. SetEntries replaces the list, raises the revision and signals the change, so a
 * later GetLayout reports the new number. Ids from the bus are checked with Known before they
 * index the list, since the append helpers do not check them.
 */
#include "DBusMenu.h"

#include <algorithm>
#include <cstring>

#include "SdBus.h"

namespace platform::linuxdesktop {

namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";

// "as" from a message, or false when it is not there.
bool ReadStrings(sd_bus_message* m, std::vector<std::string>& out) {
    // sd-bus allocates both the array and each string in it, so the strings are freed as they are
    // copied and the array itself last. The null test covers an empty list that comes back with no
    // array at all.
    char** strv = nullptr;
    if (SdBus().sd_bus_message_read_strv(m, &strv) < 0) return false;
    for (char** s = strv; s && *s; ++s) {
        out.emplace_back(*s);
        free(*s);
    }
    free(strv);
    return true;
}

bool ReadInts(sd_bus_message* m, std::vector<std::int32_t>& out) {
    // The returned pointer refers to memory inside the message, so the values are copied out. The
    // size is in bytes: 12 bytes make three ids.
    const void* data = nullptr;
    size_t size = 0;
    if (SdBus().sd_bus_message_read_array(m, 'i', &data, &size) < 0) return false;
    out.resize(size / sizeof(std::int32_t));
    // An empty array may come with a null pointer, which memcpy must not be given.
    if (size) std::memcpy(out.data(), data, out.size() * sizeof(std::int32_t));
    return true;
}

// sd_bus_error_setf fills the error and returns a matching negative errno. A handler that returns
// this value makes sd-bus send the error as its reply.
int NoSuchItem(sd_bus_error* error, std::int32_t id) {
    return SdBus().sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "the menu has no item with id %d", id);
}

}  // namespace

// Stays outside the unnamed namespaces because DBusMenu's friend declaration names this very
// struct; inside one it would be a different type without access to the private members.
struct MenuCalls {
    // Valid because the constructor registers `this` as userdata and the vtable entries add no
    // offset to it.
    static DBusMenu* Of(void* userdata) { return static_cast<DBusMenu*>(userdata); }
    static int GetLayout(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int GetGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int GetProperty(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int Event(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int EventGroup(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int AboutToShow(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int AboutToShowGroup(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int Version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                       sd_bus_error*);
    static int Text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                    sd_bus_error*);
    static int ThemePath(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                         sd_bus_error*);
};

namespace {

// sd-bus keeps using this table after registration, so it needs static storage. The signatures
// must agree with what the handlers read and append. Properties marked constant promise hosts that
// their values do not change while the object exists.
const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", MenuCalls::GetLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", MenuCalls::GetGroupProperties,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", MenuCalls::GetProperty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", MenuCalls::Event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", MenuCalls::EventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", MenuCalls::AboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", MenuCalls::AboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("Version", "u", MenuCalls::Version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", MenuCalls::Text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", MenuCalls::Text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", MenuCalls::ThemePath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

// The four-iterator form of std::equal also compares lengths, so an added or removed entry counts
// as a difference. A change in a field that is not compared here would never reach the hosts.
bool SameMenu(const std::vector<MenuEntry>& a, const std::vector<MenuEntry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const MenuEntry& x, const MenuEntry& y) {
        return x.caption == y.caption && x.separator == y.separator && x.enabled == y.enabled &&
               x.visible == y.visible;
    });
}

}  // namespace

DBusMenu::DBusMenu(sd_bus* bus, std::string path, std::function<void(int)> onClicked)
    : bus_(bus), path_(std::move(path)), onClicked_(std::move(onClicked)) {
    // The object's address is handed to sd-bus here, so the object has to stay where it is; the
    // deleted copy operations keep it there. A failure is returned as a negative errno, hence the
    // sign change for strerror.
    const int r = SdBus().sd_bus_add_object_vtable(bus_, &slot_, path_.c_str(), kInterface, kVtable, this);
    if (r < 0) throw Error("cannot export the notification icon's menu: " + std::string(std::strerror(-r)));
}

// Releasing the slot unregisters the vtable, so no handler is called with a pointer to a destroyed
// menu.
DBusMenu::~DBusMenu() { SdBus().sd_bus_slot_unref(slot_); }

// The list and the revision are updated before the signal goes out, so a host that answers it with
// GetLayout reads the new state. The first menu with any entries moves the revision from 1 to 2;
// an empty first menu equals the initial list and sends nothing. The 0 in the signal is the root
// id, meaning that the whole tree changed.
void DBusMenu::SetEntries(const std::vector<MenuEntry>& entries) {
    if (SameMenu(entries, entries_)) return;
    entries_ = entries;
    ++revision_;
    SdBus().sd_bus_emit_signal(bus_, path_.c_str(), kInterface, "LayoutUpdated", "ui", revision_, 0);
}

// One pass with one character of lookahead. "Save && &Quit_now" becomes "Save & _Quit__now": the
// pair collapses to one '&', the single '&' turns into the mark before Q, and the underscore is
// doubled.
std::string DBusMenu::MnemonicLabel(const std::string& caption) {
    std::string out;
    out.reserve(caption.size() + 2);
    for (std::size_t i = 0; i < caption.size(); ++i) {
        const char c = caption[i];
        if (c == '_') {
            out += "__";
        } else if (c != '&') {
            out += c;
        } else if (i + 1 < caption.size() && caption[i + 1] == '&') {
            out += '&';
            // Steps over the second '&' of the pair, which would otherwise be taken as a mark for
            // the character after it.
            ++i;
        } else if (i + 1 < caption.size()) {
            out += '_';
        }
        // A '&' at the very end marks nothing and is dropped, as a classic menu drops it.
    }
    return out;
}

// The id must already have passed Known. Names in `wanted` that the item does not have are left
// out without an error. Once a call fails, r stays negative and the remaining steps are skipped,
// so the caller sees the first failure.
int DBusMenu::AppendProperties(sd_bus_message* reply, std::int32_t id,
                               const std::vector<std::string>& wanted) const {
    auto want = [&](const char* name) {
        return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
    };
    int r = SdBus().sd_bus_message_open_container(reply, 'a', "{sv}");
    if (id == 0) {
        if (r >= 0 && want("children-display"))
            r = SdBus().sd_bus_message_append(reply, "{sv}", "children-display", "s", "submenu");
    } else {
        // Id 1 is entries_[0]; the root took the other branch, so the subtraction cannot go below
        // zero.
        const MenuEntry& e = entries_[static_cast<std::size_t>(id - 1)];
        // A separator carries only its type and visibility, and an ordinary entry carries no type.
        // GetProperty makes the same distinction, so the two must be changed together.
        if (e.separator) {
            if (r >= 0 && want("type"))
                r = SdBus().sd_bus_message_append(reply, "{sv}", "type", "s", "separator");
        } else {
            const std::string label = MnemonicLabel(e.caption);
            if (r >= 0 && want("label"))
                r = SdBus().sd_bus_message_append(reply, "{sv}", "label", "s", label.c_str());
            if (r >= 0 && want("enabled"))
                r = SdBus().sd_bus_message_append(reply, "{sv}", "enabled", "b", e.enabled ? 1 : 0);
        }
        if (r >= 0 && want("visible"))
            r = SdBus().sd_bus_message_append(reply, "{sv}", "visible", "b", e.visible ? 1 : 0);
    }
    if (r >= 0) r = SdBus().sd_bus_message_close_container(reply);
    return r;
}

// Writes the item's id, its properties and then an array of children, each a variant holding the
// same structure. Only the root has children, so the recursion goes one level down at most. A
// depth of 0 gives the root with an empty array; -1 is nonzero and so includes the entries, and
// the -2 passed on to them has no effect.
int DBusMenu::AppendLayout(sd_bus_message* reply, std::int32_t id, int depth,
                           const std::vector<std::string>& wanted) const {
    int r = SdBus().sd_bus_message_open_container(reply, 'r', "ia{sv}av");
    if (r >= 0) r = SdBus().sd_bus_message_append(reply, "i", id);
    if (r >= 0) r = AppendProperties(reply, id, wanted);
    if (r >= 0) r = SdBus().sd_bus_message_open_container(reply, 'a', "v");
    if (id == 0 && depth != 0)
        for (std::size_t i = 0; r >= 0 && i < entries_.size(); ++i) {
            // The signature given here must match the structure the recursive call opens, or
            // sd-bus refuses to append it.
            r = SdBus().sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
            if (r >= 0) r = AppendLayout(reply, static_cast<std::int32_t>(i + 1), depth - 1, wanted);
            if (r >= 0) r = SdBus().sd_bus_message_close_container(reply);
        }
    // Containers close in reverse order: the array of children first, then the structure around
    // it.
    if (r >= 0) r = SdBus().sd_bus_message_close_container(reply);
    if (r >= 0) r = SdBus().sd_bus_message_close_container(reply);
    return r;
}

bool DBusMenu::Handle(std::int32_t id, const char* eventId) {
    if (!Known(id)) return false;
    // The root is a known id but no entry; without the test for id > 0 a click on it would become
    // index -1.
    if (id > 0 && std::strcmp(eventId, "clicked") == 0) {
        const int index = id - 1;
        const MenuEntry& e = entries_[static_cast<std::size_t>(index)];
        // The entry's current state decides, not what the host last drew, so a click on an entry
        // disabled since then is accepted but does nothing. The callback comes last because it may
        // call SetEntries, after which the reference `e` could dangle.
        if (!e.separator && e.enabled && e.visible && onClicked_) onClicked_(index);
    }
    // "opened", "closed" and "hovered" need nothing from us.
    return true;
}

int MenuCalls::GetLayout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const DBusMenu* self = Of(userdata);
    std::int32_t parent = 0, depth = -1;
    std::vector<std::string> wanted;
    // Arguments are consumed in signature order: the two integers first, then the string array.
    int r = SdBus().sd_bus_message_read(m, "ii", &parent, &depth);
    if (r < 0 || !ReadStrings(m, wanted))
        return SdBus().sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "GetLayout takes (iias)");
    if (!self->Known(parent)) return NoSuchItem(error, parent);
    sd_bus_message* reply = nullptr;
    r = SdBus().sd_bus_message_new_method_return(m, &reply);
    // The revision goes in the same reply as the tree, so a host can match the layout to a
    // LayoutUpdated signal.
    if (r >= 0) r = SdBus().sd_bus_message_append(reply, "u", self->revision_);
    if (r >= 0) r = self->AppendLayout(reply, parent, depth, wanted);
    // With no bus given, sd_bus_send uses the one the message belongs to.
    if (r >= 0) r = SdBus().sd_bus_send(nullptr, reply, nullptr);
    // Reached on failure too; sd_bus_message_unref accepts null, so a reply that was never created
    // needs no separate path.
    SdBus().sd_bus_message_unref(reply);
    return r;
}

int MenuCalls::GetGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const DBusMenu* self = Of(userdata);
    std::vector<std::int32_t> ids;
    std::vector<std::string> wanted;
    if (!ReadInts(m, ids) || !ReadStrings(m, wanted))
        return SdBus().sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "GetGroupProperties takes (aias)");
    // No ids asks for every item.
    if (ids.empty())
        for (std::int32_t id = 0; self->Known(id); ++id) ids.push_back(id);
    // Unknown ids are dropped from the answer, so it may hold fewer items than were asked for,
    // even none, and still be a success.
    sd_bus_message* reply = nullptr;
    int r = SdBus().sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = SdBus().sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (std::int32_t id : ids) {
        if (r < 0) break;
        if (!self->Known(id)) continue;  // a host asking for items that went: what is left
        r = SdBus().sd_bus_message_open_container(reply, 'r', "ia{sv}");
        if (r >= 0) r = SdBus().sd_bus_message_append(reply, "i", id);
        if (r >= 0) r = self->AppendProperties(reply, id, wanted);
        if (r >= 0) r = SdBus().sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = SdBus().sd_bus_message_close_container(reply);
    if (r >= 0) r = SdBus().sd_bus_send(nullptr, reply, nullptr);
    SdBus().sd_bus_message_unref(reply);
    return r;
}

int MenuCalls::GetProperty(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const DBusMenu* self = Of(userdata);
    std::int32_t id = 0;
    const char* name = nullptr;
    if (SdBus().sd_bus_message_read(m, "is", &id, &name) < 0)
        return SdBus().sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "GetProperty takes (is)");
    if (!self->Known(id)) return NoSuchItem(error, id);
    sd_bus_message* reply = nullptr;
    int r = SdBus().sd_bus_message_new_method_return(m, &reply);
    if (r < 0) return r;
    // The name points into the request message, which stays alive during the handler; the copy
    // allows comparison with ==.
    const std::string n = name;
    if (id == 0 && n == "children-display") {
        r = SdBus().sd_bus_message_append(reply, "v", "s", "submenu");
    } else if (id > 0) {
        const MenuEntry& e = self->entries_[static_cast<std::size_t>(id - 1)];
        if (n == "visible")
            r = SdBus().sd_bus_message_append(reply, "v", "b", e.visible ? 1 : 0);
        else if (n == "type" && e.separator)
            r = SdBus().sd_bus_message_append(reply, "v", "s", "separator");
        else if (n == "label" && !e.separator)
            r = SdBus().sd_bus_message_append(reply, "v", "s", DBusMenu::MnemonicLabel(e.caption).c_str());
        else if (n == "enabled" && !e.separator)
            r = SdBus().sd_bus_message_append(reply, "v", "b", e.enabled ? 1 : 0);
        else
            r = -EINVAL;
    } else {
        r = -EINVAL;
    }
    // The branches above use -EINVAL to mark a property this item does not have, such as a label
    // on a separator. The unsent reply is dropped and an error naming the property goes out
    // instead.
    if (r == -EINVAL) {
        SdBus().sd_bus_message_unref(reply);
        return SdBus().sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                                         "menu item %d has no property \"%s\"", id, name);
    }
    if (r >= 0) r = SdBus().sd_bus_send(nullptr, reply, nullptr);
    SdBus().sd_bus_message_unref(reply);
    return r;
}

int MenuCalls::Event(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    DBusMenu* self = Of(userdata);
    std::int32_t id = 0;
    const char* eventId = nullptr;
    // Only the id and the event name are used; the variant and the timestamp after them are left
    // unread. The click callback runs inside Handle, before the reply is sent.
    if (SdBus().sd_bus_message_read(m, "is", &id, &eventId) < 0)
        return SdBus().sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Event takes (isvu)");
    if (!self->Handle(id, eventId)) return NoSuchItem(error, id);
    return SdBus().sd_bus_reply_method_return(m, "");
}

int MenuCalls::EventGroup(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    DBusMenu* self = Of(userdata);
    std::vector<std::int32_t> unknown;
    std::size_t count = 0;
    int r = SdBus().sd_bus_message_enter_container(m, 'a', "(isvu)");
    while (r >= 0) {
        // Entering returns 1 for each further structure and 0 at the end of the array, so leaving
        // the loop with r at 0 is the normal end and a negative r is a malformed message.
        r = SdBus().sd_bus_message_enter_container(m, 'r', "isvu");
        if (r <= 0) break;
        std::int32_t id = 0;
        const char* eventId = nullptr;
        r = SdBus().sd_bus_message_read(m, "is", &id, &eventId);
        // sd-bus lets a container be left only once it is read to its end, so the unused variant
        // and timestamp have to be skipped.
        if (r >= 0) r = SdBus().sd_bus_message_skip(m, "vu");
        if (r >= 0) r = SdBus().sd_bus_message_exit_container(m);
        if (r < 0) break;
        ++count;
        if (!self->Handle(id, eventId)) unknown.push_back(id);
    }
    if (r < 0)
        return SdBus().sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "EventGroup takes (a(isvu))");
    SdBus().sd_bus_message_exit_container(m);
    // An error only if every event missed. In a menu of three entries, events for 1 and 9 return
    // [9], while an event for 9 alone fails. An empty group is answered with an empty list.
    if (count > 0 && unknown.size() == count)
        return SdBus().sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS,
                                        "the menu has none of the items the events name");
    sd_bus_message* reply = nullptr;
    r = SdBus().sd_bus_message_new_method_return(m, &reply);
    if (r >= 0)
        r = SdBus().sd_bus_message_append_array(reply, 'i', unknown.data(),
                                                unknown.size() * sizeof(std::int32_t));
    if (r >= 0) r = SdBus().sd_bus_send(nullptr, reply, nullptr);
    SdBus().sd_bus_message_unref(reply);
    return r;
}

int MenuCalls::AboutToShow(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    std::int32_t id = 0;
    if (SdBus().sd_bus_message_read(m, "i", &id) < 0)
        return SdBus().sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "AboutToShow takes (i)");
    if (!Of(userdata)->Known(id)) return NoSuchItem(error, id);
    // The layout is always current: LayoutUpdated went out with every change.
    return SdBus().sd_bus_reply_method_return(m, "b", 0);
}

int MenuCalls::AboutToShowGroup(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    std::vector<std::int32_t> ids, unknown;
    if (!ReadInts(m, ids))
        return SdBus().sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "AboutToShowGroup takes (ai)");
    for (std::int32_t id : ids)
        if (!Of(userdata)->Known(id)) unknown.push_back(id);
    sd_bus_message* reply = nullptr;
    int r = SdBus().sd_bus_message_new_method_return(m, &reply);
    // The first array names the items whose layout needs to be fetched again, which is none, as in
    // AboutToShow; the second names the unknown ids. Unlike EventGroup, a request with only
    // unknown ids still gets a normal reply.
    if (r >= 0) r = SdBus().sd_bus_message_append_array(reply, 'i', nullptr, 0);
    if (r >= 0)
        r = SdBus().sd_bus_message_append_array(reply, 'i', unknown.data(),
                                                unknown.size() * sizeof(std::int32_t));
    if (r >= 0) r = SdBus().sd_bus_send(nullptr, reply, nullptr);
    SdBus().sd_bus_message_unref(reply);
    return r;
}

int MenuCalls::Version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                       sd_bus_error*) {
    // The "u" format reads an unsigned 32-bit argument, hence the suffix.
    return SdBus().sd_bus_message_append(reply, "u", 3u);
}

// Serves two properties and tells them apart by name. Another property routed here would be
// reported as "normal".
int MenuCalls::Text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                    sd_bus_error*) {
    return SdBus().sd_bus_message_append(reply, "s",
                                         std::strcmp(property, "TextDirection") == 0 ? "ltr" : "normal");
}

int MenuCalls::ThemePath(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                         sd_bus_error*) {
    // A null list is appended as an empty array, so hosts are told of no extra icon directories.
    return SdBus().sd_bus_message_append_strv(reply, nullptr);
}

}  // namespace platform::linuxdesktop
