#include "LayerSurface.h"

#include <wayland-client.h>

#include <algorithm>

#include "Display.h"
#include "ShmBuffer.h"
#include "LayerShellProtocol.h"

namespace platform::wayland {

namespace {
std::uint32_t g_lastKey = 0;
}

LayerSurface::LayerSurface(Display& display, bool fullOutput)
    : display_(display), fullOutput_(fullOutput), split_(fullOutput && display.Subcompositor()) {
    surface_ = wl_compositor_create_surface(display_.Compositor());
    key_ = ++g_lastKey;
    if (surface_)
        wl_surface_set_user_data(surface_, reinterpret_cast<void*>(static_cast<std::uintptr_t>(key_)));
}

std::uint32_t LayerSurface::KeyOf(wl_surface* surface) {
    return surface ? static_cast<std::uint32_t>(
                         reinterpret_cast<std::uintptr_t>(wl_surface_get_user_data(surface)))
                   : 0;
}

LayerSurface::~LayerSurface() {
    if (arrival_) wl_callback_destroy(arrival_);
    if (unmapFence_) wl_callback_destroy(unmapFence_);
    if (frame_) wl_callback_destroy(frame_);
    DestroyRole();
    DestroyContent();
    buffers_.clear();
    if (surface_) wl_surface_destroy(surface_);
}

void LayerSurface::SetContent(const Rect& content) {
    if (content.Width() != wantContent_.Width() || content.Height() != wantContent_.Height()) dirty_ = true;
    wantContent_ = content;
}

void LayerSurface::MakeContent() {
    if (!split_ || content_ || !surface_) return;
    content_ = wl_compositor_create_surface(display_.Compositor());
    wl_surface_set_user_data(content_, reinterpret_cast<void*>(static_cast<std::uintptr_t>(key_)));
    subsurface_ = wl_subcompositor_get_subsurface(display_.Subcompositor(), content_, surface_);
    // Its pictures go on the screen as they are committed, not with the surface's next commit.
    wl_subsurface_set_desync(subsurface_);
    // Presses reach the surface below, in output units, wherever they are.
    wl_region* none = wl_compositor_create_region(display_.Compositor());
    wl_surface_set_input_region(content_, none);
    wl_region_destroy(none);
    contentPlaced_ = false;
    scale_ = 1;
}

void LayerSurface::DestroyContent() {
    if (subsurface_) wl_subsurface_destroy(subsurface_);
    subsurface_ = nullptr;
    prepared_ = nullptr;
    buffers_.clear();
    if (content_) wl_surface_destroy(content_);
    content_ = nullptr;
    blank_.reset();
}

void LayerSurface::PlaceContent() {
    // Takes effect with the surface's next commit.
    const Point at{wantContent_.left, wantContent_.top};
    if (!subsurface_ || (contentPlaced_ && at == placedContent_)) return;
    wl_subsurface_set_position(subsurface_, at.x, at.y);
    placedContent_ = at;
    contentPlaced_ = true;
}

void LayerSurface::AttachBlank() {
    const Size size = configuredSize_;
    if (size.width <= 0 || size.height <= 0) return;
    if (!blank_ || blank_->Width() != size.width || blank_->Height() != size.height)
        blank_ = std::make_unique<ShmBuffer>(display_.Shm(), size.width, size.height, ShmBuffer::Use::Blank);
    wl_surface_attach(surface_, blank_->Buffer(), 0, 0);
    wl_surface_damage_buffer(surface_, 0, 0, size.width, size.height);
}

void LayerSurface::SetGeometry(Point origin, Size size) {
    if (size.width != wantSize_.width || size.height != wantSize_.height) dirty_ = true;
    wantOrigin_ = origin;
    wantSize_ = size;
}

void LayerSurface::SetInputRegion(std::optional<std::vector<Rect>> rects) {
    inputRegion_ = std::move(rects);
    regionDirty_ = true;
}

void LayerSurface::SetKeyboard(bool takesKeyboard) {
    if (takesKeyboard == keyboard_) return;
    keyboard_ = takesKeyboard;
    keyboardDirty_ = true;
}

void LayerSurface::OnConfigure(void* data, zwlr_layer_surface_v1*, std::uint32_t serial, std::uint32_t w,
                               std::uint32_t h) {
    auto* self = static_cast<LayerSurface*>(data);
    if (self->unmapFence_) return;
    self->configurePending_ = true;
    self->configureSerial_ = serial;
    self->configuredSize_ = {static_cast<int>(w), static_cast<int>(h)};
}

void LayerSurface::OnClosed(void* data, zwlr_layer_surface_v1*) {
    // The compositor took it away (its output went): a new one is made when it is shown next.
    static_cast<LayerSurface*>(data)->closed_ = true;
}

void LayerSurface::CreateRole() {
    const Output* out = display_.Primary();
    layer_ =
        zwlr_layer_shell_v1_get_layer_surface(display_.LayerShell(), surface_, out ? out->output : nullptr,
                                              ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "kulifa2");
    static const zwlr_layer_surface_v1_listener listener{&LayerSurface::OnConfigure, &LayerSurface::OnClosed};
    zwlr_layer_surface_v1_add_listener(layer_, &listener, this);
    MakeContent();
    roleStateDirty_ = true;
    regionDirty_ = true;
    state_ = State::Idle;
    configurePending_ = false;
}

void LayerSurface::DestroyRole() {
    if (layer_) zwlr_layer_surface_v1_destroy(layer_);
    layer_ = nullptr;
    state_ = State::Idle;
    configurePending_ = false;
}

void LayerSurface::SendState() {
    if (roleStateDirty_) {
        // All of it, each time: what an unmapped surface keeps is up to the compositor's reading
        // of "the state right after get_layer_surface", and some forget even the layer.
        if (display_.LayerShellVersion() >= ZWLR_LAYER_SURFACE_V1_SET_LAYER_SINCE_VERSION)
            zwlr_layer_surface_v1_set_layer(layer_, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY);
        std::uint32_t anchor = ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT;
        if (fullOutput_) anchor |= ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT;
        zwlr_layer_surface_v1_set_anchor(layer_, anchor);
        // Margins count from the output's edge, not from the edge of a panel's exclusive zone.
        zwlr_layer_surface_v1_set_exclusive_zone(layer_, -1);
        keyboardDirty_ = true;
        roleStateDirty_ = false;
    }
    if (fullOutput_) {
        zwlr_layer_surface_v1_set_size(layer_, 0, 0);
    } else {
        zwlr_layer_surface_v1_set_size(layer_, static_cast<std::uint32_t>(wantSize_.width),
                                       static_cast<std::uint32_t>(wantSize_.height));
        zwlr_layer_surface_v1_set_margin(layer_, wantOrigin_.y, 0, 0, wantOrigin_.x);
    }
    sentOrigin_ = wantOrigin_;
    sentSize_ = wantSize_;
    if (keyboardDirty_) {
        zwlr_layer_surface_v1_set_keyboard_interactivity(
            layer_, keyboard_ ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE
                              : ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
        keyboardDirty_ = false;
    }
    if (regionDirty_) {
        if (!inputRegion_) {
            wl_surface_set_input_region(surface_, nullptr);
        } else {
            wl_region* region = wl_compositor_create_region(display_.Compositor());
            for (const Rect& r : *inputRegion_) wl_region_add(region, r.left, r.top, r.Width(), r.Height());
            wl_surface_set_input_region(surface_, region);
            wl_region_destroy(region);
        }
        regionDirty_ = false;
    }
}

void LayerSurface::Unmap() {
    // A configure already on its way was sent for the mapping that ends here: its serial dies
    // with it. The compositor answers this sync before it handles the unmap, so what comes
    // before the answer is ignored, and the configure the unmap itself brings is kept.
    static const wl_callback_listener listener{[](void* data, wl_callback* cb, std::uint32_t) {
        auto* self = static_cast<LayerSurface*>(data);
        wl_callback_destroy(cb);
        if (self->unmapFence_ == cb) self->unmapFence_ = nullptr;
    }};
    if (unmapFence_) wl_callback_destroy(unmapFence_);
    unmapFence_ = wl_display_sync(display_.Raw());
    if (unmapFence_) wl_callback_add_listener(unmapFence_, &listener, this);
    // A null buffer takes a layer surface off the screen; mapping it again starts afresh with a
    // commit without a buffer and the compositor's configure.
    wl_surface_attach(surface_, nullptr, 0, 0);
    wl_surface_commit(surface_);
    state_ = State::Idle;
    configurePending_ = false;
    prepared_ = nullptr;
    // Everything of the role goes out again with the next mapping (the size and margins always do).
    roleStateDirty_ = true;
    // An unmapped surface is drawn nowhere: the compositor may never call back for it.
    if (frame_) wl_callback_destroy(frame_);
    frame_ = nullptr;
    dirty_ = true;
}

void LayerSurface::NewSurface() {
    // A surface that has held a buffer cannot take the role again: a new one, under the same key.
    if (arrival_) wl_callback_destroy(arrival_);
    if (unmapFence_) wl_callback_destroy(unmapFence_);
    if (frame_) wl_callback_destroy(frame_);
    arrival_ = unmapFence_ = frame_ = nullptr;
    DestroyRole();
    DestroyContent();
    wl_surface_destroy(surface_);
    prepared_ = nullptr;
    buffers_.clear();
    surface_ = wl_compositor_create_surface(display_.Compositor());
    wl_surface_set_user_data(surface_, reinterpret_cast<void*>(static_cast<std::uintptr_t>(key_)));
    scale_ = 1;
    regionDirty_ = keyboardDirty_ = dirty_ = true;
    remap_ = false;
}

void LayerSurface::Renew() {
    if (display_.Broken() || !surface_) return;
    NewSurface();
    closed_ = false;
}

bool LayerSurface::Sync(const PaintFunction& paint) {
    // With the compositor gone there is nothing to tell.
    if (display_.Broken() || !surface_) return false;
    if (closed_) {
        // Its output went: a new surface goes to the output there is.
        NewSurface();
        closed_ = false;
    }
    if (!wantVisible_ || remap_) {
        remap_ = false;
        if (layer_ && state_ == State::Shown) {
            Unmap();
            if (!wantVisible_) return true;
        } else if (!wantVisible_) {
            // Not on the screen yet: a configure that comes meanwhile is kept for the showing.
            return false;
        }
    }
    if (!fullOutput_ && (wantSize_.width <= 0 || wantSize_.height <= 0)) return false;
    if (!layer_) CreateRole();

    const bool geometryChanged = !(wantOrigin_ == sentOrigin_) || !(wantSize_ == sentSize_);
    switch (state_) {
        case State::Idle:
            SendState();
            wl_surface_commit(surface_);
            state_ = State::Configuring;
            // The compositor takes a while to answer with its configure: a surface of a size of
            // its own has its picture drawn meanwhile, and it goes with the acknowledgement.
            if (!fullOutput_ && dirty_ && paint) {
                wl_display_flush(display_.Raw());
                prepared_ = Draw(paint);
            }
            return true;
        case State::Configuring:
            if (configurePending_ && !holdMap_) {
                zwlr_layer_surface_v1_ack_configure(layer_, configureSerial_);
                configurePending_ = false;
                if (geometryChanged || regionDirty_ || keyboardDirty_) SendState();
                ShmBuffer* ready = prepared_;
                prepared_ = nullptr;
                const int scale = display_.PrimaryScale();
                if (ready && !dirty_ && ready->Width() == wantSize_.width * scale &&
                    ready->Height() == wantSize_.height * scale && ready->Scale() == scale)
                    Attach(*ready);
                else
                    PaintAndAttach(paint);
                if (split_) {
                    PlaceContent();
                    AttachBlank();
                }
                wl_surface_commit(surface_);
                state_ = State::Shown;
                WatchArrival();
                return true;
            }
            if (geometryChanged || regionDirty_ || keyboardDirty_) {
                SendState();
                wl_surface_commit(surface_);
                return true;
            }
            return false;
        case State::Shown:
            break;
    }

    bool commit = false;
    if (configurePending_) {
        zwlr_layer_surface_v1_ack_configure(layer_, configureSerial_);
        configurePending_ = false;
        commit = true;
        if (fullOutput_) dirty_ = true;
        // A new size of the output: a blank buffer of that size.
        if (split_ && blank_ && !(Size{blank_->Width(), blank_->Height()} == configuredSize_)) AttachBlank();
    }
    if (!fullOutput_ && !(wantSize_ == sentSize_)) {
        // A new size is drawn once the compositor has agreed to it.
        SendState();
        wl_surface_commit(surface_);
        state_ = State::Configuring;
        return true;
    }
    if (geometryChanged || regionDirty_ || keyboardDirty_) {
        SendState();
        commit = true;
    }
    const bool moved = geometryChanged;
    if (display_.PrimaryScale() != scale_) dirty_ = true;
    // A new picture only when the compositor has shown the last one and asks for the next.
    if (dirty_ && !frame_) {
        PaintAndAttach(paint);
        commit = true;
    }
    if (split_ && contentPlaced_ && !(placedContent_ == Point{wantContent_.left, wantContent_.top})) {
        PlaceContent();
        commit = true;
    }
    if (commit) {
        wl_surface_commit(surface_);
        shownOrigin_ = sentOrigin_;
        if (moved) WatchArrival();
    }
    return commit;
}

void LayerSurface::WatchArrival() {
    // The compositor answers a sync after everything it did about the commit before it.
    static const wl_callback_listener listener{[](void* data, wl_callback* cb, std::uint32_t) {
        auto* self = static_cast<LayerSurface*>(data);
        wl_callback_destroy(cb);
        if (self->arrival_ == cb) self->arrival_ = nullptr;
    }};
    if (arrival_) wl_callback_destroy(arrival_);
    arrival_ = wl_display_sync(display_.Raw());
    if (arrival_) wl_callback_add_listener(arrival_, &listener, this);
}

void LayerSurface::AskForFrame() {
    static const wl_callback_listener listener{[](void* data, wl_callback* cb, std::uint32_t) {
        auto* self = static_cast<LayerSurface*>(data);
        wl_callback_destroy(cb);
        if (self->frame_ == cb) self->frame_ = nullptr;
    }};
    if (frame_) wl_callback_destroy(frame_);
    frame_ = wl_surface_frame(Drawn());
    if (frame_) wl_callback_add_listener(frame_, &listener, this);
}

void LayerSurface::PaintAndAttach(const PaintFunction& paint) {
    if (ShmBuffer* buffer = Draw(paint)) Attach(*buffer);
}

ShmBuffer* LayerSurface::Draw(const PaintFunction& paint) {
    prepared_ = nullptr;
    const Size logical = split_        ? Size{wantContent_.Width(), wantContent_.Height()}
                         : fullOutput_ ? configuredSize_
                                       : wantSize_;
    if (logical.width <= 0 || logical.height <= 0) return nullptr;
    // Drawn at the output's scale, so that a scale-2 output shows every pixel of the picture as
    // two by two of its own, and text at its full resolution.
    const int scale = display_.PrimaryScale();
    const int w = logical.width * scale;
    const int h = logical.height * scale;
    ShmBuffer* buffer = nullptr;
    buffers_.erase(
        std::remove_if(buffers_.begin(), buffers_.end(),
                       [&](const auto& b) { return !b->Busy() && (b->Width() != w || b->Height() != h); }),
        buffers_.end());
    for (auto& b : buffers_)
        if (!b->Busy()) buffer = b.get();
    if (!buffer) {
        buffers_.push_back(std::make_unique<ShmBuffer>(display_.Shm(), w, h));
        buffer = buffers_.back().get();
    }
    {
        // ARGB8888 is little-endian 0xAARRGGBB words, premultiplied: the canvas's own pixels.
        auto canvas = PixelCanvas::Create(buffer->Pixels(), w, h, scale);
        canvas->Clear();
        // The content's top-left corner is the subsurface's.
        if (split_) canvas->Translate({-wantContent_.left, -wantContent_.top});
        if (paint) paint(*canvas);
    }
    buffer->SetScale(scale);
    dirty_ = false;
    return buffer;
}

void LayerSurface::Attach(ShmBuffer& buffer) {
    wl_surface* target = Drawn();
    if (buffer.Scale() != scale_) {
        wl_surface_set_buffer_scale(target, buffer.Scale());
        scale_ = buffer.Scale();
    }
    wl_surface_attach(target, buffer.Buffer(), 0, 0);
    wl_surface_damage_buffer(target, 0, 0, buffer.Width(), buffer.Height());
    AskForFrame();
    if (target != surface_) wl_surface_commit(target);
    display_.BufferSent();
    buffer.SetBusy();
    shownOrigin_ = sentOrigin_;
}

}  // namespace platform::wayland
