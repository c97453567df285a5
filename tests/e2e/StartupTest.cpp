// Start-up against an X server that will not take the program, and of a program whose backends'
// modules are missing or broken: it says why on one line of its own and exits with code 1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "ChildProcess.h"
#include "XSession.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

// An Xvfb that lets in only the holders of one MIT-MAGIC-COOKIE-1, in a folder of its own.
class GuardedServer {
public:
    GuardedServer() {
        char tmpl[] = "/tmp/kulifa-e2e-auth-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        std::filesystem::create_directories(dir_ + "/runtime");
        std::filesystem::permissions(dir_ + "/runtime", std::filesystem::perms::owner_all);
        cookie_ = Cookie();
        // Xvfb reads the cookies it accepts from this file; no client is handed it.
        WriteAuthority(dir_ + "/server.auth", cookie_);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        xvfb_ = std::make_unique<ChildProcess>(
            FindProgram("Xvfb"),
            std::vector<std::string>{"-displayfd", std::to_string(fds[1]), "-auth", dir_ + "/server.auth",
                                     "-nolisten", "tcp", "-screen", "0", "640x480x24"},
            CleanEnvironment(), dir_, fds[1]);
        close(fds[1]);
        const std::string number = ReadDisplayNumber(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start");
        display_ = ":" + number;
    }
    ~GuardedServer() {
        xvfb_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& Display() const { return display_; }
    const std::string& Dir() const { return dir_; }

    // An Xauthority file with a cookie for this display that the server does not know.
    std::string WrongAuthority() const {
        const std::string path = dir_ + "/wrong.auth";
        WriteAuthority(path, Cookie());
        return path;
    }

    // The program's exit and its stderr, started on this display with this XAUTHORITY.
    std::pair<ExitStatus, std::string> Run(const std::string& authority) const {
        std::vector<std::string> env = CleanEnvironment();
        env.push_back("DISPLAY=" + display_);
        env.push_back("XAUTHORITY=" + authority);
        env.push_back("XDG_RUNTIME_DIR=" + dir_ + "/runtime");
        ChildProcess program(KULIFA_E2E_PROGRAM, {}, env, dir_);
        if (!program.Wait(10s)) return {ExitStatus{}, "still running after 10 s"};
        return {program.Result(), program.Stderr()};
    }

private:
    static std::string Cookie() {
        std::random_device rd;
        std::string c(16, '\0');
        for (char& b : c) b = static_cast<char>(rd());
        return c;
    }
    // One entry in the Xauthority format: family, address, display number, name, data.
    void WriteAuthority(const std::string& path, const std::string& cookie) const {
        auto field = [](std::ofstream& out, const std::string& s) {
            out.put(static_cast<char>(s.size() >> 8)).put(static_cast<char>(s.size() & 0xFF)) << s;
        };
        std::ofstream out(path, std::ios::binary);
        out.put(static_cast<char>(0xFF)).put(static_cast<char>(0xFF));  // FamilyWild: any host
        field(out, "");
        field(out, display_.empty() ? "" : display_.substr(1));
        field(out, "MIT-MAGIC-COOKIE-1");
        field(out, cookie);
    }

    std::string dir_;
    std::string display_;
    std::string cookie_;
    std::unique_ptr<ChildProcess> xvfb_;
};

std::string LastLine(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const auto at = text.rfind('\n');
    return at == std::string::npos ? text : text.substr(at + 1);
}

TEST(StartupOnARefusingDisplay, SaysAuthorizationWasRefusedAndExitsWithCodeOne) {
    GuardedServer server;
    for (const std::string& authority : {server.Dir() + "/none.auth", server.WrongAuthority()}) {
        const auto [status, err] = server.Run(authority);
        EXPECT_TRUE(status.exited && status.code == 1) << status.Describe() << "\n" << err;
        const std::string want = "cannot connect to display " + server.Display() + ": authorization refused";
        EXPECT_NE(LastLine(err).find(want), std::string::npos) << "with " << authority << ":\n" << err;
    }
}

TEST(StartupOnARefusingDisplay, SaysNoServerRunsOnAnUnusedDisplay) {
    std::vector<std::string> env = CleanEnvironment();
    env.push_back("DISPLAY=:4711");
    char tmpl[] = "/tmp/kulifa-e2e-noserver-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::filesystem::create_directories(std::string(tmpl) + "/runtime");
    std::filesystem::permissions(std::string(tmpl) + "/runtime", std::filesystem::perms::owner_all);
    env.push_back("XDG_RUNTIME_DIR=" + std::string(tmpl) + "/runtime");
    {
        ChildProcess program(KULIFA_E2E_PROGRAM, {}, env, tmpl);
        ASSERT_TRUE(program.Wait(10s));
        EXPECT_TRUE(program.Result().exited && program.Result().code == 1) << program.Result().Describe();
        EXPECT_EQ(program.Stderr(),
                  "Kulifa2: cannot connect to display :4711: no X server is running there (is "
                  "DISPLAY right?)\n");
    }
    std::filesystem::remove_all(tmpl);
}

// A copy of the program in a folder of its own, without its backends' modules, or with a file
// that is no module in one's place. Whatever the session asks for, the start names the module's
// file and the loader's reason: no fallback to the other backend hides a broken installation.
TEST(StartupWithoutItsModules, NamesTheModuleAndTheReasonAndExitsWithCodeOne) {
    char tmpl[] = "/tmp/kulifa-e2e-nomodules-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = std::filesystem::canonical(tmpl);
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::copy_file(KULIFA_E2E_PROGRAM, dir / "bin/Kulifa2");
    const std::filesystem::path modules = (dir / "bin" / KULIFA_E2E_MODULE_DIR).lexically_normal();
    struct Case {
        std::vector<std::string> env;
        std::string module;
        bool junk;  // a file that is no shared object in the module's place
    };
    const Case cases[] = {
        {{"KULIFA_BACKEND=x11", "DISPLAY=:4711"}, "x11.so", false},
        {{"DISPLAY=:4711"}, "x11.so", false},
        {{"KULIFA_BACKEND=wayland"}, "wayland.so", false},
        // With DISPLAY set, a Wayland session that fails falls back to X11; a missing module not.
        {{"WAYLAND_DISPLAY=wayland-4711", "DISPLAY=:4711"}, "wayland.so", false},
        {{"KULIFA_BACKEND=x11", "DISPLAY=:4711"}, "x11.so", true},
    };
    for (const Case& c : cases) {
        const std::filesystem::path module = modules / c.module;
        std::filesystem::remove_all(modules);
        std::string reason = module.string() + ": cannot open shared object file: No such file or directory";
        if (c.junk) {
            std::filesystem::create_directories(modules);
            std::ofstream(module) << "not a module\n";
            reason = module.string() + ": file too short";
        }
        std::vector<std::string> env = CleanEnvironment();
        env.insert(env.end(), c.env.begin(), c.env.end());
        ChildProcess program((dir / "bin/Kulifa2").string(), {}, env, dir.string());
        ASSERT_TRUE(program.Wait(10s));
        EXPECT_TRUE(program.Result().exited && program.Result().code == 1) << program.Result().Describe();
        EXPECT_EQ(program.Stderr(), "Kulifa2: cannot load " + module.string() + ": " + reason + "\n")
            << "with " << c.env.front();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
