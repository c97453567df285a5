#pragma once
// What the X server sees of some clients: every request they send and every reply and error
// it sends them, in the order the server handles them, read through the RECORD extension on
// connections of its own.

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct RecordedItem {
    enum Kind : std::uint8_t { Request, Reply, Error };
    XID client = 0;  // the client's resource-id base
    Kind kind = Request;
    std::uint8_t major = 0;   // requests only
    std::uint16_t minor = 0;  // requests of extensions only
};

class RequestRecorder {
public:
    // `resources`: one XID owned by each client to follow (a window, a pixmap). Throws
    // std::runtime_error when the display lacks RECORD or a resource is unknown.
    RequestRecorder(const std::string& displayName, const std::vector<XID>& resources);
    ~RequestRecorder();
    RequestRecorder(const RequestRecorder&) = delete;
    RequestRecorder& operator=(const RequestRecorder&) = delete;

    // Ends the recording; returns everything seen, in the server's order.
    std::vector<RecordedItem> Stop();

    // The resource-id base of the client owning `resource`, as RECORD names the client.
    static XID ClientOf(Display* d, XID resource);

private:
    Display* control_ = nullptr;
    Display* data_ = nullptr;
    unsigned long context_ = 0;
    std::thread reader_;
    struct Shared {
        std::vector<RecordedItem> items;
        std::atomic<bool> started{false};
    } shared_;
    bool stopped_ = false;
};

// "ConfigureWindow", "SHAPE.Rectangles", ...: names of request opcodes on `d`'s server.
class RequestNames {
public:
    explicit RequestNames(Display* d);
    std::string Name(std::uint8_t major, std::uint16_t minor) const;

private:
    Display* display_;
    std::vector<std::string> extensionByMajor_;
};

}  // namespace bench
