// The contract cases against the native X11 backend, in a private X session (Xvfb, openbox,
// trayer). The probe asks the X server what it shows, and moves the real pointer through XTest.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Contract.h"
#include "XSession.h"
#include "platform/Backends.h"
#include "platform/xcb/XcbBackend.h"

// Xlib's macros (None, Bool, Status) break other headers: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace {

std::vector<platform::Rect> ToRects(const std::vector<e2e::ShapeRect>& shape) {
    std::vector<platform::Rect> rects;
    for (const auto& r : shape) rects.push_back({r.left, r.top, r.right, r.bottom});
    return rects;
}

class XProbe : public contract::PollingProbe {
public:
    XProbe(e2e::XSession& session, platform::xcb::XcbBackend& backend)
        : session_(session), x_(session.Driver()), backend_(backend) {}

    void PumpEvents() override {
        Round();
        x_.Sync();
        Round();
    }
    void Post(std::function<void()> f) override { backend_.Post(std::move(f)); }

    std::optional<platform::Rect> MappedBounds(const std::string& title) override {
        const Window w = x_.FindWindowByName(title, true);
        if (!w) return std::nullopt;
        const auto g = x_.Geometry(w);
        if (!g || !g->viewable) return std::nullopt;
        return platform::Rect{g->left, g->top, g->left + g->width, g->top + g->height};
    }
    std::vector<platform::Rect> Shape(const std::string& title) override {
        const Window w = x_.FindWindowByName(title);
        if (!w) return {};
        const auto shown = x_.Shape(w, ShapeBounding);
        const auto input = x_.Shape(w, ShapeInput);
        if (!shown || !input) return {};
        // What shows and what takes the pointer are one region for the program.
        if (Sorted(*shown) != Sorted(*input)) return {{-1, -1, 0, 0}};
        return ToRects(*shown);
    }
    std::optional<platform::Color> PixelAt(platform::Point p) override {
        const std::uint32_t rgb = x_.Capture(p.x, p.y, 1, 1).At(0, 0);
        if (rgb == e2e::XSession::kDeskColor) return std::nullopt;
        return rgb;
    }
    platform::Size ScreenSize() override { return {x_.ScreenWidth(), x_.ScreenHeight()}; }

    bool MovesPointer() const override { return true; }
    void MovePointer(platform::Point p) override { x_.MovePointer(p.x, p.y); }
    void Button(platform::MouseButton b, bool press) override {
        x_.PointerButton(b == platform::MouseButton::Left     ? 1
                         : b == platform::MouseButton::Middle ? 2
                                                              : 3,
                         press);
    }
    bool RequestEnd() override { return raise(SIGTERM) == 0; }
    bool ResizeScreen(platform::Size size) override {
        session_.SetScreenSize(size.width, size.height);
        return true;
    }

private:
    // One round of the backend's loop that does not wait: a posted no-op is always there to do.
    void Round() {
        backend_.Post([] {});
        int rounds = 0;
        backend_.RunUntil([&] { return rounds++ > 0; });
    }
    static std::vector<e2e::ShapeRect> Sorted(std::vector<e2e::ShapeRect> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    e2e::XSession& session_;
    e2e::XDriver& x_;
    platform::xcb::XcbBackend& backend_;
};

std::unique_ptr<e2e::XSession> gSession;
int gArgc = 1;
char gName[] = "kulifa_contract_xcb";
char* gArgv[] = {gName, nullptr};

// Started by the first case, so that listing the cases needs no X server.
e2e::XSession& Session() {
    if (!gSession) {
        gSession = std::make_unique<e2e::XSession>();
        setenv("DISPLAY", gSession->DisplayName().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (gSession->TempDir() + "/runtime").c_str(), 1);
        gSession->Driver().MovePointer(5, 740);
    }
    return *gSession;
}

// The dots per inch the texts are scaled by: the desktop's Xft.dpi where its resources have one
// (on the root window, as xrdb leaves them), else 96.
TEST(XcbDisplay, PixelsPerInchFromTheDesktopsXftDpi) {
    e2e::XDriver& x = Session().Driver();
    const Atom resources = XA_RESOURCE_MANAGER;
    auto withResources = [&](const char* text) {
        if (text)
            XChangeProperty(x.Raw(), x.Root(), resources, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text),
                            static_cast<int>(std::strlen(text)));
        else
            XDeleteProperty(x.Raw(), x.Root(), resources);
        x.Sync();
        return platform::CreateX11Backend(gArgc, gArgv)->ScreenPixelsPerInch();
    };
    EXPECT_EQ(withResources(nullptr), 96);
    EXPECT_EQ(withResources("Xcursor.size:\t24\nXft.dpi:\t120\nXft.antialias:\t1\n"), 120);
    EXPECT_EQ(withResources("Xft.dpi:   144.4\n"), 144);
    EXPECT_EQ(withResources("Xft.dpi: 0\n"), 96) << "a nonsense value is left alone";
    withResources(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    return contract::RunContract(argc, argv, [] {
        Session();
        auto backend = platform::CreateX11Backend(gArgc, gArgv);
        auto* xcb = dynamic_cast<platform::xcb::XcbBackend*>(backend.get());
        if (!xcb) throw platform::Error("the X11 backend of this build is not the xcb one");
        auto probe = std::make_unique<XProbe>(Session(), *xcb);
        return contract::Harness{std::move(backend), std::move(probe)};
    });
}
