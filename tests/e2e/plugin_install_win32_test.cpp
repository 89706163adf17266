// End-to-end tests of kvrelay.exe --install-plugin, --remove-plugin and --check on Windows (under
// Wine here): the real program, Steam found through the registry value its installer writes
// (written here into Wine's registry, and removed again), libraries and the game in folders of the
// test's own, and the game's holding its plugin played by this test loading the DLL. A registry
// key that is already there (a real Steam, a real game) is never touched: the case is skipped.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "games/game_build.h"
#include "games/truck_game.h"
#include "kvrelay_version.h"
#include "support/file_text.h"
#include "support/plugin_versions.h"
#include "support/steam_layout.h"
#include "support/temp_dir.h"

namespace Quibs::Testing {
namespace {

namespace fs = std::filesystem;

const std::string kRelayProgram = std::string(KVRELAY_BINARY_DIR) + "/kvrelay/kvrelay.exe";
const GameBuild& kWindows = kGameBuilds[1];
const TruckGame& kEts2 = kTruckGames[0];
// Not the relay's own ports: --check binds the port it checks for a moment, and Wine's sockets are
// this machine's.
const std::string kCheckPort = "47311";

std::wstring Wide(const std::string& utf8) { return fs::u8path(utf8).wstring(); }

// The path as the relay writes it: UTF-8, in Windows' separators.
std::string Shown(const std::string& path) {
    const std::u8string text = fs::u8path(path).make_preferred().u8string();
    return std::string(text.begin(), text.end());
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct RelayRun {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;  // standard output and standard error
};

// Runs the relay with the arguments, each quoted, and waits (bounded) for its end.
RelayRun RunRelay(const std::vector<std::string>& arguments) {
    RelayRun run;
    std::wstring command = L"\"" + Wide(kRelayProgram) + L"\"";
    for (const std::string& argument : arguments) command += L" \"" + Wide(argument) + L"\"";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe: " << GetLastError();
        return run;
    }
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = write;
    startup.hStdInput = nullptr;
    PROCESS_INFORMATION process = {};
    const BOOL started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(write);
    if (!started) {
        ADD_FAILURE() << "CreateProcessW: " << GetLastError();
        CloseHandle(read);
        return run;
    }
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) run.out.append(buffer, got);
    CloseHandle(read);
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "kvrelay.exe did not end";
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 10000);
    }
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

// A string value under HKEY_LOCAL_MACHINE that the test makes in a key that was not there, and
// removes again with the keys it made on the way.
class MachineValue {
public:
    MachineValue(const std::wstring& key, const std::wstring& name, const std::string& value) : key_(key) {
        HKEY probe = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &probe) == ERROR_SUCCESS) {
            RegCloseKey(probe);
            return;  // someone else's: left alone
        }
        // The first key on the way that is not there yet is the one to remove at the end.
        for (size_t at = key.find(L'\\');; at = key.find(L'\\', at + 1)) {
            const std::wstring part = key.substr(0, at);
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, part.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &probe) !=
                ERROR_SUCCESS) {
                made_ = part;
                break;
            }
            RegCloseKey(probe);
            if (at == std::wstring::npos) break;
        }
        HKEY opened = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                            &opened, nullptr) != ERROR_SUCCESS) {
            made_.clear();
            return;
        }
        const std::wstring text = Wide(value);
        ok_ = RegSetValueExW(opened, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        RegCloseKey(opened);
    }
    ~MachineValue() {
        if (!made_.empty()) {
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, made_.c_str());
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, made_.c_str(), KEY_WOW64_64KEY, 0);
        }
    }
    MachineValue(const MachineValue&) = delete;
    MachineValue& operator=(const MachineValue&) = delete;

    bool Ok() const { return ok_; }

private:
    std::wstring key_;
    std::wstring made_;
    bool ok_ = false;
};

class PluginInstallWin32Test : public ::testing::Test {
protected:
    // Steam in the folder, with a second library (its name beyond ASCII) holding the game's
    // Windows version; the game's folder.
    static std::string LayOutSteam(const TempDir& dir) {
        const std::string steam = dir.Path("Steam");
        const std::string library = dir.Path("Biblioth\xc3\xa8que Steam");
        SteamLayout::WriteLibraryFolders(steam + "/steamapps/libraryfolders.vdf", {steam, library});
        return SteamLayout::AddGame(library, kEts2, {"win_x64"});
    }

    std::string Plugin(const std::string& game) const { return SteamLayout::PluginPath(game, kWindows); }

    TempDir dir_;
};

