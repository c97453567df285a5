#pragma once
// A program started for a test: its own process group (so helpers it starts die with it), killed
// when the test process dies, stdout and stderr kept in files for the failure message.

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

struct ExitStatus {
    bool exited = false;  // returned from main or called exit
    int code = 0;
    bool signaled = false;
    int signal = 0;
    bool coreDumped = false;
    std::string Describe() const;
};

// The test process's environment without the variables that would point a child at another
// display, toolkit backend or session bus than the one the test chose.
std::vector<std::string> CleanEnvironment();

class ChildProcess {
public:
    // Starts `path` with `args` and exactly `env` ("NAME=value"). `logDir` receives the
    // output files; `extraFd`, if not -1, stays open in the child under the same number.
    ChildProcess(const std::string& path, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, const std::string& logDir, int extraFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();
    // Waits up to `timeout` for the child to end by itself; false if it is still running.
    bool Wait(std::chrono::milliseconds timeout);
    // SIGTERM to the group, then SIGKILL if it has not gone after `grace`. Reaps the child.
    void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
    const ExitStatus& Result() const { return status_; }
    std::string Stdout() const;
    std::string Stderr() const;

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    ExitStatus status_;
    std::string outPath_;
    std::string errPath_;
};

}  // namespace e2e
