// The bus side of the notification area until the shared Linux code is in: no bus, no items.
#include "StatusNotifierSide.h"

namespace platform::xcb {

std::unique_ptr<StatusNotifierSide> StatusNotifierSide::Create(const std::string&, Callbacks) {
    return nullptr;
}

}  // namespace platform::xcb
