#pragma once
// The one place that decides when a hide and a show of a window become a single move. Inside one
// callback of the program's, a hide of a shown window is held back; a show of the same window
// before the callback ends cancels it, so the window system sees only the move between (a
// window manager would otherwise withdraw the window and manage it anew, with its states and
// stacking lost on the way). Hides still held when the outermost callback ends, or when a nested
// loop starts, are carried out then.
//
// A backend calls Enter and Leave around every event it delivers, asks DeferHide in Hide and
// CancelHide in Show, and carries out what Leave and TakeAll return. A backend whose window
// system needs a real unmap and map (Capabilities::realRemap) does not use it.

#include <algorithm>
#include <vector>

#include "platform/Platform.h"

namespace platform {

class VisibilityBatch {
public:
    void Enter() { ++depth_; }
    // The windows to hide now: those still held when the outermost callback ends.
    std::vector<WindowId> Leave() {
        if (depth_ > 0) --depth_;
        return depth_ == 0 ? TakeAll() : std::vector<WindowId>{};
    }
    // Hide: true when the hide is held back (the window stays shown for now).
    bool DeferHide(WindowId w) {
        if (depth_ == 0) return false;
        if (std::find(held_.begin(), held_.end(), w) == held_.end()) held_.push_back(w);
        return true;
    }
    // Show: true when a held hide of w was cancelled: the window never went away, and only its
    // bounds need to reach the system.
    bool CancelHide(WindowId w) {
        auto it = std::find(held_.begin(), held_.end(), w);
        if (it == held_.end()) return false;
        held_.erase(it);
        return true;
    }
    bool Held(WindowId w) const { return std::find(held_.begin(), held_.end(), w) != held_.end(); }
    // A window destroyed while its hide was held.
    void Forget(WindowId w) { held_.erase(std::remove(held_.begin(), held_.end(), w), held_.end()); }
    // Every held hide, for a nested loop (RunUntil, a native menu or box) about to start.
    std::vector<WindowId> TakeAll() {
        std::vector<WindowId> out;
        out.swap(held_);
        return out;
    }

private:
    int depth_ = 0;
    std::vector<WindowId> held_;
};

}  // namespace platform
