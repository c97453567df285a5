// The Windows installer under Wine's msiexec, in a Windows session of the tests' own (Wine's
// shell with tint2 holding its tray): a per-user installation puts the exe in the user's
// programs folder with a Start-menu shortcut and an "Apps & features" entry with the icon and the
// version; the installed exe starts and shows the fly at its place; uninstalling leaves nothing
// of it in the user's profile or the registry. Run only against the Windows builds (the suite's
// name ends in Windows); KULIFA_E2E_MSI names the installer of the build under test.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "XSession.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const char* kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

class InstallerTestWindows : public ::testing::Test {
protected:
    void SetUp() override {
        msi_ = e2e::EnvOr("KULIFA_E2E_MSI");
        if (msi_.empty()) GTEST_SKIP() << "KULIFA_E2E_MSI names no installer";
        ASSERT_TRUE(fs::exists(msi_)) << msi_ << " does not exist: scripts/build-windows.sh makes it";
        session_ = std::make_unique<e2e::XSession>();
        ASSERT_TRUE(session_->UnderWine()) << "no Wine prefix (KULIFA_E2E_WINE_TEMPLATE)";
        for (const auto& user : fs::directory_iterator(session_->WinePrefix() + "/drive_c/users"))
            if (user.path().filename() != "Public") profile_ = user.path();
        ASSERT_FALSE(profile_.empty()) << "the Wine prefix has no user profile";
    }

    // A program of Wine's own (C:\windows\system32) in the session: its exit code and output.
    int System(const std::string& exe, const std::vector<std::string>& args, std::string* out = nullptr) {
        e2e::ChildProcess& p =
            session_->Launch(session_->WinePrefix() + "/drive_c/windows/system32/" + exe, args);
        if (!p.Wait(120s)) {
            ADD_FAILURE() << exe << " did not finish within 120 s";
            return -1;
        }
        if (out) *out = p.Stdout();
        return p.Result().exited ? p.Result().code : -1;
    }
    int Msiexec(const char* action) {
        return System("msiexec.exe", {action, "Z:" + WindowsPath(msi_), "/qn"});
    }
    // The registry keys and values under KEY, or "" when there is no such key; in both views of
    // a 64-bit system (a 32-bit package's entries are in the 32-bit one).
    std::string Registry(const std::string& key) {
        std::string all;
        for (const char* view : {"/reg:64", "/reg:32"}) {
            std::string out;
            if (System("reg.exe", {"query", key, "/s", view}, &out) == 0) all += out;
        }
        return all;
    }
    // The user's keys and values, one a line, without what the installer service keeps for
    // itself (its own keys, left empty, as Windows has them anyway) and Wine's own settings.
    std::set<std::string> UserRegistry() {
        std::set<std::string> kept;
        std::istringstream lines(Registry("HKCU\\Software"));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty() && line.find("HKEY_CURRENT_USER\\Software\\Microsoft\\Installer") != 0 &&
                line.find("HKEY_CURRENT_USER\\Software\\Wine") != 0)
                kept.insert(line);
        }
        return kept;
    }
    // What `now` has that `before` had not.
    static std::vector<std::string> Added(const std::set<std::string>& before,
                                          const std::set<std::string>& now) {
        std::vector<std::string> added;
        for (const auto& x : now)
            if (!before.count(x)) added.push_back(x);
        return added;
    }
    // Every path in the user's profile but the installer service's own folder (which Windows
    // has anyway); what is in that folder counts.
    std::set<std::string> ProfileFiles() const {
        std::set<std::string> all;
        const fs::path service = profile_ / "AppData/Roaming/Microsoft/Installer";
        for (const auto& e : fs::recursive_directory_iterator(profile_))
            if (e.path() != service) all.insert(e.path().string());
        return all;
    }
    static std::string WindowsPath(std::string path) {
        for (char& c : path)
            if (c == '/') c = '\\';
        return path;
    }

    std::string msi_;
    std::unique_ptr<e2e::XSession> session_;
    fs::path profile_;
};

TEST_F(InstallerTestWindows, InstallsStartsAndUninstallsLeavingNothing) {
    const std::set<std::string> before = ProfileFiles();
    const fs::path programs = profile_ / "AppData/Local/Programs";
    const bool programsBefore = fs::exists(programs);
    const std::set<std::string> registryBefore = UserRegistry();

    ASSERT_EQ(Msiexec("/i"), 0) << "msiexec /i " << msi_;
    const fs::path exe = programs / "Kulifa 2/Kulifa2.exe";
    EXPECT_TRUE(fs::exists(exe)) << "not in the user's programs folder: " << exe;
    EXPECT_TRUE(fs::exists(profile_ / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Kulifa 2.lnk"))
        << "no shortcut in the user's Start menu";
    // Apps & features: the entry (Wine keeps every one under HKLM) and the product's icon.
    const std::string entries =
        Registry(std::string("HKCU\\") + kUninstall) + Registry(std::string("HKLM\\") + kUninstall);
    EXPECT_NE(entries.find("DisplayName    REG_SZ    Kulifa 2"), std::string::npos) << entries;
    EXPECT_NE(entries.find("DisplayVersion    REG_SZ    " KULIFA_E2E_VERSION), std::string::npos) << entries;
    const std::string products = Registry("HKCU\\Software\\Microsoft\\Installer\\Products");
    EXPECT_NE(products.find("ProductIcon"), std::string::npos) << "no icon for Apps & features:\n"
                                                               << products;
    EXPECT_NE(products.find("Kulifa2.ico"), std::string::npos) << products;

    // The installed exe, started as the shortcut starts it, shows the fly at its place.
    if (fs::exists(exe)) {
        e2e::ChildProcess& program = session_->Launch(exe.string());
        e2e::XDriver& x = session_->Driver();
        const Window fly = x.WaitForWindow("MainForm", 30s);
        ASSERT_NE(fly, 0u) << "the installed program showed no fly; "
                           << (program.Running() ? "still running" : program.Result().Describe()) << "\n"
                           << program.Stderr();
        std::optional<e2e::WindowGeometry> g;
        EXPECT_TRUE(x.WaitFor([&] {
            return (g = x.Geometry(fly)) && g->viewable && g->left == 333 && g->top == 216;
        })) << "the fly is not shown at 333,216";
        program.Stop();
    }

    ASSERT_EQ(Msiexec("/x"), 0) << "msiexec /x " << msi_;
    EXPECT_EQ(Added(before, ProfileFiles()), std::vector<std::string>{})
        << "left behind in the user's profile";
    EXPECT_EQ(fs::exists(programs), programsBefore)
        << "the programs folder, made by the installation, is left";
    EXPECT_EQ(Registry("HKCU\\Software\\Kulifa 2"), "") << "the program's registry key is left";
    const std::string after = Registry(std::string("HKCU\\") + kUninstall) +
                              Registry(std::string("HKLM\\") + kUninstall) +
                              Registry("HKCU\\Software\\Microsoft\\Installer\\Products");
    EXPECT_EQ(after.find("Kulifa 2"), std::string::npos) << "the Apps & features entry is left:\n" << after;
    const std::set<std::string> registryAfter = UserRegistry();
    EXPECT_TRUE(Added(registryBefore, registryAfter).empty() && Added(registryAfter, registryBefore).empty())
        << "the user's registry differs from before the installation: added "
        << ::testing::PrintToString(Added(registryBefore, registryAfter)) << ", removed "
        << ::testing::PrintToString(Added(registryAfter, registryBefore));
}

}  // namespace
