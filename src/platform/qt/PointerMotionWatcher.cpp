#include "PointerMotionWatcher.h"

#include <QCoreApplication>
#include <xcb/xcb.h>

#include "X11Calls.h"

namespace platform::qt {

namespace {
bool gMotion = false;         // GUI thread only: native filters run there
constexpr int kXIMotion = 6;  // XI_Motion
}  // namespace

PointerMotionWatcher::PointerMotionWatcher() : xinputOpcode_(x11::ExtensionOpcode("XInputExtension"))
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

PointerMotionWatcher::~PointerMotionWatcher()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool PointerMotionWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* ev = static_cast<const xcb_generic_event_t*>(message);
    const int type = ev->response_type & 0x7F;
    if (type == XCB_MOTION_NOTIFY) {
        gMotion = true;
    } else if (type == XCB_GE_GENERIC) {
        const auto* ge = static_cast<const xcb_ge_generic_event_t*>(message);
        if (ge->extension == xinputOpcode_ && ge->event_type == kXIMotion)
            gMotion = true;
    }
    return false;
}

bool PointerMotionWatcher::TakeMotion()
{
    const bool motion = gMotion;
    gMotion = false;
    return motion;
}

}  // namespace platform::qt
