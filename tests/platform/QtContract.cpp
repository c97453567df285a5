// The contract cases against the Qt backend, in a private X session (Xvfb, openbox, trayer). The
// probe asks the X server what it shows, and moves the real pointer through XTest.

// Xlib's macros (None, Bool, Status) break other headers: those come first, Xlib last.
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QTimer>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "Contract.h"
#include "platform/Backends.h"
#include "XSession.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace {

using namespace std::chrono_literals;

std::vector<platform::Rect> ToRects(const std::vector<e2e::ShapeRect>& shape) {
    std::vector<platform::Rect> rects;
    for (const auto& r : shape) rects.push_back({r.left, r.top, r.right, r.bottom});
    return rects;
}

class XProbe : public contract::PollingProbe {
public:
    explicit XProbe(e2e::XDriver& x) : x_(x) {}

    void PumpEvents() override { Pump(); }
    void Post(std::function<void()> f) override {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(f), Qt::QueuedConnection);
    }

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
    bool AnswerMessageBox(std::function<void()> whileOpen) override {
        // Looked for from the box's own loop, once it is up; closed as Enter would. Each timer
        // holds its own copy of the look, which schedules a copy of itself while no box is up:
        // nothing refers to itself, so nothing outlives the last timer.
        struct Look {
            std::function<void()> whileOpen;
            void operator()() const {
                if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                    whileOpen();
                    box->accept();
                    return;
                }
                QTimer::singleShot(20, QCoreApplication::instance(), *this);
            }
        };
        QTimer::singleShot(20, QCoreApplication::instance(), Look{std::move(whileOpen)});
        return true;
    }
    bool RequestEnd() override {
        std::raise(SIGTERM);
        return true;
    }

private:
    // Our requests out to the server, then what came back handled by the backend.
    void Pump() {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        x_.Sync();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    static std::vector<e2e::ShapeRect> Sorted(std::vector<e2e::ShapeRect> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    e2e::XDriver& x_;
};

std::unique_ptr<e2e::XSession> gSession;
int gArgc = 1;
char gName[] = "kulifa_contract_qt";
char* gArgv[] = {gName, nullptr};

}  // namespace

int main(int argc, char** argv) {
    return contract::RunContract(argc, argv, [] {
        // Started by the first case, so that listing the cases needs no X server.
        if (!gSession) {
            gSession = std::make_unique<e2e::XSession>();
            setenv("DISPLAY", gSession->DisplayName().c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (gSession->TempDir() + "/runtime").c_str(), 1);
            gSession->Driver().MovePointer(5, 740);
        }
        auto backend = platform::CreateX11Backend(gArgc, gArgv);
        auto probe = std::make_unique<XProbe>(gSession->Driver());
        return contract::Harness{std::move(backend), std::move(probe)};
    });
}
