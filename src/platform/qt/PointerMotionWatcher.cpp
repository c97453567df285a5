#include "PointerMotionWatcher.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstring>
#include <deque>
#include <xcb/xcb.h>

#include "X11Calls.h"

namespace platform::qt {

namespace {

std::deque<QPoint> gMotions;  // GUI thread only: native filters run there
constexpr std::size_t kKept = 64;
constexpr int kXIMotion = 6;  // XI_Motion
// An XInput 2 device event as libxcb hands it over: root_x and root_y (16.16 fixed point) come
// after the 32-byte header and the 4-byte full_sequence libxcb adds to every event.
constexpr std::size_t kXIRootX = 36, kXIRootY = 40;

void Note(int x, int y) {
    gMotions.emplace_back(x, y);
    if (gMotions.size() > kKept) gMotions.pop_front();
}

std::int32_t Fixed1616ToInt(const void* at) {
    std::int32_t v;
    std::memcpy(&v, at, sizeof v);
    return v >> 16;  // floor, as Qt rounds the position down to the pixel
}

}  // namespace

PointerMotionWatcher::PointerMotionWatcher() : xinputOpcode_(x11::ExtensionOpcode("XInputExtension")) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

PointerMotionWatcher::~PointerMotionWatcher() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool PointerMotionWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* ev = static_cast<const xcb_generic_event_t*>(message);
    const int type = ev->response_type & 0x7F;
    if (type == XCB_MOTION_NOTIFY) {
        const auto* m = static_cast<const xcb_motion_notify_event_t*>(message);
        Note(m->root_x, m->root_y);
    } else if (type == XCB_GE_GENERIC) {
        const auto* ge = static_cast<const xcb_ge_generic_event_t*>(message);
        if (ge->extension == xinputOpcode_ && ge->event_type == kXIMotion) {
            const auto* bytes = static_cast<const unsigned char*>(message);
            Note(Fixed1616ToInt(bytes + kXIRootX), Fixed1616ToInt(bytes + kXIRootY));
        }
    }
    return false;
}

bool PointerMotionWatcher::TakeMotionTo(QPoint root) {
    const auto it = std::find(gMotions.begin(), gMotions.end(), root);
    if (it == gMotions.end()) return false;
    gMotions.erase(gMotions.begin(), it + 1);
    return true;
}

}  // namespace platform::qt
