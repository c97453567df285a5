#pragma once
// One surface of ours on the compositor's overlay layer: above every window, fullscreen ones too,
// placed by its margins from the primary output's top-left corner, pushed by no panel. The owner
// says what it wants (shown, where, how big, which part takes input, whether it takes the
// keyboard); Sync brings the compositor there, painting through the owner's function when the
// pixels are needed and the compositor has asked for the next frame.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/PixelPainter.h"
#include "platform/Platform.h"

struct wl_callback;
struct wl_subsurface;
struct wl_surface;
struct zwlr_layer_surface_v1;

namespace platform::wayland {

class Display;
class ShmBuffer;

class LayerSurface {
public:
    // Paints the whole surface; the canvas's units are logical pixels of the surface, the buffer
    // starts cleared to transparent (and of a fullOutput surface, only its content is kept).
    using PaintFunction = std::function<void(PixelCanvas&)>;

    // A fullOutput surface covers the primary output whatever SetGeometry says. Where the
    // compositor has subsurfaces, only its content (SetContent) has pixels of ours: a subsurface
    // of that size, which takes no input, over a blank buffer of the output's size that this
    // process never maps. Elsewhere the whole surface is drawn.
    LayerSurface(Display& display, bool fullOutput);
    ~LayerSurface();
    LayerSurface(const LayerSurface&) = delete;
    LayerSurface& operator=(const LayerSurface&) = delete;

    void SetVisible(bool visible) { wantVisible_ = visible; }
    // While visible: the next Sync takes the surface off the screen and maps it again. A
    // compositor re-reads which surface is under the resting pointer only then.
    void Remap() { remap_ = true; }
    void SetGeometry(Point origin, Size size);
    // nullopt: the whole surface takes input; an empty list: none of it.
    void SetInputRegion(std::optional<std::vector<Rect>> rects);
    void SetKeyboard(bool takesKeyboard);
    // Of a fullOutput surface: the part that shows anything, in surface units.
    void SetContent(const Rect& content);
    void Invalidate() { dirty_ = true; }
    // Takes the surface off the screen at once and gives it up for a new one (under the same
    // key), whose role the next Sync asks for: how a compositor orders a layer's surfaces is
    // up to it, and some go only by when a surface's role was made, never by when it was mapped.
    void Renew();
    // While held, a surface the compositor has configured waits to be mapped; Sync maps it once
    // released. The owner maps several surfaces in the order it wants them.
    void HoldMap(bool hold) { holdMap_ = hold; }
    // Configured and waiting only for its first buffer.
    bool ReadyToMap() const { return state_ == State::Configuring && configurePending_; }
    // A picture is drawn and waits for the compositor's configure to go on the screen.
    bool PictureWaiting() const { return prepared_ != nullptr; }

    // Brings the compositor to the wanted state. Returns whether anything was sent.
    bool Sync(const PaintFunction& paint);

    wl_surface* Surface() const { return surface_; }
    // Names this surface in input events; never reused, unlike the surface's address.
    std::uint32_t Key() const { return key_; }
    static std::uint32_t KeyOf(wl_surface* surface);
    // A buffer is on the screen.
    bool Shown() const { return state_ == State::Shown; }
    // The compositor has not yet answered the commit that put the surface on the screen or
    // moved it: what it says of the pointer meanwhile is about a pointer that was already there.
    bool Arriving() const { return arrival_ != nullptr; }
    // Where the shown buffer is, in logical output pixels.
    Point ShownOrigin() const { return shownOrigin_; }
    // What the compositor was last told: the size, and the part that takes input.
    Size SentSize() const { return fullOutput_ ? configuredSize_ : sentSize_; }
    const std::optional<std::vector<Rect>>& InputRegion() const { return inputRegion_; }
    Size CurrentSize() const { return fullOutput_ ? configuredSize_ : wantSize_; }

private:
    enum class State { Idle, Configuring, Shown };
    static void OnConfigure(void* data, zwlr_layer_surface_v1*, std::uint32_t serial, std::uint32_t w,
                            std::uint32_t h);
    static void OnClosed(void* data, zwlr_layer_surface_v1*);
    void CreateRole();
    void NewSurface();
    void DestroyRole();
    void SendState();
    void AskForFrame();
    // The surface the pictures go to: the content's of a split surface, else the surface itself.
    wl_surface* Drawn() const { return content_ ? content_ : surface_; }
    void MakeContent();
    void DestroyContent();
    void PlaceContent();
    void AttachBlank();
    void Unmap();
    void PaintAndAttach(const PaintFunction& paint);
    // Paints into a buffer the compositor does not hold, made if there is none; null for a
    // surface of no size.
    ShmBuffer* Draw(const PaintFunction& paint);
    void Attach(ShmBuffer& buffer);
    void WatchArrival();

    Display& display_;
    const bool fullOutput_;
    const bool split_;  // fullOutput_, its content on a subsurface
    wl_surface* surface_ = nullptr;
    wl_surface* content_ = nullptr;
    wl_subsurface* subsurface_ = nullptr;
    std::unique_ptr<ShmBuffer> blank_;  // what the surface itself shows when split
    Rect wantContent_;
    Point placedContent_;
    bool contentPlaced_ = false;
    std::uint32_t key_ = 0;
    zwlr_layer_surface_v1* layer_ = nullptr;
    State state_ = State::Idle;
    bool closed_ = false;

    bool wantVisible_ = false;
    bool remap_ = false;
    bool holdMap_ = false;
    bool dirty_ = true;
    Point wantOrigin_;
    Size wantSize_;
    std::optional<std::vector<Rect>> inputRegion_;
    bool regionDirty_ = true;
    bool keyboard_ = false;
    bool keyboardDirty_ = true;
    // The role's own state (layer, anchor, exclusive zone, keyboard) must go out with the next
    // mapping: a new role, and every unmapped one, starts from what get_layer_surface gave it.
    bool roleStateDirty_ = true;

    Point sentOrigin_;  // what the compositor was last told
    Size sentSize_;
    Point shownOrigin_;
    wl_callback* arrival_ = nullptr;
    // The frame callback of the last buffer committed: until it is done the compositor has not
    // asked for another picture, and a change waits.
    wl_callback* frame_ = nullptr;
    // Set from an unmap until the compositor has answered a sync sent right after it: a
    // configure that comes meanwhile was sent before the unmap, and its serial is void.
    wl_callback* unmapFence_ = nullptr;
    int scale_ = 1;  // of the pictures attached
    bool configurePending_ = false;
    std::uint32_t configureSerial_ = 0;
    Size configuredSize_;
    std::vector<std::unique_ptr<ShmBuffer>> buffers_;
    // Drawn while the compositor had yet to configure the surface, for its first buffer.
    ShmBuffer* prepared_ = nullptr;
};

}  // namespace platform::wayland
