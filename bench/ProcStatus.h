#pragma once
// What /proc says about a running process: its memory, its CPU time and the context switches
// of each of its threads (a toolkit's helper threads wake up too, not only the main one).

#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

struct ThreadSwitches {
    pid_t tid = 0;
    std::string name;  // the thread's comm
    long voluntary = 0;
    long involuntary = 0;
};

// The number in the "key:" line of /proc/<pid>/status ("VmHWM" gives kB); -1 if there is none.
long StatusNumber(pid_t pid, const std::string& key);

// The number in the "key:" line of /proc/<pid>/smaps_rollup ("Pss", "Private_Dirty": kB); -1 if none.
long RollupNumber(pid_t pid, const std::string& key);

// User plus system CPU time of the whole process (all threads, ended ones too), in ms, to the
// nanosecond rather than the clock tick /proc/<pid>/stat counts in; -1 if the process is gone.
double CpuMs(pid_t pid);

// One entry per thread now in the process; empty if the process is gone.
std::vector<ThreadSwitches> ReadThreadSwitches(pid_t pid);

// Resident kB by mapped file ("[anon]" for the rest), largest first: where a peak comes from.
std::vector<std::pair<long, std::string>> ResidentByMapping(pid_t pid);

// Voluntary and involuntary switches from `before` to `after`: every switch of a thread present
// at both, and all of a thread that appeared in between.
struct SwitchDelta {
    long all = 0;
    long main = 0;         // the thread whose id is the process id
    std::string byThread;  // "name(tid) n, ..." for the threads that switched
    int threads = 0;
};
SwitchDelta Difference(pid_t pid, const std::vector<ThreadSwitches>& before,
                       const std::vector<ThreadSwitches>& after);

}  // namespace bench
