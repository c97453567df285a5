#pragma once
// The contract test of the window-system interface: one set of cases (ContractTest.cpp), written
// against platform::Backend alone, run against every backend by a runner of its own. A runner
// makes a fresh backend for each case and a probe that sees what the window system shows, the
// way that backend's system can be asked: the fake's state, the X server, ...
//
// Cases name top-level windows by their titles, each unique within its case: titles are what
// every window system keeps where an outside program can see them.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"

namespace contract {

class ContractProbe {
public:
    virtual ~ContractProbe() = default;

    // Lets the window system and the backend catch up (requests sent, events delivered, shown
    // windows painted) until done() holds, for a few seconds at most. Returns done().
    virtual bool WaitFor(const std::function<bool()>& done) = 0;
    // Lets them catch up for a moment, for checking that something did not happen.
    virtual void Settle() = 0;
    // Runs f from the backend's event loop (Run or RunUntil) once the loop gets to it.
    virtual void Post(std::function<void()> f) = 0;

    // The client area, in screen pixels, of the top-level window with this title while it is on
    // screen; nullopt while it is not (hidden, destroyed, never made).
    virtual std::optional<platform::Rect> MappedBounds(const std::string& title) = 0;
    // The part of that window that shows and takes input, in client pixels: the whole client area
    // when it is not clipped.
    virtual std::vector<platform::Rect> Shape(const std::string& title) = 0;
    // What the screen shows at p: the colour of the program's window there, or nullopt where the
    // desktop shows (no window of the program covers p).
    virtual std::optional<platform::Color> PixelAt(platform::Point p) = 0;
    virtual platform::Size ScreenSize() = 0;

    // The real pointer, moved and pressed as a user would. A backend whose tests hand input to a
    // window directly (the fake) has none, and the pointer cases pass it by.
    virtual bool MovesPointer() const { return false; }
    virtual void MovePointer(platform::Point /*screen*/) {}
    virtual void Button(platform::MouseButton, bool /*press*/) {}

    // Whether an owner shown again stays below the windows it owns (Wine under a window manager
    // lets the manager raise the owner it maps again above them).
    virtual bool KeepsOwnedAbove() const { return true; }
    // Arranges that the next message box, once it is open, runs whileOpen and is then closed as
    // a user closes it. False where the probe cannot see or close the system's boxes.
    virtual bool AnswerMessageBox(std::function<void()> /*whileOpen*/) { return false; }
    // Asks the program to end as the system does (a signal, the session's end). False where
    // the probe cannot.
    virtual bool RequestEnd() { return false; }
    // Gives the primary display a new size. False where the probe cannot.
    virtual bool ResizeScreen(platform::Size) { return false; }
};

struct Harness {
    std::unique_ptr<platform::Backend> backend;
    std::unique_ptr<ContractProbe> probe;  // goes before the backend
};

// The runner's main: runs the cases (GoogleTest arguments apply), each with a harness from make.
int RunContract(int argc, char** argv, std::function<Harness()> make);

// A probe of a real window system: it waits by handling the backend's pending events every few
// milliseconds, for at most 5 s, and settles by doing so for 0.3 s.
class PollingProbe : public ContractProbe {
public:
    bool WaitFor(const std::function<bool()>& done) override {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            PumpEvents();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void Settle() override {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < end) {
            PumpEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        PumpEvents();
    }

protected:
    // Handles what the backend has pending, without waiting.
    virtual void PumpEvents() = 0;
};

}  // namespace contract
