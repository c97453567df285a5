/*
 * Calls onChange_ when an XEmbed tray host appears or goes. The constructor fetches the atoms,
 * selects structure events on the root window and installs the object as a native event filter,
 * through which Qt then passes the X events it reads. A host's end is noticed only after Host()
 * has been called, since that call selects events on the owner's window and keeps its id in
 * watched_.
 */
#include "TrayHostWatcher.h"

#include <QCoreApplication>
#include <xcb/xcb.h>

#include "X11Calls.h"

namespace platform::qt {

TrayHostWatcher::TrayHostWatcher(std::function<void()> onChange) : onChange_(std::move(onChange)) {
    const x11::TrayAtoms atoms = x11::TrayHostAtoms();
    manager_ = atoms.manager;
    selection_ = atoms.selection;
    x11::ListenToRootStructure();
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TrayHostWatcher::~TrayHostWatcher() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

std::uint32_t TrayHostWatcher::Host() {
    const std::uint32_t host = x11::SelectionOwner(selection_);
    if (host && host != watched_) x11::ListenToStructure(host);
    watched_ = host;
    return host;
}

bool TrayHostWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!manager_ || eventType != "xcb_generic_event_t") return false;
    const auto* ev = static_cast<const xcb_generic_event_t*>(message);
    // A message passed on with SendEvent has the top bit of its type set: 161 & 0x7F gives 33,
    // XCB_CLIENT_MESSAGE.
    switch (ev->response_type & 0x7F) {
        case XCB_CLIENT_MESSAGE: {
            const auto* cm = static_cast<const xcb_client_message_event_t*>(message);
            if (cm->format == 32 && cm->type == manager_ && cm->data.data32[1] == selection_ && onChange_)
                onChange_();
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* dn = static_cast<const xcb_destroy_notify_event_t*>(message);
            if (watched_ && dn->window == watched_) {
                // Cleared before the callback, so that the next Host() call selects events on the
                // new owner even if it has the same id.
                watched_ = 0;
                if (onChange_) onChange_();
            }
            break;
        }
        default:
            break;
    }
    return false;  // Qt's own tracking may need them too
}

}  // namespace platform::qt
