#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <functional>

namespace platform::qt {

// Spots a new notification area host: the MANAGER client message a tray sends to the root window
// when it takes the _NET_SYSTEM_TRAY_S<n> selection.
class TrayHostWatcher final : public QAbstractNativeEventFilter {
public:
    explicit TrayHostWatcher(std::function<void()> onNewHost);
    ~TrayHostWatcher() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::function<void()> onNewHost_;
    std::uint32_t manager_ = 0;
    std::uint32_t selection_ = 0;
};

}  // namespace platform::qt
