// The Linux backends' shared notification icon (platform/linux) against a real session bus: a
// private dbus-daemon with a real StatusNotifierWatcher and host (gtk-sni-tray-standalone) read
// over the bus with gdbus as a host reads an item, and, for what a real watcher cannot be made
// to do on cue (answer slowly, fail, drop the item, restart), a scripted watcher of the test's
// own on its own thread and connection.
//
// The library runs on the test's thread in a poll loop of the test's, as a backend runs it; that
// loop is turned while every helper runs, since the helpers' calls need the item to answer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/DBusMenu.h"
#include "platform/linux/EndSignals.h"
#include "platform/linux/IconScaling.h"
#include "platform/linux/NoNotificationArea.h"
#include "platform/linux/PollTime.h"
#include "platform/linux/SdBus.h"
#include "platform/linux/StatusNotifierTray.h"
// Last: Xlib's macros (None, Status) would break the headers above.
#include "ChildProcess.h"
#include "XSession.h"

namespace {

using namespace std::chrono_literals;
using platform::Image;
using platform::MenuEntry;
using platform::TrayEvent;
using platform::TrayIconParams;
using platform::linuxdesktop::MonotonicMicros;
using platform::linuxdesktop::StatusNotifierTray;

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// ---- what needs no bus

TEST(DBusMenuLabel, AcceleratorsBecomeTheHostsMnemonics) {
    const struct {
        const char* caption;
        const char* label;
    } cases[] = {
        {"&O programu", "_O programu"},
        {"Ko&nec", "Ko_nec"},
        {"Tisk && export", "Tisk & export"},
        {"snake_case", "snake__case"},
        {"&&&Ano", "&_Ano"},
        {"konec&", "konec"},
        {"Čtení &ř", "Čtení _ř"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::linuxdesktop::DBusMenu::MnemonicLabel(c.caption), c.label) << c.caption;
}

TEST(NoNotificationAreaLine, NamesTheExtensionOnGnomeOnly) {
    for (const char* desktop : {"GNOME", "ubuntu:GNOME", "GNOME-Classic:GNOME", "gnome"}) {
        const std::string text = platform::linuxdesktop::NoNotificationAreaText(desktop);
        EXPECT_NE(text.find("no notification area"), std::string::npos) << desktop;
        EXPECT_NE(text.find("gnome-shell-extension-appindicator"), std::string::npos) << desktop;
    }
    for (const char* desktop : {"", "KDE", "XFCE", "sway"}) {
        const std::string text = platform::linuxdesktop::NoNotificationAreaText(desktop);
        EXPECT_NE(text.find("no notification area"), std::string::npos) << desktop;
        EXPECT_EQ(text.find("GNOME"), std::string::npos) << desktop;
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
}

// Whether sd-bus is worth loading: never where it could only fail to connect, always where it
// might not. An address list is tried entry by entry, so one usable entry is enough.
TEST(SessionBusMayExist, OnlyWhereSdBusCouldConnect) {
    char tmpl[] = "/tmp/kulifa-bus-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string withSocket = std::string(tmpl) + "/socket", withFile = std::string(tmpl) + "/file";
    mkdir(withSocket.c_str(), 0700);
    mkdir(withFile.c_str(), 0700);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/bus", withSocket.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::fclose(std::fopen((withFile + "/bus").c_str(), "w"));

    struct Case {
        const char* address;  // nullptr: unset
        std::string runtime;  // "": unset
        bool may;
    };
    const Case cases[] = {
        {"disabled:", withSocket, false},
        {"disabled:;disabled:", "", false},
        {"disabled:;unix:path=/nowhere", "", true},
        {"unix:path=/nowhere", "", true},
        {"", "", true},  // sd-bus decides what an empty address means
        {nullptr, withSocket, true},
        {nullptr, withFile, false},
        {nullptr, tmpl, false},
        {nullptr, "relative/dir", false},
        {nullptr, "", false},
    };
    const char* savedAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string keptAddress = savedAddress ? savedAddress : "",
                      keptRuntime = savedRuntime ? savedRuntime : "";
    for (const Case& c : cases) {
        if (c.address)
            setenv("DBUS_SESSION_BUS_ADDRESS", c.address, 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (!c.runtime.empty())
            setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(platform::linuxdesktop::SessionBusMayExist(), c.may)
            << (c.address ? c.address : "(unset)") << " with XDG_RUNTIME_DIR " << c.runtime;
    }
    if (savedAddress)
        setenv("DBUS_SESSION_BUS_ADDRESS", keptAddress.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (savedRuntime)
        setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    close(fd);
    std::filesystem::remove_all(tmpl);
}

// ---- the end signals

// The XEmbed icon's picture for the window its tray gives it: which image it comes from and how
// it is scaled, for trays that make the window larger, smaller or not square.
TEST(XEmbedIconPicture, FillsTheWindowFromTheBestImageCrisplyWherePossible) {
    constexpr std::uint32_t kSmall = 0xFFC00000u, kLarge = 0xFF0000C0u, kCorner = 0xFF000000u;
    auto picture = [](int size, std::uint32_t colour) {
        Image image;
        image.width = image.height = size;
        image.pixels.assign(static_cast<size_t>(size) * size, colour);
        image.pixels[0] = kCorner;
        return image;
    };
    const std::vector<Image> pictures{picture(32, kLarge), picture(16, kSmall), Image{}};
    struct Case {
        const char* what;
        int width, height;
        int side;
        std::uint32_t colour;
        int block;  // the corner pixel as a block of this many pixels a side; 0: averaged away
    };
    const Case cases[] = {
        {"its own size", 32, 32, 32, kLarge, 1},
        {"a whole factor of the larger (LXQt's 128)", 128, 128, 128, kLarge, 4},
        {"a whole factor of the smaller only", 48, 48, 48, kSmall, 3},
        {"reduced from the larger", 22, 22, 22, kLarge, 0},
        {"between the two: the smallest larger", 24, 24, 24, kLarge, 0},
        {"not square: the largest square", 128, 64, 64, kLarge, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Image out = platform::linuxdesktop::IconForBox(pictures, c.width, c.height);
        ASSERT_EQ(out.width, c.side);
        ASSERT_EQ(out.height, c.side);
        ASSERT_TRUE(out.Valid());
        EXPECT_EQ(out.At(c.side / 2, c.side / 2), c.colour);
        if (c.block > 0) {
            EXPECT_EQ(out.At(c.block - 1, c.block - 1), kCorner);
            EXPECT_EQ(out.At(c.block, 0), c.colour);
            EXPECT_EQ(out.At(0, c.block), c.colour);
        } else {
            EXPECT_NE(out.At(0, 0), kCorner);
            EXPECT_NE(out.At(0, 0), c.colour);
        }
    }
    // Larger than every image and no whole factor: enlarged, then reduced; still filling.
    const Image big = platform::linuxdesktop::IconForBox(pictures, 100, 100);
    EXPECT_EQ(big.width, 100);
    EXPECT_EQ(big.At(50, 50), kLarge);

    // Transparent pixels lend the edge no colour: only its alpha fades.
    Image half = picture(32, 0xFFFF0000u);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 15; ++x) half.pixels[static_cast<size_t>(y) * 32 + x] = 0x00FFFFFFu;
    const Image edge = platform::linuxdesktop::IconForBox({half}, 22, 22);
    ASSERT_EQ(edge.width, 22);
    const std::uint32_t mixed = edge.At(10, 11);  // covers 14.5 to 16: a third transparent
    EXPECT_GT(mixed >> 24, 0u);
    EXPECT_LT(mixed >> 24, 0xFFu);
    EXPECT_EQ(mixed & 0xFFFFFFu, 0xFF0000u);

    EXPECT_FALSE(platform::linuxdesktop::IconForBox({Image{}}, 22, 22).Valid());
    EXPECT_FALSE(platform::linuxdesktop::IconForBox(pictures, 0, 22).Valid());
}

TEST(EndSignals, EachEndSignalBecomesOneRequestFromTheLoop) {
    int ends = 0;
    platform::linuxdesktop::EndSignals signals([&] { ++ends; });
    for (int sig : {SIGHUP, SIGQUIT, SIGINT, SIGTERM}) {
        const int before = ends;
        ASSERT_EQ(kill(getpid(), sig), 0);
        std::vector<pollfd> fds;
        int timeout = -1;
        signals.AddPollFds(fds, timeout);
        EXPECT_EQ(timeout, -1) << "the signals need no timer";
        ASSERT_EQ(poll(fds.data(), fds.size(), 5000), 1) << sigabbrev_np(sig) << " did not reach the loop";
        EXPECT_EQ(ends, before) << "the request ran from the signal handler, not from the loop";
        signals.Process();
        EXPECT_EQ(ends, before + 1) << sigabbrev_np(sig);
        signals.Process();
        EXPECT_EQ(ends, before + 1) << "one signal, two requests";
    }
}

// ---- a session bus with the library on it

// What the tray told its listener.
struct Recorder : StatusNotifierTray::Listener {
    std::vector<TrayEvent> events;
    std::vector<bool> shown;
    int unplaced = 0;
    int areasCreated = 0;
    std::function<void()> onUnplaced;
    void TrayIconEvent(std::uint32_t, const TrayEvent& e) override { events.push_back(e); }
    void TrayIconShown(std::uint32_t, bool s) override { shown.push_back(s); }
    void TrayIconUnplaced(std::uint32_t) override {
        ++unplaced;
        if (onUnplaced) onUnplaced();
    }
    void NotificationAreaCreated() override { ++areasCreated; }
};

// A client connection of the test's, run by the same loop: it asks the item for a property
// again and again, each time the last answer came, and notes when each answer arrived.
class Pinger {
public:
    Pinger() {
        if (sd_bus_open_user(&bus_) < 0) throw std::runtime_error("the pinger cannot connect");
    }
    ~Pinger() {
        sd_bus_slot_unref(call_);
        sd_bus_flush_close_unref(bus_);
    }
    void Start(const std::string& item) {
        item_ = item;
        Send();
    }
    void AddPollFds(std::vector<pollfd>& fds, int& timeoutMs) const {
        fds.push_back({sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0});
        std::uint64_t until = UINT64_MAX;
        if (sd_bus_get_timeout(bus_, &until) >= 0) platform::linuxdesktop::TakeEarlier(timeoutMs, until);
    }
    void Process() {
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
    }
    std::vector<std::uint64_t> answers;  // when, in MonotonicMicros

private:
    void Send() {
        sd_bus_call_method_async(bus_, &call_, item_.c_str(), "/StatusNotifierItem",
                                 "org.freedesktop.DBus.Properties", "Get", &Pinger::OnReply, this, "ss",
                                 "org.kde.StatusNotifierItem", "Id");
    }
    static int OnReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Pinger*>(userdata);
        self->call_ = sd_bus_slot_unref(self->call_);
        if (!sd_bus_message_is_method_error(m, nullptr)) self->answers.push_back(MonotonicMicros());
        std::this_thread::sleep_for(5ms);  // a steady trickle, not a flood
        self->Send();
        return 0;
    }
    sd_bus* bus_ = nullptr;
    sd_bus_slot* call_ = nullptr;
    std::string item_;
};

// A StatusNotifierWatcher that does as the test says, on a thread and connection of its own, so
// that it answers on time whatever the library's thread does. Every registration is accepted and
// reported unless the options say otherwise; it has a host.
class ScriptedWatcher {
public:
    struct Options {
        int replyDelayMs = 0;  // the answer to a registration comes this late
        int failFirst = 0;     // so many registrations are refused
        int dropFirst = 0;     // so many accepted registrations are dropped at once
        int dropEarly = 0;     // of those, so many are dropped before the answer goes out
    };

    explicit ScriptedWatcher(Options options) : options_(options) {
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (sd_bus_open_user(&bus_) < 0 ||
            sd_bus_add_object_vtable(bus_, nullptr, "/StatusNotifierWatcher", kWatcher, kVtable, this) < 0 ||
            sd_bus_request_name(bus_, kWatcher, 0) < 0)
            throw std::runtime_error("the scripted watcher cannot take its name");
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedWatcher() {
        stop_ = true;
        Wake();
        thread_.join();
        for (auto& r : held_) sd_bus_message_unref(r.call);
        // Its name goes with the connection, as when a watcher ends.
        sd_bus_flush_close_unref(bus_);
        close(wake_);
    }

    int Registrations() {
        std::lock_guard lock(mutex_);
        return registrations_;
    }
    std::vector<std::string> Names() {
        std::lock_guard lock(mutex_);
        return names_;
    }
    // When registrations were received and answered, in MonotonicMicros.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> Held() {
        std::lock_guard lock(mutex_);
        return answered_;
    }
    // Tells everyone the item is no longer registered, as a watcher does when it lost it.
    void Drop(const std::string& name) {
        {
            std::lock_guard lock(mutex_);
            drops_.push_back(name);
        }
        Wake();
    }

private:
    struct Waiting {
        sd_bus_message* call;
        std::uint64_t received;
        std::uint64_t due;
        std::string name;
    };

    void Wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
    }

    void Answer(const Waiting& h) {
        bool refuse = false, drop = false, early = false;
        {
            std::lock_guard lock(mutex_);
            refuse = failed_ < options_.failFirst;
            if (refuse) ++failed_;
            drop = !refuse && dropped_ < options_.dropFirst;
            early = drop && dropped_ < options_.dropEarly;
            if (drop) ++dropped_;
            answered_.emplace_back(h.received, MonotonicMicros());
        }
        if (refuse) {
            sd_bus_reply_method_errorf(h.call, "org.kde.StatusNotifierWatcher.Error.Failed", "not today");
            return;
        }
        if (early)
            sd_bus_emit_signal(bus_, "/StatusNotifierWatcher", kWatcher, "StatusNotifierItemUnregistered",
                               "s", h.name.c_str());
        sd_bus_reply_method_return(h.call, "");
        sd_bus_emit_signal(bus_, "/StatusNotifierWatcher", kWatcher, "StatusNotifierItemRegistered", "s",
                           h.name.c_str());
        if (drop && !early)
            sd_bus_emit_signal(bus_, "/StatusNotifierWatcher", kWatcher, "StatusNotifierItemUnregistered",
                               "s", h.name.c_str());
    }

    void Run() {
        while (!stop_) {
            std::vector<std::string> drops;
            {
                std::lock_guard lock(mutex_);
                drops.swap(drops_);
            }
            for (const auto& name : drops)
                sd_bus_emit_signal(bus_, "/StatusNotifierWatcher", kWatcher, "StatusNotifierItemUnregistered",
                                   "s", name.c_str());
            const std::uint64_t now = MonotonicMicros();
            for (auto it = held_.begin(); it != held_.end();) {
                if (it->due > now) {
                    ++it;
                    continue;
                }
                Answer(*it);
                sd_bus_message_unref(it->call);
                it = held_.erase(it);
            }
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            int timeout = -1;
            std::uint64_t until = UINT64_MAX;
            if (sd_bus_get_timeout(bus_, &until) >= 0) platform::linuxdesktop::TakeEarlier(timeout, until);
            for (const auto& h : held_) platform::linuxdesktop::TakeEarlier(timeout, h.due);
            pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                             {wake_, POLLIN, 0}};
            poll(fds, 2, timeout);
            std::uint64_t count;
            [[maybe_unused]] ssize_t n = read(wake_, &count, sizeof count);
        }
    }

    static int Register(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<ScriptedWatcher*>(userdata);
        const char* name = nullptr;
        if (sd_bus_message_read(m, "s", &name) < 0) return -EINVAL;
        const std::uint64_t now = MonotonicMicros();
        {
            std::lock_guard lock(self->mutex_);
            ++self->registrations_;
            self->names_.emplace_back(name);
        }
        self->held_.push_back({sd_bus_message_ref(m), now,
                               now + static_cast<std::uint64_t>(self->options_.replyDelayMs) * 1000u, name});
        return 1;  // answered later, from the loop
    }
    static int HostRegistered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                              sd_bus_error*) {
        return sd_bus_message_append(reply, "b", 1);
    }
    static const sd_bus_vtable kVtable[];

    Options options_;
    sd_bus* bus_ = nullptr;
    int wake_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::vector<Waiting> held_;  // the watcher's thread only
    std::mutex mutex_;
    int registrations_ = 0;
    int failed_ = 0;
    int dropped_ = 0;
    std::vector<std::string> names_;
    std::vector<std::string> drops_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> answered_;
};

const sd_bus_vtable ScriptedWatcher::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", ScriptedWatcher::Register,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", ScriptedWatcher::HostRegistered, 0, 0),
    SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
    SD_BUS_VTABLE_END,
};

