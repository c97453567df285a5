// The contract cases against the Wayland backend, in a headless sway with a fullscreen desk of
// one colour below everything. The probe reads pixels back with grim and moves the virtual
// pointer. A Wayland client cannot ask the compositor where another client's surfaces are, so
// where a window is and which part of it takes input is what the backend last committed; that
// the compositor shows it there, clipped so, the pixel checks of the same cases see.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "Contract.h"
#include "WaylandSession.h"
#include "platform/Backends.h"
#include "platform/wayland/WaylandBackend.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kDesk = 0xFF00FF;

class WaylandProbe : public contract::ContractProbe {
public:
    WaylandProbe(e2e::WaylandSession& session, platform::wayland::WaylandBackend& backend)
        : session_(session), backend_(backend) {}

    bool WaitFor(const std::function<bool()>& done) override {
        const auto end = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            Pump(10);
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
        }
    }
    void Settle() override {
        const auto end = std::chrono::steady_clock::now() + 300ms;
        while (std::chrono::steady_clock::now() < end) Pump(10);
    }
    void Post(std::function<void()> f) override { backend_.Post(std::move(f)); }

    std::optional<platform::Rect> MappedBounds(const std::string& title) override {
        Pump(0);
        const auto shown = backend_.ShownWindow(title);
        if (!shown) return std::nullopt;
        return shown->bounds;
    }
    std::vector<platform::Rect> Shape(const std::string& title) override {
        Pump(0);
        const auto shown = backend_.ShownWindow(title);
        if (!shown) return {};
        if (!shown->input) return {{0, 0, shown->bounds.Width(), shown->bounds.Height()}};
        return *shown->input;
    }
    std::optional<platform::Color> PixelAt(platform::Point p) override {
        Pump(0);
        const std::uint32_t rgb = session_.Capture(p.x, p.y, 1, 1).At(0, 0);
        if (rgb == kDesk) return std::nullopt;
        return rgb;
    }
    platform::Size ScreenSize() override { return {session_.Options().width, session_.Options().height}; }

    bool MovesPointer() const override { return true; }
    bool RequestEnd() override {
        std::raise(SIGTERM);
        return true;
    }
    void MovePointer(platform::Point p) override { session_.MovePointer(p.x, p.y); }
    void Button(platform::MouseButton b, bool press) override {
        session_.Button(b == platform::MouseButton::Left     ? "left"
                        : b == platform::MouseButton::Middle ? "middle"
                                                             : "right",
                        press);
    }

private:
    // What we asked for out to the compositor, and what came back handled by the backend.
    void Pump(int ms) {
        for (int i = 0; i < 4; ++i) backend_.Pump(i == 0 ? ms : 0);
    }

    e2e::WaylandSession& session_;
    platform::wayland::WaylandBackend& backend_;
};

std::unique_ptr<e2e::WaylandSession> gSession;
int gArgc = 1;
char gName[] = "kulifa_contract_wayland";
char* gArgv[] = {gName, nullptr};

}  // namespace

int main(int argc, char** argv) {
    return contract::RunContract(argc, argv, [] {
        // Started by the first case, so that listing the cases needs no compositor.
        if (!gSession) {
            e2e::WaylandOptions options;
            options.tray = false;
            gSession = std::make_unique<e2e::WaylandSession>(options);
            gSession->StartDesk(kDesk);
            gSession->MovePointer(5, 740);
            setenv("XDG_RUNTIME_DIR", gSession->RuntimeDir().c_str(), 1);
            setenv("WAYLAND_DISPLAY", gSession->WaylandDisplay().c_str(), 1);
        }
        auto backend = platform::CreateWaylandBackend(gArgc, gArgv);
        auto* wayland = dynamic_cast<platform::wayland::WaylandBackend*>(backend.get());
        auto probe = std::make_unique<WaylandProbe>(*gSession, *wayland);
        return contract::Harness{std::move(backend), std::move(probe)};
    });
}
