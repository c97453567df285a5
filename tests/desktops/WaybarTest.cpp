// The program in waybar's notification area (its tray module) under sway, as a user of that
// desktop has it: a headless sway with its own bar turned off (WaylandSession, with our virtual
// pointer), waybar started with a configuration of its own that holds only the tray, the program
// started as the user starts it. The icon is found where waybar drew it (a screenshot, the fly's
// red eyes), a real right click on it opens waybar's menu, its first entry opens the card, its
// last ends the program.
//
// waybar draws the menu itself from the item's com.canonical.dbusmenu menu and never asks the
// program for one of its own (without one it shows an empty strip): that case is in a SharedItem*
// suite (see DesktopTest.cpp), on when CMake's KULIFA_TEST_SHARED_ITEM_PANELS is.

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "ChildProcess.h"
#include "PanelPixels.h"
#include "WaylandSession.h"

namespace {

using namespace e2e;

constexpr int kWidth = 1024, kHeight = 768;
constexpr int kBarHeight = 30;
std::string OutPath(const std::string& file) { return std::string(KULIFA_E2E_OUT) + "/" + file; }
// The program to start; KULIFA_E2E_PROGRAM in the environment names another build's.
std::string ProgramPath() {
    const char* program = std::getenv("KULIFA_E2E_PROGRAM");
    return program && *program ? program : KULIFA_E2E_PROGRAM;
}

// The bar on the top edge with nothing but the tray, in a colour no icon or menu has.
const char* const kWaybarConfig = R"({
  "layer": "top",
  "position": "top",
  "height": 30,
  "modules-left": [],
  "modules-center": [],
  "modules-right": ["tray"],
  "tray": { "icon-size": 24, "spacing": 4 }
})";
const char* const kWaybarStyle = R"(* { font-family: "DejaVu Sans"; font-size: 12px; }
window#waybar { background: #303030; }
)";

class WaybarTest : public ::testing::Test {
protected:
    void SetUp() override {
        WaylandOptions options;
        options.width = kWidth;
        options.height = kHeight;
        options.tray = false;  // sway's own bar: waybar takes its place
        session_ = std::make_unique<WaylandSession>(options);
        const std::string config = session_->Dir() + "/waybar.json", style = session_->Dir() + "/waybar.css";
        std::ofstream(config) << kWaybarConfig;
        std::ofstream(style) << kWaybarStyle;
        // No accessibility bus in the session: GTK would wait for one.
        waybar_ = &session_->Launch(FindOnPath("waybar"), {"-c", config, "-s", style}, {"NO_AT_BRIDGE=1"});
        // Its tray module is the session's StatusNotifier watcher and host.
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!session_->HostRegistered() && waybar_->Running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(waybar_->Running()) << "waybar ended: " << waybar_->Result().Describe() << "\n"
                                        << waybar_->Stderr();
        ASSERT_TRUE(session_->HostRegistered()) << "waybar's tray did not register as a host\n"
                                                << waybar_->Stderr();
        // Out of the way of the bar, the fly and the menus, for every screenshot.
        session_->MovePointer(10, kHeight - 20);
    }
    void TearDown() override {
        if (HasFailure() && session_) {
            const std::string png = OutPath("desktop-fail-waybar.png");
            session_->Capture().SavePng(png);
            std::cerr << "screen at the failure: " << png << "\n";
            if (program_)
                std::cerr << "--- program: "
                          << (program_->Running() ? "running" : program_->Result().Describe()) << " ---\n"
                          << program_->Stdout() << program_->Stderr() << "--- end ---\n";
            if (waybar_) std::cerr << "--- waybar ---\n" << waybar_->Stderr() << "--- end ---\n";
        }
        program_ = waybar_ = nullptr;
        session_.reset();
    }

    static constexpr Box kBar{0, 0, kWidth, kBarHeight};

    std::optional<Box> IconNow() { return FindFlyIcon(session_->Capture(), kBar); }
    std::optional<Box> WaitForIcon(std::chrono::milliseconds timeout) {
        std::optional<Box> icon;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!(icon = IconNow()) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        if (!icon) return icon;
        // The bar may still lay its items out: take the place once it holds still.
        std::this_thread::sleep_for(500ms);
        return IconNow();
    }

