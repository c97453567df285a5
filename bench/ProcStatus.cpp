/*
 * Reads figures about a running process from text files under /proc and from its CPU clock.
 * NumberIn is the shared line reader behind the two number lookups and the per-thread switch
 * counts. Nothing is cached: each call opens its files again, so two figures read in turn come
 * from slightly different moments. For switches over a period, a caller takes two
 * ReadThreadSwitches snapshots and hands them to Difference.
 */
#include "ProcStatus.h"

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace bench {
namespace {

// The colon is part of the prefix, so "Pss" does not match "Pss_Anon:". strtol skips the blanks
// and stops before " kB". An unreadable file gives -1, like a missing key.
long NumberIn(const std::string& statusPath, const std::string& key) {
    std::ifstream in(statusPath);
    const std::string prefix = key + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

}  // namespace

long StatusNumber(pid_t pid, const std::string& key) {
    return NumberIn("/proc/" + std::to_string(pid) + "/status", key);
}

long RollupNumber(pid_t pid, const std::string& key) {
    return NumberIn("/proc/" + std::to_string(pid) + "/smaps_rollup", key);
}

// Seconds and nanoseconds both become ms: 2 s and 500,000 ns give 2000.5.
double CpuMs(pid_t pid) {
    clockid_t clock{};
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return -1;
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::vector<ThreadSwitches> ReadThreadSwitches(pid_t pid) {
    std::vector<ThreadSwitches> out;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string dir = entry.path().string();
        ThreadSwitches t;
        t.tid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
        std::ifstream(dir + "/comm") >> t.name;
        t.voluntary = NumberIn(dir + "/status", "voluntary_ctxt_switches");
        t.involuntary = NumberIn(dir + "/status", "nonvoluntary_ctxt_switches");
        // A thread that ended between the listing and the read has no numbers.
        if (t.voluntary >= 0) out.push_back(t);
    }
    return out;
}

std::vector<std::pair<long, std::string>> ResidentByMapping(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, long> kb;
    std::string name = "[anon]";
    for (std::string line; std::getline(in, line);) {
        // Mapping lines start with "start-end perms", field lines with "Name:".
        const auto space = line.find(' ');
        // A "-" before the first space marks a mapping line; its name holds for the Rss lines up
        // to the next one. "/usr/lib/libX.so" is filed under "libX.so", so mappings whose files
        // share a base name add up.
        if (space != std::string::npos && line.find('-') < space) {
            std::istringstream fields(line);
            std::string range, perms, offset, dev, inode, path;
            fields >> range >> perms >> offset >> dev >> inode >> path;
            name = path.empty() || path[0] == '[' ? "[anon]" : path.substr(path.find_last_of('/') + 1);
        } else if (line.rfind("Rss:", 0) == 0) {
            kb[name] += std::strtol(line.c_str() + 4, nullptr, 10);
        }
    }
    std::vector<std::pair<long, std::string>> out;
    for (const auto& [n, k] : kb) out.emplace_back(k, n);
    std::sort(out.begin(), out.end(), std::greater<>());
    return out;
}

SwitchDelta Difference(pid_t pid, const std::vector<ThreadSwitches>& before,
                       const std::vector<ThreadSwitches>& after) {
    SwitchDelta d;
    std::ostringstream by;
    for (const auto& a : after) {
        // A thread missing from `before` keeps its full count: 30 then 42 switches count 12, a new
        // thread with 5 counts 5.
        long n = a.voluntary + a.involuntary;
        for (const auto& b : before)
            if (b.tid == a.tid) n -= b.voluntary + b.involuntary;
        ++d.threads;
        d.all += n;
        if (a.tid == pid) d.main = n;
        if (n) by << (by.tellp() > 0 ? ", " : "") << a.name << " " << n;
    }
    d.byThread = by.str();
    return d;
}

}  // namespace bench
