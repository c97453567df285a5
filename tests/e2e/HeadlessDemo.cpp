// Shows the fly working on a machine without a display: runs the program in a private virtual
// X session, touches the fly with the pointer, and writes screenshots from before and after the
// jump.
//   kulifa_demo PROGRAM OUTPUT_DIR
#include <X11/extensions/shape.h>

#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "XSession.h"

using namespace std::chrono_literals;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PROGRAM OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    try {
        e2e::XSession session({.tray = true, .deskColor = 0x3B6E8F});
        e2e::XDriver& x = session.Driver();
        x.MovePointer(5, 700);
        e2e::ChildProcess& program = session.Launch(argv[1]);
        const Window fly = x.WaitForWindow("MainForm");
        if (!fly || !x.WaitFor([&] {
                auto g = x.Geometry(fly);
                return g && g->viewable;
            })) {
            std::fprintf(stderr, "The fly did not appear.\n%s", program.Stderr().c_str());
            return 1;
        }
        std::this_thread::sleep_for(300ms);  // let it paint
        const auto start = *x.Geometry(fly);
        const std::string before = std::string(argv[2]) + "/kulifa-before.png";
        const std::string after = std::string(argv[2]) + "/kulifa-after.png";
        x.CaptureScreen().SavePng(before);

        // Onto a pixel of the fly's body: the middle of its widest stored rectangle.
        const auto shape = x.Shape(fly, ShapeBounding).value_or(std::vector<e2e::ShapeRect>{});
        e2e::ShapeRect widest{};
        for (const auto& r : shape)
            if (r.right - r.left > widest.right - widest.left) widest = r;
        const int tx = start.left + (widest.left + widest.right) / 2, ty = start.top + widest.top;
        x.MovePointer(tx - 60, ty);
        x.MovePointer(tx, ty);
        const bool jumped = x.WaitFor([&] {
            auto g = x.Geometry(fly);
            return g && g->viewable && (g->left != start.left || g->top != start.top);
        });
        std::this_thread::sleep_for(300ms);
        x.CaptureScreen().SavePng(after);
        const auto end = *x.Geometry(fly);
        std::printf("The fly appeared at left %d, top %d (%d x %d).\n", start.left, start.top, start.width,
                    start.height);
        if (jumped)
            std::printf("The pointer touched it at (%d, %d); it jumped to left %d, top %d.\n", tx, ty,
                        end.left, end.top);
        else
            std::printf("The pointer touched it at (%d, %d), but it did not move.\n", tx, ty);
        std::printf("Screenshots:\n  before: %s\n  after:  %s\n", before.c_str(), after.c_str());
        program.Stop();
        return jumped ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kulifa_demo: %s\n", e.what());
        return 1;
    }
}
