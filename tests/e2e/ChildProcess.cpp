/*
 * Forks and execs a program in a process group of its own, with stdout and stderr sent to
 * temporary files that can be read while it runs. Wait and Stop both poll through Running, the one
 * place that reaps the child and records its exit status. Result therefore holds nothing useful
 * until one of them has seen the child end. Destruction stops the group first and then deletes the
 * output files.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace e2e {

std::string ExitStatus::Describe() const {
    std::ostringstream s;
    if (exited)
        s << "exit code " << code;
    else if (signaled)
        s << "killed by signal " << signal << " (" << strsignal(signal) << ")"
          << (coreDumped ? ", core dumped" : "");
    else
        s << "still running";
    return s.str();
}

std::vector<std::string> CleanEnvironment() {
    static const char* const kDropped[] = {
        "DISPLAY=",         "WAYLAND_DISPLAY=",  "WAYLAND_SOCKET=",  "XAUTHORITY=",
        "QT_QPA_PLATFORM=", "XDG_SESSION_TYPE=", "XDG_RUNTIME_DIR=", "DBUS_SESSION_BUS_ADDRESS=",
        "KULIFA_BACKEND="};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        bool drop = false;
        // Each entry ends in '=', so "DISPLAY=:0" is dropped while a longer name that merely
        // starts with DISPLAY is kept.
        for (const char* d : kDropped) drop = drop || std::strncmp(*e, d, std::strlen(d)) == 0;
        if (!drop) env.emplace_back(*e);
    }
    return env;
}

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// mkstemp replaces the X's in place, hence the writable copy; the caller's string becomes the real
// name, which the destructor later unlinks.
int OpenLog(std::string& pathTemplate) {
    std::vector<char> buf(pathTemplate.begin(), pathTemplate.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0) throw std::runtime_error("cannot create " + pathTemplate + ": " + std::strerror(errno));
    pathTemplate = buf.data();
    return fd;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::string& logDir, int extraFd) {
    // Without a slash, npos + 1 wraps to 0 and the whole path is kept.
    std::string base = path.substr(path.find_last_of('/') + 1);
    outPath_ = logDir + "/" + base + ".out.XXXXXX";
    errPath_ = logDir + "/" + base + ".err.XXXXXX";
    int outFd = OpenLog(outPath_);
    int errFd = OpenLog(errPath_);

    // Everything the child needs is built before fork: only async-signal-safe calls after it.
    std::vector<std::string> argStore{path};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Points into argStore's strings, so argStore must not grow from here on.
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = env;
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = getpid();

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would ever come; a changed
        // parent pid reveals that.
        if (getppid() != parent) _exit(127);
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        // Clears close-on-exec, which would otherwise close the descriptor at execve.
        if (extraFd >= 0) fcntl(extraFd, F_SETFD, 0);
        execve(path.c_str(), argv.data(), envp.data());
        const char msg[] = "exec failed\n";
        (void)!write(2, msg, sizeof msg - 1);
        _exit(127);
    }
    setpgid(pid_, pid_);  // also here, so a kill right after the fork reaches the group
    close(outFd);
    close(errFd);
}

ChildProcess::~ChildProcess() {
    Stop();
    unlink(outPath_.c_str());
    unlink(errPath_.c_str());
}

bool ChildProcess::Running() {
    if (reaped_) return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == 0) return true;
    // An error from waitpid also counts as ended and leaves status_ at its defaults. A child can
    // be reaped only once, so later calls must return early.
    reaped_ = true;
    if (r == pid_) {
        status_.exited = WIFEXITED(st);
        status_.code = status_.exited ? WEXITSTATUS(st) : 0;
        status_.signaled = WIFSIGNALED(st);
        status_.signal = status_.signaled ? WTERMSIG(st) : 0;
        status_.coreDumped = status_.signaled && WCOREDUMP(st);
    }
    return false;
}

// Checks the child before the deadline, so even a zero timeout returns true for one that has
// already ended.
bool ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return;
    if (Running()) {
        // The negative pid addresses the whole group, which has the child's pid as its id.
        kill(-pid_, SIGTERM);
        if (!Wait(grace)) {
            kill(-pid_, SIGKILL);
            Wait(std::chrono::milliseconds(5000));
        }
    }
    // Whatever the child left in its group goes too.
    kill(-pid_, SIGKILL);
}

std::string ChildProcess::Stdout() const { return ReadFile(outPath_); }
std::string ChildProcess::Stderr() const { return ReadFile(errPath_); }

}  // namespace e2e
