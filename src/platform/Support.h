#pragma once
// Pieces every real backend needs in the same form, written once: the id tables behind the
// opaque ids, one-at-a-time entry (menus), region clean-up, the mouse button's shift flag, and the
// colours the forms were designed with. (Moves that did not move are dropped in the ui, once.)

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Platform.h"

namespace platform {

// Values by opaque id, ids counted up from 1 and never reused while the table lives.
template <class T>
class IdTable {
public:
    std::uint32_t Add(T value) {
        const std::uint32_t id = next_++;
        items_.emplace(id, std::move(value));
        return id;
    }
    T* Find(std::uint32_t id) {
        auto it = items_.find(id);
        return it == items_.end() ? nullptr : &it->second;
    }
    const T* Find(std::uint32_t id) const {
        auto it = items_.find(id);
        return it == items_.end() ? nullptr : &it->second;
    }
    bool Remove(std::uint32_t id) { return items_.erase(id) > 0; }
    void Clear() { items_.clear(); }
    // The ids in order, copied, so that the caller may add and remove while it walks them.
    std::vector<std::uint32_t> Ids() const {
        std::vector<std::uint32_t> ids;
        ids.reserve(items_.size());
        for (const auto& [id, v] : items_) ids.push_back(id);
        return ids;
    }
    std::size_t Size() const { return items_.size(); }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::map<std::uint32_t, T> items_;
    std::uint32_t next_ = 1;
};

// One of a kind at a time (a menu's nested loop): a second request while one runs is refused,
// never nested.
class SingleEntry {
public:
    class Scope {
    public:
        explicit Scope(bool& in) : in_(&in) { *in_ = true; }
        Scope(Scope&& other) noexcept : in_(std::exchange(other.in_, nullptr)) {}
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        Scope& operator=(Scope&&) = delete;
        ~Scope() {
            if (in_) *in_ = false;
        }

    private:
        bool* in_;
    };
    // Entered until the scope ends; nothing while another scope holds it.
    std::optional<Scope> TryEnter() {
        if (in_) return std::nullopt;
        return std::optional<Scope>(std::in_place, in_);
    }

private:
    bool in_ = false;
};

// The rectangles a backend hands to its window system: empty ones dropped, order kept.
inline std::vector<Rect> NormalizeRegion(const std::vector<Rect>& rects) {
    std::vector<Rect> out;
    out.reserve(rects.size());
    for (const Rect& r : rects)
        if (!r.Empty()) out.push_back(r);
    return out;
}

// The shift-state flag of a mouse button (kLeftButton, ...).
inline unsigned ButtonFlag(MouseButton b) {
    switch (b) {
        case MouseButton::Left:
            return kLeftButton;
        case MouseButton::Right:
            return kRightButton;
        case MouseButton::Middle:
            return kMiddleButton;
    }
    return 0;
}

// The system colours the forms were designed with, for a window system that has no palette for
// the forms to follow (X11, a layer-shell desktop, the tests' fake).
inline Color DesignedSystemColor(SystemColor c) {
    switch (c) {
        case SystemColor::ButtonFace:
            return 0xF0F0F0;
        case SystemColor::Window:
            return 0xFFFFFF;
        case SystemColor::ButtonText:
        case SystemColor::WindowText:
            return 0x000000;
    }
    return 0;
}

}  // namespace platform
