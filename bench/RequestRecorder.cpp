/*
 * Records the X requests, replies and errors of chosen clients and turns request opcodes into
 * names. Two connections are needed because the data connection blocks inside XRecordEnableContext
 * on the reader thread while the control connection sets the context up and ends it. The reader
 * thread fills the item list without a lock, so the list is touched elsewhere only after Stop has
 * joined that thread.
 */
#include "RequestRecorder.h"

#include <chrono>
#include <stdexcept>

#include <X11/extensions/record.h>
// For the resource-id mask, which Xlib keeps to itself; its min and max macros go with it.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace bench {
namespace {

// Lives on the reader thread's stack during the blocking XRecordEnableContext call; what it points
// to belongs to the recorder.
struct SharedView {
    std::vector<RecordedItem>* items;
    std::atomic<bool>* started;
};

// Runs on the reader thread. An extension request carries its minor opcode in the second byte; for
// core requests minor stays 0. Each data block must be freed here, whatever its category.
void Intercept(XPointer closure, XRecordInterceptData* data) {
    const auto* shared = reinterpret_cast<SharedView*>(closure);
    auto* items = shared->items;
    if (data->category == XRecordStartOfData) shared->started->store(true);
    if (data->category == XRecordFromClient && data->data_len > 0) {
        RecordedItem item{data->id_base, RecordedItem::Request, data->data[0], 0};
        if (item.major >= 128) item.minor = data->data[1];
        items->push_back(item);
    } else if (data->category == XRecordFromServer && data->data_len > 0) {
        // Events are not asked for, so the first byte tells a reply (1) from an error (0).
        if (data->data[0] == 1) items->push_back({data->id_base, RecordedItem::Reply, 0, 0});
        if (data->data[0] == 0) items->push_back({data->id_base, RecordedItem::Error, 0, 0});
    }
    XRecordFreeData(data);
}

}  // namespace

// Clears the bits a client numbers its own resources with: mask 0x1fffff turns 0x2400007 into
// 0x2400000, the same form as id_base.
XID RequestRecorder::ClientOf(Display* d, XID resource) { return resource & ~d->resource_mask; }

RequestRecorder::RequestRecorder(const std::string& displayName, const std::vector<XID>& resources) {
    control_ = XOpenDisplay(displayName.c_str());
    data_ = XOpenDisplay(displayName.c_str());
    if (!control_ || !data_) {
        if (control_) XCloseDisplay(control_);
        if (data_) XCloseDisplay(data_);
        throw std::runtime_error("cannot open connections to " + displayName + " for the X request count");
    }
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control_, &major, &minor)) {
        XCloseDisplay(control_);
        XCloseDisplay(data_);
        throw std::runtime_error(displayName + " has no RECORD extension: cannot count X requests");
    }
    XRecordRange* range = XRecordAllocRange();
    range->core_requests = {1, 127};
    range->ext_requests.ext_major = {128, 255};
    range->ext_requests.ext_minor = {0, 0xFFFF};
    range->core_replies = {1, 127};
    range->ext_replies.ext_major = {128, 255};
    range->ext_replies.ext_minor = {0, 0xFFFF};
    range->errors = {0, 255};
    std::vector<XRecordClientSpec> clients(resources.begin(), resources.end());
    context_ = XRecordCreateContext(control_, 0, clients.data(), static_cast<int>(clients.size()), &range, 1);
    XFree(range);
    // The context must exist on the server before the other connection enables it.
    XSync(control_, False);
    if (!context_) {
        XCloseDisplay(control_);
        XCloseDisplay(data_);
        throw std::runtime_error("the X server refused a RECORD context");
    }
    reader_ = std::thread([this] {
        SharedView view{&shared_.items, &shared_.started};
        XRecordEnableContext(data_, context_, &Intercept, reinterpret_cast<XPointer>(&view));
    });
    // The server says "start of data" once it records.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!shared_.started.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!shared_.started.load()) {
        // The destructor does not run when a constructor throws, and destroying a thread that was
        // not joined would end the program.
        Stop();
        throw std::runtime_error("the X server did not start recording");
    }
}

RequestRecorder::~RequestRecorder() { Stop(); }

// Disabling the context makes the reader's blocking call return, so it must come before the join.
// A second call, such as the destructor's, returns an empty list.
std::vector<RecordedItem> RequestRecorder::Stop() {
    if (stopped_) return {};
    stopped_ = true;
    XRecordDisableContext(control_, context_);
    XSync(control_, False);
    reader_.join();
    XRecordFreeContext(control_, context_);
    XCloseDisplay(data_);
    XCloseDisplay(control_);
    return std::move(shared_.items);
}

RequestNames::RequestNames(Display* d) : display_(d), extensionByMajor_(256) {
    int n = 0;
    char** names = XListExtensions(d, &n);
    for (int i = 0; i < n; ++i) {
        int major = 0, event = 0, error = 0;
        if (XQueryExtension(d, names[i], &major, &event, &error) && major >= 128 && major < 256)
            extensionByMajor_[major] = names[i];
    }
    if (names) XFreeExtensionList(names);
}

// The error database maps core opcode 12 to "X_ConfigureWindow", and the "X_" is cut off. Without
// an entry the numbers stand in: "core.120", "SHAPE.1", or "130.4" for an unknown extension.
std::string RequestNames::Name(std::uint8_t major, std::uint16_t minor) const {
    char text[128] = {};
    if (major < 128) {
        XGetErrorDatabaseText(display_, "XRequest", std::to_string(major).c_str(), "", text, sizeof text);
        std::string s = text;
        if (s.rfind("X_", 0) == 0) s = s.substr(2);
        return s.empty() ? "core." + std::to_string(major) : s;
    }
    const std::string& ext = extensionByMajor_[major];
    if (ext.empty()) return std::to_string(major) + "." + std::to_string(minor);
    XGetErrorDatabaseText(display_, "XRequest", (ext + "." + std::to_string(minor)).c_str(), "", text,
                          sizeof text);
    std::string s = text;
    if (s.rfind("X_", 0) == 0) s = s.substr(2);
    return ext + "." + (s.empty() ? std::to_string(minor) : s);
}

}  // namespace bench
