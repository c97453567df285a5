// Soak: the fly escapes 20,000 times in a private X session (Xvfb, openbox, trayer), and the
// program's resident memory, open files and X resources (counted by the X server through the
// X-Resource extension) are read at the start and after every 2,000 escapes. Whatever an escape
// leaks shows up as growth from one reading to the next.
//
//   kulifa_soak [--program PATH] [--escapes N] [--every N] [--out FILE]
//
// It reports and does not judge: exit code 0 when every reading was taken, 1 (with a message)
// when something could not be measured (the program ended, the fly stopped escaping).

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/shape.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcStatus.h"
#include "XDriver.h"
#include "XSession.h"

namespace {

using namespace std::chrono_literals;
using e2e::XDriver;

struct Reading {
    int escapes = 0;
    long rssKb = 0;
    long hwmKb = 0;
    int openFiles = 0;
    long xResources = 0;
    std::map<std::string, long> byType;
    unsigned long pixmapBytes = 0;
    double secondsSoFar = 0;
};

int OpenFiles(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

// The X resources of the client that owns `window`, by type, as the server counts them.
bool XResources(XDriver& x, Window window, Reading& r) {
    int count = 0;
    XResClient* clients = nullptr;
    if (!XResQueryClients(x.Raw(), &count, &clients)) return false;
    XID base = 0;
    for (int i = 0; i < count; ++i)
        if ((window & ~clients[i].resource_mask) == clients[i].resource_base) base = clients[i].resource_base;
    XFree(clients);
    if (!base) return false;
    int types = 0;
    XResType* list = nullptr;
    if (!XResQueryClientResources(x.Raw(), base, &types, &list)) return false;
    r.xResources = 0;
    for (int i = 0; i < types; ++i) {
        char* name = XGetAtomName(x.Raw(), list[i].resource_type);
        r.byType[name ? name : "?"] = list[i].count;
        r.xResources += list[i].count;
        if (name) XFree(name);
    }
    XFree(list);
    XResQueryClientPixmapBytes(x.Raw(), base, &r.pixmapBytes);
    return true;
}

// The middle of the largest input rectangle of the fly, in root coordinates.
bool Target(XDriver& x, Window fly, int& tx, int& ty) {
    const auto g = x.Geometry(fly);
    const auto shape = x.Shape(fly, ShapeInput);
    if (!g || !g->viewable || !shape || shape->empty()) return false;
    const auto best = std::max_element(shape->begin(), shape->end(), [](const auto& a, const auto& b) {
        return (a.right - a.left) * (a.bottom - a.top) < (b.right - b.left) * (b.bottom - b.top);
    });
    tx = g->left + (best->left + best->right) / 2;
    ty = g->top + (best->top + best->bottom) / 2;
    return true;
}

long Count(const Reading& r, const char* type) {
    auto it = r.byType.find(type);
    return it == r.byType.end() ? 0 : it->second;
}

std::string Table(const std::vector<Reading>& readings) {
    std::ostringstream s;
    s << "| escapes | RSS kB | VmHWM kB | open files | X resources | windows | pixmaps | GCs | pixmap bytes "
         "| "
         "seconds |\n|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const Reading& r : readings) {
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.1f", r.secondsSoFar);
        s << "| " << r.escapes << " | " << r.rssKb << " | " << r.hwmKb << " | " << r.openFiles << " | "
          << r.xResources << " | " << Count(r, "WINDOW") << " | " << Count(r, "PIXMAP") << " | "
          << Count(r, "GC") << " | " << r.pixmapBytes << " | " << secs << " |\n";
    }
    s << "\nX resources at the start, by type:";
    for (const auto& [type, n] : readings.front().byType) s << ' ' << type << ' ' << n << ';';
    s << "\n";
    const Reading& a = readings.front();
    const Reading& b = readings.back();
    // The first 2,000 escapes warm caches (font engines, pixmap caches); growth after that is
    // what would keep on growing.
    const Reading& warm = readings.size() > 1 ? readings[1] : a;
    char line[256];
    std::snprintf(line, sizeof line,
                  "\nRSS at the end / at the start: %.3f; at the end / after the first %d escapes: %.3f\n",
                  static_cast<double>(b.rssKb) / a.rssKb, warm.escapes,
                  static_cast<double>(b.rssKb) / warm.rssKb);
    s << line;
    s << "open files: " << a.openFiles << " -> " << b.openFiles << "; X resources: " << a.xResources << " -> "
      << b.xResources << "; pixmap bytes: " << a.pixmapBytes << " -> " << b.pixmapBytes << "\n";
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    std::string program = KULIFA_SOAK_PROGRAM;
    std::string out = KULIFA_SOAK_OUT;
    int escapes = 20000;
    int every = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--program")
            program = argv[i + 1];
        else if (a == "--escapes")
            escapes = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--every")
            every = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--out")
            out = argv[i + 1];
        else {
            std::cerr << "kulifa_soak: unknown option " << a << "\n";
            return 1;
        }
    }
    try {
        e2e::XSession session;
        XDriver& x = session.Driver();
        x.MovePointer(5, 740);
        auto& fly = session.Launch(program);
        const Window w = x.WaitForWindow("MainForm", 10s, true);
        if (!w) throw std::runtime_error("the fly did not appear");
        // Let the start settle: the icon docks after the first paint.
        std::this_thread::sleep_for(1s);

        std::vector<Reading> readings;
        const auto start = std::chrono::steady_clock::now();
        auto read = [&](int done) {
            Reading r;
            r.escapes = done;
            r.rssKb = bench::StatusNumber(fly.Pid(), "VmRSS");
            r.hwmKb = bench::StatusNumber(fly.Pid(), "VmHWM");
            r.openFiles = OpenFiles(fly.Pid());
            if (r.rssKb < 0 || r.openFiles < 0) throw std::runtime_error("the program ended");
            if (!XResources(x, w, r))
                throw std::runtime_error("the X server did not count the program's resources");
            r.secondsSoFar = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            readings.push_back(r);
            std::cerr << "  " << done << " escapes, RSS " << r.rssKb << " kB, " << r.xResources
                      << " X resources\n";
        };
        read(0);
        int retries = 0;
        for (int done = 0; done < escapes;) {
            int tx = 0, ty = 0;
            if (!x.WaitFor([&] { return Target(x, w, tx, ty); }, 2s))
                throw std::runtime_error("the fly is not on the screen after " + std::to_string(done) +
                                         " escapes");
            if (x.PointerPosition() == std::pair{tx, ty}) x.MovePointer(tx + 1, ty);
            const auto before = x.Geometry(w);
            x.MovePointer(tx, ty);
            const bool moved = x.WaitFor(
                [&] {
                    const auto g = x.Geometry(w);
                    return g && g->viewable && (g->left != before->left || g->top != before->top);
                },
                2s);
            if (!moved) {
                // Landed where it was, or under the pointer: try again from elsewhere.
                if (++retries > 100) throw std::runtime_error("the fly stopped escaping");
                x.MovePointer(1, 1);
                continue;
            }
            if (++done % every == 0 || done == escapes) read(done);
        }
        const std::string table = Table(readings) + "touches that brought no escape and were tried again: " +
                                  std::to_string(retries) + "\n";
        std::cout << table;
        std::ofstream(out) << table;
        std::cerr << "written to " << out << "\n";
    } catch (const std::exception& e) {
        std::cerr << "kulifa_soak: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