    // Right-clicks the icon and returns the box of the menu that opened: what changed on the
    // screen, the pointer resting on the icon before and after (a Wayland client can ask nobody
    // where another's surfaces are). GTK opens it at the pointer, over the bar.
    std::optional<Box> OpenMenu(const Box& icon) {
        session_->MovePointer(icon.CentreX(), icon.CentreY());
        std::this_thread::sleep_for(200ms);
        const Screenshot before = session_->Capture();
        session_->Button("right", true);
        session_->Button("right", false);
        std::optional<Box> menu;
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end) {
            menu = Difference(before, session_->Capture());
            if (menu && menu->Width() >= 50 && menu->Height() >= 30) break;
            std::this_thread::sleep_for(50ms);
        }
        if (!menu) return menu;
        // Until it has opened fully.
        std::this_thread::sleep_for(400ms);
        return Difference(before, session_->Capture());
    }
    // The menu's first or last entry: "O programu" and "Konec", with a separator between.
    void ClickEntry(const Box& menu, bool first) {
        session_->MovePointer(menu.CentreX(),
                              first ? menu.top + menu.Height() / 4 : menu.bottom - menu.Height() / 4);
        std::this_thread::sleep_for(200ms);
        session_->Button("left", true);
        session_->Button("left", false);
    }
    bool CardShown(const Screenshot& shot) const { return session_->CardShown(shot); }
    bool WaitForCard(bool shown) { return session_->WaitForCard(shown); }

    // Whether the icon leaves the bar within 5 s.
    bool IconLeaves() {
        session_->MovePointer(10, kHeight - 20);
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (IconNow()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    std::unique_ptr<WaylandSession> session_;
    ChildProcess* waybar_ = nullptr;
    ChildProcess* program_ = nullptr;
};

TEST_F(WaybarTest, TheIconShowsInTheTrayAndLeavesWithTheProgram) {
    program_ = &session_->Launch(ProgramPath());
    const auto icon = WaitForIcon(10s);
    ASSERT_TRUE(icon) << "no icon in waybar's tray";
    session_->Capture(0, 0, kWidth, kBarHeight).Scaled(3).SavePng(OutPath("desktop-waybar-icon.png"));
    ::kill(program_->Pid(), SIGTERM);
    ASSERT_TRUE(program_->Wait(10s)) << "SIGTERM did not end the program";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 0) << program_->Result().Describe();
    EXPECT_TRUE(IconLeaves()) << "the icon stayed in waybar's tray";
}

class SharedItemWaybarTest : public WaybarTest {};

TEST_F(SharedItemWaybarTest, MenuOpensTheCardThenKonecEnds) {
    program_ = &session_->Launch(ProgramPath());
    const auto icon = WaitForIcon(10s);
    ASSERT_TRUE(icon) << "no icon in waybar's tray";

    auto menu = OpenMenu(*icon);
    ASSERT_TRUE(menu && menu->Height() >= 30) << "no menu with entries opened on a right click on the icon";
    session_->Capture().SavePng(OutPath("desktop-menu-waybar.png"));
    ClickEntry(*menu, true);
    ASSERT_TRUE(WaitForCard(true)) << "the first entry did not open the card";
    session_->Capture().SavePng(OutPath("desktop-card-waybar.png"));
    session_->MovePointer(kWidth / 2, kHeight / 2 + 60);
    session_->Button("left", true);
    session_->Button("left", false);
    ASSERT_TRUE(WaitForCard(false)) << "a click on the card did not close it";
    session_->MovePointer(10, kHeight - 20);

    menu = OpenMenu(*icon);
    ASSERT_TRUE(menu && menu->Height() >= 30) << "no menu on the second right click";
    ClickEntry(*menu, false);
    ASSERT_TRUE(program_->Wait(10s)) << "the last entry did not end the program";
    EXPECT_TRUE(program_->Result().exited && program_->Result().code == 0) << program_->Result().Describe();
    EXPECT_TRUE(IconLeaves()) << "the icon stayed in waybar's tray";
}

}  // namespace
