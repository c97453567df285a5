// The about card in a real X session: opened modally over the fly by a probe build of the
// program, looked at, and closed every way a user can.

// Xlib's macros (None, Bool, Status) break other headers: those come first, Xlib last.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "ChildProcess.h"
#include "XDriver.h"
#include "XSession.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace e2e;

std::string OutPath(const std::string& file) {
    return std::string(KULIFA_E2E_OUT) + "/" + EnvOr("KULIFA_E2E_OUT_PREFIX") + file;
}

constexpr WindowGeometry kCard{(1024 - 201) / 2, (768 - 228) / 2, 201, 228, true};

bool IsWhite(std::uint32_t p) { return p == 0xFFFFFF; }
bool IsDark(std::uint32_t p) { return ((p >> 16) & 0xFF) < 80 && ((p >> 8) & 0xFF) < 80 && (p & 0xFF) < 80; }

class AboutCardTest : public ::testing::Test {
protected:
    void SetUp() override { session_ = std::make_unique<XSession>(); }
    void TearDown() override {
        if (HasFailure() && session_) {
            X().CaptureScreen().SavePng(OutPath("e2e-fail-about.png"));
            if (probe_)
                std::cerr << "--- probe stdout ---\n"
                          << probe_->Stdout() << "--- stderr ---\n"
                          << probe_->Stderr();
        }
        session_.reset();
    }
    XDriver& X() { return session_->Driver(); }
    bool WaitForOutput(const std::string& line) {
        return X().WaitFor(
            [&] {
                // A Windows program's lines end in CR LF.
                std::string out = probe_->Stdout();
                std::erase(out, '\r');
                return out.find(line + "\n") != std::string::npos;
            },
            5000ms);
    }
    bool CardViewable() {
        const auto g = X().Geometry(card_);
        return g && g->viewable;
    }
    // Waits for the card of the n-th opening to be on screen with the keyboard focus.
    void WaitForCard(int n) {
        ASSERT_TRUE(WaitForOutput("open " + std::to_string(n)));
        // Each showing has a window of its own.
        card_ = X().WaitForWindow("AboutForm", 5000ms, true);
        ASSERT_NE(card_, 0u);
        ASSERT_TRUE(X().WaitFor([&] { return CardViewable(); })) << "the card did not show";
        std::this_thread::sleep_for(200ms);  // painted and focused
    }
    // The probe opens the card again at once, so only the last close can be seen on screen.
    void ExpectClosed(int n, const char* how) {
        EXPECT_TRUE(WaitForOutput("closed " + std::to_string(n))) << how << " did not close the card";
    }
    void TapKey(unsigned long keysym) {
        X().Key(keysym, true);
        X().Key(keysym, false);
    }

    std::unique_ptr<XSession> session_;
    ChildProcess* probe_ = nullptr;
    Window card_ = 0;
};

