// What the end-to-end tests of the Linux backends ask of the session bus that gdbus cannot do.
//
// kulifa_bus_helper watcher <delay ms | -1>
//   A StatusNotifierWatcher that keeps its callers waiting, for a program whose windows must not
//   wait for its notification area. It takes the watcher's name on the
// session bus and answers a registration, and the question whether a host is there (yes), only
// the given number of milliseconds after it came, or never with -1; the list of registered items
// it gives at once, so that a test can read it meanwhile. On stdout it says "held <what>" when a
// call comes and "answered <what>" when it answers, so that a test can tell the order of events.
//
// kulifa_bus_helper context-menus <service> <count> <x> <y>
//   Asks the StatusNotifierItem of <service> for its context menu at (x, y) <count> times in a
//   row, as fast as the bus takes them, expecting no replies; ends once all are sent.

#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";

struct Held {
    sd_bus_message* call;
    std::string what;  // the method, or the property asked for
    std::string item;  // for a registration: the item's name
    std::uint64_t due;
};

sd_bus* bus = nullptr;
long delayMs = 4000;
std::vector<Held> held;
std::vector<std::string> registered;

std::uint64_t NowUs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

void Say(const char* verb, const std::string& what) {
    std::printf("%s %s\n", verb, what.c_str());
    std::fflush(stdout);
}

void Answer(const Held& h) {
    if (h.what == "RegisterStatusNotifierItem") {
        registered.push_back(h.item);
        sd_bus_reply_method_return(h.call, "");
        sd_bus_emit_signal(bus, kPath, kWatcher, "StatusNotifierItemRegistered", "s", h.item.c_str());
    } else if (h.what == "IsStatusNotifierHostRegistered") {
        sd_bus_reply_method_return(h.call, "v", "b", 1);
    } else {
        sd_bus_reply_method_errorf(h.call, SD_BUS_ERROR_UNKNOWN_PROPERTY, "no %s here", h.what.c_str());
    }
    Say("answered", h.what);
}

int OnCall(sd_bus_message* m, void*, sd_bus_error*) {
    if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
    const char* member = sd_bus_message_get_member(m);
    Held h{nullptr, member ? member : "", "", 0};
    if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) {
        const char *iface = nullptr, *property = nullptr;
        if (sd_bus_message_read(m, "ss", &iface, &property) < 0) return -EINVAL;
        h.what = property;
        if (h.what == "RegisteredStatusNotifierItems") {
            sd_bus_message* reply = nullptr;
            sd_bus_message_new_method_return(m, &reply);
            sd_bus_message_open_container(reply, 'v', "as");
            sd_bus_message_open_container(reply, 'a', "s");
            for (const auto& name : registered) sd_bus_message_append(reply, "s", name.c_str());
            sd_bus_message_close_container(reply);
            sd_bus_message_close_container(reply);
            sd_bus_send(bus, reply, nullptr);
            sd_bus_message_unref(reply);
            return 1;
        }
    } else if (h.what == "RegisterStatusNotifierItem") {
        const char* item = nullptr;
        if (sd_bus_message_read(m, "s", &item) < 0) return -EINVAL;
        h.item = item;
    } else {
        return 0;  // introspection and the rest: sd-bus's own answer
    }
    h.call = sd_bus_message_ref(m);
    h.due = delayMs < 0 ? UINT64_MAX : NowUs() + static_cast<std::uint64_t>(delayMs) * 1000u;
    Say("held", h.what);
    held.push_back(h);
    return 1;
}

int ContextMenus(const char* service, long count, std::int32_t x, std::int32_t y) {
    if (sd_bus_open_user(&bus) < 0) return 1;
    for (long i = 0; i < count; ++i) {
        sd_bus_message* call = nullptr;
        if (sd_bus_message_new_method_call(bus, &call, service, "/StatusNotifierItem",
                                           "org.kde.StatusNotifierItem", "ContextMenu") < 0 ||
            sd_bus_message_append(call, "ii", x, y) < 0 || sd_bus_message_set_expect_reply(call, 0) < 0 ||
            sd_bus_send(bus, call, nullptr) < 0)
            return 1;
        sd_bus_message_unref(call);
    }
    sd_bus_flush(bus);
    sd_bus_flush_close_unref(bus);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "context-menus" && argc == 6)
        return ContextMenus(argv[2], std::strtol(argv[3], nullptr, 10),
                            static_cast<std::int32_t>(std::strtoll(argv[4], nullptr, 10)),
                            static_cast<std::int32_t>(std::strtoll(argv[5], nullptr, 10)));
    if (mode != "watcher" || argc != 3) {
        std::fprintf(stderr,
                     "usage: kulifa_bus_helper watcher <delay ms | -1>\n"
                     "       kulifa_bus_helper context-menus <service> <count> <x> <y>\n");
        return 2;
    }
    delayMs = std::strtol(argv[2], nullptr, 10);
    if (sd_bus_open_user(&bus) < 0 || sd_bus_add_object(bus, nullptr, kPath, OnCall, nullptr) < 0 ||
        sd_bus_request_name(bus, kWatcher, 0) < 0) {
        std::fprintf(stderr, "kulifa_bus_helper: cannot take %s on the session bus\n", kWatcher);
        return 1;
    }
    Say("ready", kWatcher);
    for (;;) {
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        const std::uint64_t now = NowUs();
        std::uint64_t next = UINT64_MAX;
        for (auto it = held.begin(); it != held.end();) {
            if (it->due <= now) {
                Answer(*it);
                sd_bus_message_unref(it->call);
                it = held.erase(it);
            } else {
                next = std::min(next, it->due);
                ++it;
            }
        }
        sd_bus_flush(bus);
        if (sd_bus_wait(bus, next == UINT64_MAX ? UINT64_MAX : next - std::min(next, NowUs())) < 0) return 1;
    }
}
