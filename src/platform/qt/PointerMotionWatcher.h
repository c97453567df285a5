#pragma once

#include <QAbstractNativeEventFilter>
#include <QPoint>

namespace platform::qt {

// Notes where the X server reported pointer motion (core MotionNotify or XInput 2 motion), so
// that the moves Qt makes up without any motion can be told apart from real ones: Qt reports
// the pointer's position as a move right before a press and on entering a window that appeared
// under a still pointer.
class PointerMotionWatcher final : public QAbstractNativeEventFilter {
public:
    PointerMotionWatcher();
    ~PointerMotionWatcher() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // Whether the server reported motion to this root position since the last move taken;
    // forgets the motions up to that one.
    static bool TakeMotionTo(QPoint root);

private:
    int xinputOpcode_ = -1;
};

}  // namespace platform::qt