// An image whose pixels say where they are, so that a mix-up of sizes or byte order shows.
Image Picture(int size, std::uint32_t first) {
    Image image;
    image.width = image.height = size;
    image.pixels.resize(static_cast<size_t>(size) * size, 0xFF000000u | static_cast<std::uint32_t>(size));
    image.pixels[0] = first;
    return image;
}

TrayIconParams Icon() {
    TrayIconParams p;
    p.id = 7;
    p.icon = 1;
    p.tip = "Mouchy snězte si mně...";
    p.menu = {{"&O programu"},
              {"", true},
              {"Čti && piš_", false, false},
              {"Skryté", false, true, false},
              {"&Konec"}};
    return p;
}

class StatusNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        e2e::SessionOptions options;
        options.tray = false;
        options.statusNotifier = true;
        options.desk = false;
        session_ = std::make_unique<e2e::XSession>(options);
        // The library, and the test's own connections, find the bus where a program does.
        setenv("DBUS_SESSION_BUS_ADDRESS", session_->BusAddress().c_str(), 1);
        unsetenv("XDG_CURRENT_DESKTOP");
    }
    void TearDown() override {
        pinger_.reset();
        tray_.reset();
        session_.reset();
    }

    StatusNotifierTray& Tray(int waitMs = StatusNotifierTray::kWaitMs) {
        if (!tray_) tray_ = std::make_unique<StatusNotifierTray>("Kulifa2", recorder_, waitMs);
        return *tray_;
    }

    // One turn of the loop, as a backend's: the tray's descriptors and timeout, then Process.
    // maxMs caps the wait, so that the test gets to look at its helpers.
    void Turn(int maxMs) {
        std::vector<pollfd> fds;
        int timeout = -1;
        if (tray_) tray_->AddPollFds(fds, timeout);
        if (pinger_) pinger_->AddPollFds(fds, timeout);
        if (timeout < 0 || timeout > maxMs) timeout = maxMs;
        poll(fds.data(), fds.size(), timeout);
        if (tray_) tray_->Process();
        if (pinger_) pinger_->Process();
        ++turns_;
    }
    bool TurnUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (done()) return true;
            Turn(20);
        }
        return done();
    }

    // gdbus with these arguments, the loop turning meanwhile; its output, or nullopt on failure.
    // In a UTF-8 locale whatever the test's own is, or it prints '?' for every other letter.
    std::optional<std::string> Gdbus(std::vector<std::string> args) {
        args.insert(args.begin() + 1, {"--address", session_->BusAddress()});
        std::vector<std::string> env = e2e::CleanEnvironment();
        env.push_back("LC_ALL=C.UTF-8");
        e2e::ChildProcess gdbus("/usr/bin/gdbus", args, env, session_->TempDir());
        if (!TurnUntil([&] { return !gdbus.Running(); })) return std::nullopt;
        last_ = gdbus.Stdout() + gdbus.Stderr();
        if (!gdbus.Result().exited || gdbus.Result().code != 0) return std::nullopt;
        return gdbus.Stdout();
    }
    std::optional<std::string> Call(const std::string& dest, const std::string& path,
                                    const std::string& method, const std::vector<std::string>& args = {}) {
        // "--": a negative number is an argument, not an option.
        std::vector<std::string> all{"call", "--dest", dest, "--object-path", path, "--method", method, "--"};
        all.insert(all.end(), args.begin(), args.end());
        return Gdbus(all);
    }
    std::string ItemProperty(const std::string& name) {
        return Call(Tray().BusName(7), "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                    {"org.kde.StatusNotifierItem", name})
            .value_or("(failed: " + last_ + ")");
    }
    std::string Registered() {
        return Call(kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                    {kWatcher, "RegisteredStatusNotifierItems"})
            .value_or("");
    }
    bool Shown() { return tray_ && tray_->Shown(7); }

    std::unique_ptr<e2e::XSession> session_;
    Recorder recorder_;
    std::unique_ptr<StatusNotifierTray> tray_;
    std::unique_ptr<Pinger> pinger_;
    long turns_ = 0;
    std::string last_;
};

