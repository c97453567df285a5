#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <functional>

namespace platform::qt {

// Follows the XEmbed tray host: the MANAGER client message a tray sends to the root window when
// it takes the _NET_SYSTEM_TRAY_S<n> selection, and the destruction of the host's window when it
// goes (it crashed, or the panel was restarted).
class TrayHostWatcher final : public QAbstractNativeEventFilter {
public:
    explicit TrayHostWatcher(std::function<void()> onChange);
    ~TrayHostWatcher() override;

    // The window of the host that owns the tray selection now, or 0; watched for going away.
    std::uint32_t Host();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::function<void()> onChange_;
    std::uint32_t manager_ = 0;
    std::uint32_t selection_ = 0;
    std::uint32_t watched_ = 0;  // the host window whose destruction we listen for
};

}  // namespace platform::qt
