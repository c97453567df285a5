// The contract cases against the in-memory backend. The probe reads the state the fake keeps as a
// window system does (what is mapped, where, its stacking, its shape), paints the shown windows
// when asked to catch up, as a window system paints what it shows, and works the fake's screen
// pointer. The fake has no menus or boxes of its own here, as a bare window system has none.
#include "Contract.h"
#include "platform/fake/FakeBackend.h"

namespace {

using platform::FakeBackend;

// The colour one pixel gets from what is drawn over it, the window's background first.
class PixelCanvas : public platform::Canvas {
public:
    // The point is in client coordinates, like everything drawn on the canvas.
    PixelCanvas(platform::Point at, platform::Color background) : color(background), at_(at) {}
    // Each fill that covers the point replaces the colour, so the last one drawn wins, as on a
    // screen.
    void FillRect(const platform::Rect& r, platform::Color c) override {
        if (r.Contains(at_)) color = c;
    }
    void DrawImage(platform::Point at, const platform::Image& image) override {
        const platform::Rect r{at.x, at.y, at.x + image.width, at.y + image.height};
        // Checked before At, which is then asked for a pixel inside a valid image.
        if (!image.Valid() || !r.Contains(at_)) return;
        const std::uint32_t p = image.At(at_.x - at.x, at_.y - at.y);
        // A zero top byte leaves the colour alone; otherwise the low 24 bits replace it unblended,
        // so 0x80FF0000 gives 0xFF0000.
        if (p >> 24) color = p & 0xFFFFFF;
    }
    void DrawString(const platform::Rect&, const std::string&, const platform::Font&, unsigned) override {}

    platform::Color color;

private:
    platform::Point at_;
};

class FakeProbe : public contract::ContractProbe {
public:
    explicit FakeProbe(FakeBackend& fake) : fake_(fake) {}

    bool WaitFor(const std::function<bool()>& done) override {
        Settle();
        return done();
    }
    void Settle() override { fake_.PaintPending(); }
    void Post(std::function<void()> f) override { fake_.Post(std::move(f)); }

    bool MovesPointer() const override { return true; }
    void MovePointer(platform::Point p) override { fake_.PointerTo(p); }
    void Button(platform::MouseButton b, bool press) override { fake_.PointerButton(b, press); }
    bool RequestEnd() override {
        // A signal reaches the program through its loop.
        fake_.Post([this] { fake_.RequestEnd(); });
        return true;
    }
    bool ResizeScreen(platform::Size size) override {
        fake_.Post([this, size] { fake_.ChangeScreen(size); });
        return true;
    }

    std::optional<platform::Rect> MappedBounds(const std::string& title) override {
        const platform::WindowId id = fake_.FindByTitle(title);
        if (!id || !Shown(id)) return std::nullopt;
        return fake_.Win(id).params.bounds;
    }
    std::vector<platform::Rect> Shape(const std::string& title) override {
        const platform::WindowId id = fake_.FindByTitle(title);
        if (!id) return {};
        const FakeBackend::Window& w = fake_.Win(id);
        if (w.clipped) return w.region;
        return {{0, 0, w.params.bounds.Width(), w.params.bounds.Height()}};
    }
    std::optional<platform::Color> PixelAt(platform::Point p) override {
        // Painted bottom first: the last one covering p is what shows.
        std::optional<platform::Color> shown;
        for (platform::WindowId id : fake_.Stacking()) {
            const FakeBackend::Window& w = fake_.Win(id);
            const platform::Rect& b = w.params.bounds;
            const platform::Point client{p.x - b.left, p.y - b.top};
            if (!b.Contains(p) || !Clips(w, client)) continue;
            PixelCanvas canvas(client, w.params.background);
            fake_.Paint(id, canvas);
            if (Shown(id)) shown = canvas.color;
        }
        return shown;
    }
    platform::Size ScreenSize() override { return fake_.screen; }

private:
    bool Shown(platform::WindowId id) const {
        const FakeBackend::Window& w = fake_.Win(id);
        return !w.destroyed && w.visible && w.params.kind != platform::WindowKind::Application;
    }
    static bool Clips(const FakeBackend::Window& w, platform::Point client) {
        if (!w.clipped) return true;
        for (const platform::Rect& r : w.region)
            if (r.Contains(client)) return true;
        return false;
    }
    FakeBackend& fake_;
};

}  // namespace

int main(int argc, char** argv) {
    return contract::RunContract(argc, argv, [] {
        auto fake = std::make_unique<FakeBackend>();
        fake->caps = {false, false, true, false, false};
        auto probe = std::make_unique<FakeProbe>(*fake);
        return contract::Harness{std::move(fake), std::move(probe)};
    });
}