TEST_F(StatusNotifierTest, ARealHostReadsTheItemAndItsMenuAndTheItemFollowsItsRestart) {
    ASSERT_TRUE(Tray().Add(Icon(), {Picture(16, 0x80123456u), Picture(32, 0xFFABCDEFu)}));
    ASSERT_TRUE(TurnUntil([&] { return Shown(); })) << "not shown by the real watcher and host";
    // Never "hidden" while the first answers were on their way.
    EXPECT_EQ(recorder_.shown, std::vector<bool>{true});
    const std::string name = Tray().BusName(7);
    EXPECT_NE(Registered().find(name), std::string::npos) << Registered();

    // The item, as a host reads it.
    EXPECT_NE(ItemProperty("Category").find("'ApplicationStatus'"), std::string::npos);
    EXPECT_NE(ItemProperty("Id").find("'Kulifa2'"), std::string::npos);
    EXPECT_NE(ItemProperty("Title").find("'Kulifa2'"), std::string::npos);
    EXPECT_NE(ItemProperty("Status").find("'Active'"), std::string::npos);
    EXPECT_NE(ItemProperty("ItemIsMenu").find("false"), std::string::npos);
    EXPECT_NE(ItemProperty("Menu").find("'/MenuBar'"), std::string::npos) << ItemProperty("Menu");
    EXPECT_NE(ItemProperty("ToolTip").find("'Mouchy snězte si mně...'"), std::string::npos)
        << ItemProperty("ToolTip");
    // Both sizes, each pixel ARGB in network byte order.
    const std::string pixmaps = ItemProperty("IconPixmap");
    EXPECT_NE(pixmaps.find("(16, 16, [byte 0x80, 0x12, 0x34, 0x56, 0xff, 0x00, 0x00, 0x10,"),
              std::string::npos)
        << pixmaps.substr(0, 200);
    EXPECT_NE(pixmaps.find("(32, 32, [0xff, 0xab, 0xcd, 0xef, 0xff, 0x00, 0x00, 0x20,"), std::string::npos)
        << pixmaps.substr(0, 200);

    // The menu, as a host that draws it reads it.
    const auto props =
        Call(name, "/MenuBar", "org.freedesktop.DBus.Properties.GetAll", {"com.canonical.dbusmenu"});
    ASSERT_TRUE(props) << last_;
    EXPECT_NE(props->find("'Version': <uint32 3>"), std::string::npos) << *props;
    EXPECT_NE(props->find("'TextDirection': <'ltr'>"), std::string::npos) << *props;
    EXPECT_NE(props->find("'Status': <'normal'>"), std::string::npos) << *props;
    const auto layout = Call(name, "/MenuBar", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
    ASSERT_TRUE(layout) << last_;
    const std::vector<std::string> inOrder = {
        "(0, {'children-display': <'submenu'>}",
        "(1, {'label': <'_O programu'>, 'enabled': <true>, 'visible': <true>}, @av [])>",
        "(2, {'type': <'separator'>, 'visible': <true>}, @av [])>",
        "(3, {'label': <'Čti & piš__'>, 'enabled': <false>, 'visible': <true>}, @av [])>",
        "(4, {'label': <'Skryté'>, 'enabled': <true>, 'visible': <false>}, @av [])>",
        "(5, {'label': <'_Konec'>, 'enabled': <true>, 'visible': <true>}, @av [])>",
    };
    std::size_t at = 0;
    for (const auto& part : inOrder) {
        at = layout->find(part, at);
        ASSERT_NE(at, std::string::npos) << "no " << part << " in order in " << *layout;
    }
    const auto one =
        Call(name, "/MenuBar", "com.canonical.dbusmenu.GetGroupProperties", {"[5]", "['label']"});
    ASSERT_TRUE(one) << last_;
    EXPECT_NE(one->find("[(5, {'label': <'_Konec'>})]"), std::string::npos) << *one;
    EXPECT_TRUE(Call(name, "/MenuBar", "com.canonical.dbusmenu.AboutToShow", {"0"}));

    // A choice in the host's menu; disabled, hidden and separator entries choose nothing; a bad
    // id is an error and no harm.
    for (const char* id : {"2", "3", "4", "1", "5"})
        EXPECT_TRUE(Call(name, "/MenuBar", "com.canonical.dbusmenu.Event", {id, "clicked", "<0>", "0"}))
            << last_;
    EXPECT_TRUE(Call(name, "/MenuBar", "com.canonical.dbusmenu.Event", {"1", "hovered", "<0>", "0"}));
    EXPECT_FALSE(Call(name, "/MenuBar", "com.canonical.dbusmenu.Event", {"99", "clicked", "<0>", "0"}));
    EXPECT_NE(last_.find("InvalidArgs"), std::string::npos) << last_;
    EXPECT_FALSE(Call(name, "/MenuBar", "com.canonical.dbusmenu.GetLayout", {"-3", "-1", "[]"}));
    // The host's requests of the item itself.
    EXPECT_TRUE(Call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem.ContextMenu", {"300", "500"}));
    EXPECT_TRUE(Call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"400", "300"}));
    EXPECT_TRUE(
        Call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem.SecondaryActivate", {"1", "2"}));
    EXPECT_TRUE(Call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Scroll", {"5", "'vertical'"}));
    Turn(50);
    ASSERT_EQ(recorder_.events.size(), 5u);
    EXPECT_EQ(recorder_.events[0].kind, TrayEvent::MenuItem);
    EXPECT_EQ(recorder_.events[0].item, 0);
    EXPECT_EQ(recorder_.events[1].kind, TrayEvent::MenuItem);
    EXPECT_EQ(recorder_.events[1].item, 4);
    EXPECT_EQ(recorder_.events[2].kind, TrayEvent::ContextMenu);
    EXPECT_EQ(recorder_.events[2].screen, (platform::Point{300, 500}));
    EXPECT_EQ(recorder_.events[3].kind, TrayEvent::Activate);
    EXPECT_EQ(recorder_.events[3].screen, (platform::Point{400, 300}));
    EXPECT_EQ(recorder_.events[4].kind, TrayEvent::SecondaryActivate);

    // At rest the loop sleeps: no timer of the library's is left.
    Turn(50);
    std::vector<pollfd> fds;
    int timeout = -1;
    Tray().AddPollFds(fds, timeout);
    EXPECT_EQ(timeout, -1) << "the library wants to wake the loop while nothing happens";

    // A change of the menu is announced and read; the same menu again is no change.
    std::vector<std::string> monitorArgs{"monitor", "--address", session_->BusAddress(), "--dest", name};
    std::vector<std::string> env = e2e::CleanEnvironment();
    env.push_back("LC_ALL=C.UTF-8");
    e2e::ChildProcess monitor("/usr/bin/gdbus", monitorArgs, env, session_->TempDir());
    ASSERT_TRUE(TurnUntil([&] { return monitor.Stdout().find("Monitoring") != std::string::npos; }));
    TrayIconParams changed = Icon();
    changed.menu = {{"&Nápověda"}, {"&Konec"}};
    changed.tip = "Jiná";
    ASSERT_TRUE(Tray().Modify(changed, {Picture(16, 0x80123456u), Picture(32, 0xFFABCDEFu)}));
    ASSERT_TRUE(Tray().Modify(changed, {Picture(16, 0x80123456u), Picture(32, 0xFFABCDEFu)}));
    EXPECT_TRUE(TurnUntil([&] { return monitor.Stdout().find("NewToolTip") != std::string::npos; }, 5s))
        << monitor.Stdout();
    EXPECT_TRUE(TurnUntil([&] { return monitor.Stdout().find("LayoutUpdated") != std::string::npos; }, 5s))
        << monitor.Stdout();
    const auto after = Call(name, "/MenuBar", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
    ASSERT_TRUE(after) << last_;
    EXPECT_NE(after->find("'_Nápověda'"), std::string::npos) << *after;
    EXPECT_EQ(after->find("O programu"), std::string::npos) << *after;
    unsigned before = 0, now = 0;
    ASSERT_EQ(std::sscanf(layout->c_str(), "(uint32 %u", &before), 1) << *layout;
    ASSERT_EQ(std::sscanf(after->c_str(), "(uint32 %u", &now), 1) << *after;
    EXPECT_EQ(now, before + 1) << "one change, one new revision";
    const std::string seen = monitor.Stdout();
    EXPECT_EQ(seen.find("LayoutUpdated"), seen.rfind("LayoutUpdated")) << "the same menu announced again:\n"
                                                                       << seen;
    EXPECT_EQ(seen.find("NewIcon"), std::string::npos) << "the same pictures announced as new";
    monitor.Stop();

    // The panel restarts: a new watcher and host, to which the item introduces itself.
    session_->StopStatusNotifierHost();
    EXPECT_TRUE(TurnUntil([&] { return !Shown(); }));
    session_->StartStatusNotifierHost();
    ASSERT_TRUE(TurnUntil([&] { return Shown(); })) << "not back with the new watcher";
    EXPECT_NE(Registered().find(name), std::string::npos) << Registered();
    EXPECT_EQ(recorder_.areasCreated, 1);

    // Deleted: off the watcher.
    ASSERT_TRUE(Tray().Delete(7));
    EXPECT_TRUE(TurnUntil([&] { return Registered().find(name) == std::string::npos; })) << Registered();
}

TEST_F(StatusNotifierTest, BadCallsGetErrorsAndTheItemCarriesOn) {
    session_->StopStatusNotifierHost();
    ScriptedWatcher watcher({});
    ASSERT_TRUE(Tray().Add(Icon(), {Picture(16, 0xFF000000u)}));
    ASSERT_TRUE(TurnUntil([&] { return Shown(); }));
    // Wrong signatures and unknown members, sent raw (gdbus would refuse to send them).
    sd_bus* client = nullptr;
    ASSERT_GE(sd_bus_open_user(&client), 0);
    const std::string name = Tray().BusName(7);
    struct Bad {
        const char* path;
        const char* interface;
        const char* member;
        const char* signature;
    } bad[] = {
        {"/MenuBar", "com.canonical.dbusmenu", "GetLayout", "s"},
        {"/MenuBar", "com.canonical.dbusmenu", "Event", "i"},
        {"/MenuBar", "com.canonical.dbusmenu", "EventGroup", "s"},
        {"/MenuBar", "com.canonical.dbusmenu", "NoSuchThing", ""},
        {"/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu", "s"},
        {"/Elsewhere", "org.kde.StatusNotifierItem", "Activate", "s"},
    };
    int errors = 0;
    for (const Bad& b : bad) {
        sd_bus_message* call = nullptr;
        ASSERT_GE(sd_bus_message_new_method_call(client, &call, name.c_str(), b.path, b.interface, b.member),
                  0);
        if (*b.signature) sd_bus_message_append(call, b.signature, "x");
        sd_bus_call_async(
            client, nullptr, call,
            [](sd_bus_message* m, void* count, sd_bus_error*) {
                if (sd_bus_message_is_method_error(m, nullptr)) ++*static_cast<int*>(count);
                return 0;
            },
            &errors, 5'000'000);
        sd_bus_message_unref(call);
    }
    const auto pump = [&] {
        while (sd_bus_process(client, nullptr) > 0) {
        }
        return errors == static_cast<int>(std::size(bad));
    };
    EXPECT_TRUE(TurnUntil(pump, 5s)) << errors << " errors";
    sd_bus_flush_close_unref(client);
    EXPECT_TRUE(recorder_.events.empty());
    // An EventGroup with a good and a bad id: the good one counts, the bad one is named.
    const auto group = Call(name, "/MenuBar", "com.canonical.dbusmenu.EventGroup",
                            {"[(5, 'clicked', <0>, uint32 0), (42, 'clicked', <0>, uint32 0)]"});
    ASSERT_TRUE(group) << last_;
    EXPECT_NE(group->find("[42]"), std::string::npos) << *group;
    Turn(20);
    ASSERT_EQ(recorder_.events.size(), 1u);
    EXPECT_EQ(recorder_.events[0].item, 4);
    EXPECT_NE(ItemProperty("Id").find("'Kulifa2'"), std::string::npos);
}

// Some watchers report an item gone right after accepting it when their host read it too early;
// a watcher may also forget it later. Either way the item comes back, with growing pauses.
TEST_F(StatusNotifierTest, RegistersAgainWhenDroppedAndAfterFailures) {
    session_->StopStatusNotifierHost();
    ScriptedWatcher::Options options;
    options.failFirst = 2;
    options.dropFirst = 3;
    options.dropEarly = 1;
    auto watcher = std::make_unique<ScriptedWatcher>(options);
    ASSERT_TRUE(Tray().Add(Icon(), {}));
    // Two refusals, then three acceptances dropped at once (the first even before the answer came),
    // then one that holds.
    ASSERT_TRUE(TurnUntil([&] { return watcher->Registrations() >= 6; }, 15s)) << watcher->Registrations();
    ASSERT_TRUE(TurnUntil([&] { return Shown(); }));
    for (int i = 0; i < 20; ++i) Turn(50);
    EXPECT_EQ(watcher->Registrations(), 6) << "registered again without a cause";
    EXPECT_TRUE(Shown());
    EXPECT_EQ(recorder_.unplaced, 0);
    // The retries paused, each longer than the one before.
    const auto held = watcher->Held();
    ASSERT_GE(held.size(), 4u);
    for (std::size_t i = 2; i < 4; ++i)
        EXPECT_GT(held[i].first - held[i - 1].first, held[i - 1].first - held[i - 2].first)
            << "no back-off between registration " << i << " and the one before";

    // Dropped later, by a watcher that lost the item and names it with its path.
    watcher->Drop(Tray().BusName(7) + "/StatusNotifierItem");
    ASSERT_TRUE(TurnUntil([&] { return watcher->Registrations() == 7; }));
    // Another item's name dropped is none of its business.
    watcher->Drop("org.kde.StatusNotifierItem-1-1");
    for (int i = 0; i < 20; ++i) Turn(50);
    EXPECT_EQ(watcher->Registrations(), 7);

    // The watcher ends and another takes its name: the item registers with the new one.
    watcher.reset();
    ASSERT_TRUE(TurnUntil([&] { return !Shown(); }));
    ScriptedWatcher next({});
    ASSERT_TRUE(TurnUntil([&] { return next.Registrations() == 1 && Shown(); }));
    EXPECT_EQ(next.Names().front(), Tray().BusName(7));
    EXPECT_EQ(recorder_.areasCreated, 1);
}

TEST_F(StatusNotifierTest, AWatcherThatKeepsRefusingIsTriedABoundedNumberOfTimesWithoutABusyLoop) {
    session_->StopStatusNotifierHost();
    ScriptedWatcher::Options options;
    options.failFirst = 1000;
    ScriptedWatcher watcher(options);
    ASSERT_TRUE(Tray(60'000).Add(Icon(), {}));
    const long before = turns_;
    for (auto end = std::chrono::steady_clock::now() + 4s; std::chrono::steady_clock::now() < end;)
        Turn(1000);
    // Tried at 0, 0.25, 0.75, 1.75 and 3.75 s; the loop woke for little else.
    EXPECT_GE(watcher.Registrations(), 4);
    EXPECT_LE(watcher.Registrations(), 5);
    EXPECT_LT(turns_ - before, 60) << "the loop spun while waiting to try again";
    EXPECT_FALSE(Shown());
}

// A watcher that takes 4 s to answer holds up nothing: the item answers its callers meanwhile,
// and is shown once the answer comes, before the wait for a notification area is over.
TEST_F(StatusNotifierTest, ASlowWatcherDoesNotStopTheLoop) {
    session_->StopStatusNotifierHost();
    ScriptedWatcher::Options options;
    options.replyDelayMs = 4000;
    ScriptedWatcher watcher(options);
    ASSERT_TRUE(Tray().Add(Icon(), {}));
    pinger_ = std::make_unique<Pinger>();
    pinger_->Start(Tray().BusName(7));
    ASSERT_TRUE(TurnUntil([&] { return Shown(); }, 10s)) << "not shown after the slow answer";
    const auto held = watcher.Held();
    ASSERT_EQ(held.size(), 1u);
    long during = 0;
    for (std::uint64_t t : pinger_->answers) during += t >= held[0].first && t < held[0].second;
    EXPECT_GE(during, 20) << "the item answered " << during << " calls while the watcher held its answer";
    EXPECT_EQ(recorder_.unplaced, 0);
}

// No watcher: the icon counts as unplaced after the wait (the backend then refuses it and says
// why on stderr), and the loop turned meanwhile.
TEST_F(StatusNotifierTest, NoWatcherLeavesTheIconUnplacedAndTheLineSaysWhy) {
    session_->StopStatusNotifierHost();
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    const int file = memfd_create("stderr", MFD_CLOEXEC);
    const int saved = dup(2);
    recorder_.onUnplaced = [&] {
        dup2(file, 2);
        platform::linuxdesktop::ReportNoNotificationArea("Kulifa2");
        platform::linuxdesktop::ReportNoNotificationArea("Kulifa2");
        dup2(saved, 2);
    };
    ASSERT_TRUE(Tray().Add(Icon(), {}));
    pinger_ = std::make_unique<Pinger>();
    pinger_->Start(Tray().BusName(7));
    const auto start = MonotonicMicros();
    // Said at once, long before the wait is over, so that an XEmbed tray can take the icon.
    ASSERT_TRUE(TurnUntil([&] { return !recorder_.shown.empty(); }, 2s)) << "no word that it is not shown";
    EXPECT_EQ(recorder_.shown, std::vector<bool>{false});
    ASSERT_TRUE(TurnUntil([&] { return recorder_.unplaced > 0; }, 15s));
    const auto waited = MonotonicMicros() - start;
    EXPECT_GE(waited, 4'500'000u) << "gave up before the wait was over";
    EXPECT_GE(pinger_->answers.size(), 20u) << "the loop stopped while waiting";
    for (int i = 0; i < 10; ++i) Turn(50);
    EXPECT_EQ(recorder_.unplaced, 1);
    EXPECT_FALSE(Shown());

    std::string text(4096, '\0');
    text.resize(static_cast<std::size_t>(std::max<ssize_t>(0, pread(file, text.data(), text.size(), 0))));
    close(file);
    close(saved);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.rfind("Kulifa2: no notification area was found", 0), 0u) << text;
    EXPECT_NE(text.find("gnome-shell-extension-appindicator"), std::string::npos) << text;

    // A watcher that comes later still gets the icon.
    ScriptedWatcher late({});
    EXPECT_TRUE(TurnUntil([&] { return Shown(); }));
}

TEST(StatusNotifierWithoutBus, NoSessionBusRefusesAtOnce) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    Recorder recorder;
    StatusNotifierTray tray("Kulifa2", recorder);
    EXPECT_FALSE(tray.Add(Icon(), {}));
    EXPECT_FALSE(tray.Has(7));
}

}  // namespace
