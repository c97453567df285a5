#pragma once

#include <QAbstractNativeEventFilter>

namespace platform::qt {

// Notes every pointer motion the X server reports (core MotionNotify or XInput 2 motion), so
// that the moves Qt makes up without any motion can be told apart from real ones.
class PointerMotionWatcher final : public QAbstractNativeEventFilter {
public:
    PointerMotionWatcher();
    ~PointerMotionWatcher() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // Whether the server reported motion since the last call.
    static bool TakeMotion();

private:
    int xinputOpcode_ = -1;
};

}  // namespace platform::qt
