#include "TrayHostWatcher.h"

#include <QCoreApplication>
#include <xcb/xcb.h>

#include "X11Calls.h"

namespace platform::qt {

TrayHostWatcher::TrayHostWatcher(std::function<void()> onNewHost) : onNewHost_(std::move(onNewHost)) {
    const x11::TrayAtoms atoms = x11::TrayHostAtoms();
    manager_ = atoms.manager;
    selection_ = atoms.selection;
    x11::ListenToRootStructure();
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TrayHostWatcher::~TrayHostWatcher() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TrayHostWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!manager_ || eventType != "xcb_generic_event_t") return false;
    const auto* ev = static_cast<const xcb_generic_event_t*>(message);
    if ((ev->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
    const auto* cm = static_cast<const xcb_client_message_event_t*>(message);
    if (cm->format == 32 && cm->type == manager_ && cm->data.data32[1] == selection_ && onNewHost_)
        onNewHost_();
    return false;  // Qt's own tray tracking needs it too
}

}  // namespace platform::qt