TEST_F(AboutCardTest, CentredWholeModalAndClosedByKeysAndClick) {
    X().MovePointer(5, 740);
    probe_ = &session_->Launch(EnvOr("KULIFA_E2E_ABOUT_PROBE", KULIFA_E2E_ABOUT_PROBE), {"4"});
    const Window fly = X().WaitForWindow("MainForm");
    ASSERT_NE(fly, 0u);
    WaitForCard(1);

    // Borderless, its size at 96 dpi, centred on the display.
    const auto g = X().Geometry(card_);
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, kCard);

    // The whole card shows through the cover: its frame, the labels and the picture.
    const Screenshot shot = X().Capture(kCard.left - 1, kCard.top - 1, kCard.width + 2, kCard.height + 2);
    shot.Scaled(2).SavePng(OutPath("e2e-about-card.png"));
    auto at = [&](int x, int y) { return shot.At(x + 1, y + 1); };  // card coordinates
    int frame = 0, outside = 0;
    for (int x = 0; x < 201; ++x) frame += IsDark(at(x, 0)) + IsDark(at(x, 227));
    for (int y = 0; y < 228; ++y) frame += IsDark(at(0, y)) + IsDark(at(200, y));
    for (int x = -1; x <= 201; ++x) outside += at(x, -1) == XSession::kDeskColor;
    EXPECT_GT(frame, 2 * (201 + 228) - 8) << "the black frame along the edge";
    EXPECT_EQ(outside, 203) << "nothing drawn around the card";
    int labelInk = 0;  // "program " above the picture
    for (int y = 16; y < 24; ++y)
        for (int x = 16; x < 76; ++x) labelInk += IsDark(at(x, y));
    EXPECT_GT(labelInk, 20);
    int pictureColour = 0, white = 0;
    for (int y = 24; y < 214; ++y)
        for (int x = 1; x < 200; ++x) {
            const auto p = at(x, y);
            pictureColour += !IsWhite(p) && !IsDark(p);
            white += IsWhite(p);
        }
    EXPECT_GT(pictureColour, 1000) << "the fly picture";
    EXPECT_GT(white, 10000) << "the white card";
    EXPECT_TRUE(IsWhite(at(195, 5)));

    // The fly ignores the pointer while the card is open.
    const auto flyBefore = X().Geometry(fly);
    ASSERT_TRUE(flyBefore);
    X().MovePointer(flyBefore->left + 27, flyBefore->top + 20);
    X().MovePointer(flyBefore->left + 28, flyBefore->top + 21);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(X().Geometry(fly), flyBefore);
    X().MovePointer(5, 740);

    TapKey(XK_Return);
    ExpectClosed(1, "Return");
    WaitForCard(2);
    EXPECT_EQ(X().Geometry(card_), kCard);  // the same place again
    TapKey(XK_Escape);
    ExpectClosed(2, "Escape");
    WaitForCard(3);
    TapKey(XK_space);
    ExpectClosed(3, "space");
    WaitForCard(4);
    X().MovePointer(kCard.left + 100, kCard.top + 120);  // on the picture
    X().PointerButton(1, true);
    X().PointerButton(1, false);
    ExpectClosed(4, "a click");
    EXPECT_TRUE(X().WaitFor([&] { return !CardViewable(); })) << "the card is still shown";

    // And the fly escapes again.
    const auto flyAfter = X().Geometry(fly);
    ASSERT_TRUE(flyAfter);
    X().MovePointer(flyAfter->left + 27, flyAfter->top + 20);
    X().MovePointer(flyAfter->left + 28, flyAfter->top + 21);
    EXPECT_TRUE(X().WaitFor([&] {
        const auto now = X().Geometry(fly);
        return now && now->viewable && (now->left != flyAfter->left || now->top != flyAfter->top);
    })) << "the fly no longer escapes";
}

// Keys mean what the server's keymap says as they are pressed: before the program's first key
// (which is when it reads the keymap), and after, when another client changes it.
using AboutCardKeymapTest = AboutCardTest;

TEST_F(AboutCardKeymapTest, AKeyIsReadWithTheKeymapOfTheMomentItIsPressed) {
    X().MovePointer(5, 740);
    probe_ = &session_->Launch(EnvOr("KULIFA_E2E_ABOUT_PROBE", KULIFA_E2E_ABOUT_PROBE), {"2"});
    ASSERT_NE(X().WaitForWindow("MainForm"), 0u);
    WaitForCard(1);
    // F12 made Escape once the program runs and before it has had a key.
    const unsigned key = X().CodeOf(XK_F12);
    X().MapKey(key, XK_Escape);
    auto tap = [&] {
        X().KeyByCode(key, true);
        X().KeyByCode(key, false);
    };
    tap();
    ExpectClosed(1, "the remapped key as its first");
    WaitForCard(2);
    // The keymap is the program's now: a change is still followed, both ways.
    X().MapKey(key, XK_a);
    tap();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(CardViewable()) << "a key now 'a' closed the card";
    X().MapKey(key, XK_Escape);
    tap();
    ExpectClosed(2, "the key made Escape again");
}

}  // namespace