// Found through either registry value Steam's installer may write: installed, a second run changes
// nothing, the check sees it; then removed.
TEST_F(PluginInstallWin32Test, SteamFoundThroughTheRegistryInstallOnceCheckAndRemove) {
    for (const wchar_t* key : {L"SOFTWARE\\Wow6432Node\\Valve\\Steam", L"SOFTWARE\\Valve\\Steam"}) {
        SCOPED_TRACE(fs::path(key).string());
        TempDir dir;
        const std::string game = LayOutSteam(dir);
        const MachineValue steam(key, L"InstallPath", Shown(dir.Path("Steam")));
        if (!steam.Ok()) GTEST_SKIP() << "Steam's registry key is there already (or cannot be made): left alone";

        const RelayRun first = RunRelay({"--install-plugin"});
        EXPECT_EQ(first.exitCode, 0u) << first.out;
        EXPECT_TRUE(Has(first.out, "Euro Truck Simulator 2, in \"" + Shown(game) + "\" (Steam library \"" +
                                       Shown(dir.Path("Biblioth\xc3\xa8que Steam")) + "\"):"))
            << first.out;
        EXPECT_TRUE(
            Has(first.out, "  Made the plugins folder and installed the plugin for the game's Windows version: \"" +
                               Shown(Plugin(game)) + "\" (version " KVRELAY_VERSION ")."))
            << first.out;
        EXPECT_EQ(ReadText(Plugin(game)), ReadText(KVRELAY_PLUGIN_PATH));

        const fs::path installed = fs::u8path(Plugin(game));
        const fs::file_time_type then = fs::last_write_time(installed) - std::chrono::hours(1);
        fs::last_write_time(installed, then);
        const RelayRun second = RunRelay({"--install-plugin"});
        EXPECT_EQ(second.exitCode, 0u) << second.out;
        EXPECT_TRUE(Has(second.out, "is already installed: \"" + Shown(Plugin(game)) + "\"")) << second.out;
        EXPECT_EQ(fs::last_write_time(installed), then);

        const RelayRun check = RunRelay({"--check", "--port", kCheckPort});
        EXPECT_TRUE(Has(check.out, "ok: Euro Truck Simulator 2: kvrelay's plugin " KVRELAY_VERSION
                                   " is installed for the game's Windows version: \"" +
                                       Shown(Plugin(game)) + "\""))
            << check.out;

        const RelayRun removed = RunRelay({"--remove-plugin"});
        EXPECT_EQ(removed.exitCode, 0u) << removed.out;
        EXPECT_TRUE(Has(removed.out, "Removed kvrelay's plugin \"" + Shown(Plugin(game)) + "\"")) << removed.out;
        EXPECT_FALSE(fs::exists(installed));
    }
}

// The game holds an older plugin of ours (this test loads it, as the game does): it can be neither
// updated nor removed, and the relay says to close the game. Once it is let go, both work.
TEST_F(PluginInstallWin32Test, APluginTheGameHoldsIsLeftAsItWasUntilTheGameCloses) {
    const std::string game = dir_.Path("Spiele/Euro Truck Simulator 2 \xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac");
    SteamLayout::MakeGameFolder(game, kEts2, {"win_x64"});
    SteamLayout::MakeParent(Plugin(game));
    const std::string older = WithPluginVersion(ReadText(KVRELAY_PLUGIN_PATH), "2.4.8");
    ASSERT_FALSE(older.empty());
    WriteText(Plugin(game), older);
    HMODULE held = LoadLibraryW(Wide(Plugin(game)).c_str());
    ASSERT_NE(held, nullptr) << GetLastError();

    const RelayRun update = RunRelay({"--install-plugin", "--game-dir", game});
    EXPECT_EQ(update.exitCode, 1u) << update.out;
    EXPECT_TRUE(Has(update.out, "Euro Truck Simulator 2, in \"" + Shown(game) + "\":")) << update.out;
    EXPECT_TRUE(Has(update.out, "Could not update the plugin for the game's Windows version in \"" +
                                    Shown(game + "/bin/win_x64/plugins") + "\": "))
        << update.out;
    EXPECT_TRUE(Has(update.out, "close the game and run kvrelay --install-plugin again")) << update.out;
    const RelayRun remove = RunRelay({"--remove-plugin", "--game-dir", game});
    EXPECT_EQ(remove.exitCode, 1u) << remove.out;
    EXPECT_TRUE(Has(remove.out, "Could not remove \"" + Shown(Plugin(game)) + "\": ")) << remove.out;
    EXPECT_TRUE(Has(remove.out, "close the game and run kvrelay --remove-plugin again")) << remove.out;
    EXPECT_EQ(ReadText(Plugin(game)), older);
    EXPECT_EQ(EntryCount(game + "/bin/win_x64/plugins"), 1u) << "no temporary file left";

    FreeLibrary(held);
    const RelayRun updated = RunRelay({"--install-plugin", "--game-dir", game});
    EXPECT_EQ(updated.exitCode, 0u) << updated.out;
    EXPECT_TRUE(
        Has(updated.out, "Updated the plugin for the game's Windows version from version 2.4.8 to " KVRELAY_VERSION))
        << updated.out;
    EXPECT_EQ(ReadText(Plugin(game)), ReadText(KVRELAY_PLUGIN_PATH));
}

// The value Setup writes for the game, naming a file that is gone: a problem, with the way to
// repair it.
TEST_F(PluginInstallWin32Test, TheCheckSaysWhenSetupsRegistryValueNamesAMissingFile) {
    const std::string missing = Shown(dir_.Path("kvrelay/kvrelay-telemetry.dll"));
    const MachineValue value(L"SOFTWARE\\SCS Software\\Euro Truck Simulator 2\\Plugins", L"kvrelay-telemetry", missing);
    if (!value.Ok()) GTEST_SKIP() << "the game's registry key is there already (or cannot be made): left alone";
    const RelayRun check = RunRelay({"--check", "--port", kCheckPort});
    EXPECT_EQ(check.exitCode, 1u) << check.out;
    EXPECT_TRUE(Has(check.out,
                    "problem: Euro Truck Simulator 2: the registry value kvrelay-telemetry under "
                    "HKEY_LOCAL_MACHINE\\SOFTWARE\\SCS Software\\Euro Truck Simulator 2\\Plugins names \"" +
                        missing + "\", which is not there"))
        << check.out;
}

}  // namespace
}  // namespace Quibs::Testing
