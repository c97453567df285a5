#include "platform/Platform.h"

#include <chrono>

namespace platform {

TimeOfDay TimeOfDayFromMilliseconds(long long ms) {
    constexpr long long kDay = 24LL * 60 * 60 * 1000;
    ms %= kDay;
    if (ms < 0) ms += kDay;
    TimeOfDay t;
    t.millisecond = static_cast<int>(ms % 1000);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.minute = static_cast<int>(ms / 60000 % 60);
    t.hour = static_cast<int>(ms / 3600000);
    return t;
}

TimeOfDay SystemUtcTimeOfDay() {
    using namespace std::chrono;
    // The system clock counts UTC without leap seconds, so whole days divide it evenly.
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return TimeOfDayFromMilliseconds(ms);
}

}  // namespace platform
