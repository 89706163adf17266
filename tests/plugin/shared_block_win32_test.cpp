// The plugin's block on Windows (run under Wine here): another object of its name, a block held
// open after a game crashed, a second game, the copy for a Linux relay under Wine, and the
// handles over many cycles.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "game_library.h"
#include "plugin/plugin_fixture.h"
#include "support/telemetry_record_builder.h"
#include "support/wait_until.h"
#include "telemetry/telemetry_fields.h"

namespace Quibs::Testing {
namespace {

// Runs the plugin in this process through game_ and checks its block as a named file mapping, plus
// the file copy made under Wine, whose drive Z: is by default the Unix root. A named object lives
// as long as somebody holds it, so several tests hold a handle themselves to stand for a relay or
// for a foreign object, and release it at the end. The second game is a child process, and the
// second copy of the plugin is a renamed library loaded into this process. TearDown reports the
// game rules that the plugin broke.
const std::string kLinuxCopy = std::string("Z:\\dev\\shm\\") + TelemetryRecord::BlockName;

// Wine's ntdll exports wine_get_version and that of Windows does not, so finding the symbol
// decides.
bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The Linux copy's bytes, read through the file; false when it cannot be read whole.
bool ReadLinuxCopy(std::array<uint8_t, TelemetryRecord::Size>* block) {
    // All three share flags are given because the open would be refused if another handle had the
    // file open for an access not shared here.
    HANDLE file = CreateFileA(kLinuxCopy.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD got = 0;
    const bool read = ReadFile(file, block->data(), static_cast<DWORD>(block->size()), &got, nullptr) != 0;
    CloseHandle(file);
    // ReadFile also succeeds when the file ends early, so the count is compared too: a shorter
    // copy gives false.
    return read && got == block->size();
}

DWORD HandleCount() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

class SharedBlockWin32Test : public PluginFixture {
protected:
    void TearDown() override {
        for (const std::string& violation : game_.Violations()) {
            ADD_FAILURE() << "the plugin broke the game's rules: " << violation;
        }
    }

    std::string RefusedInit() { return PluginFixture::RefusedInit(game_); }

    StandInGame game_;
};

TEST_F(SharedBlockWin32Test, UnderWineALinuxCopyHoldsTheSameBytesAndGoesWithTheGame) {
    if (!UnderWine()) {
        GTEST_SKIP() << "the Linux copy is made under Wine only";
    }
    StartDriving(game_);
    // 27.5 is exact in binary, so the value can be compared for equality after its way through the
    // block.
    game_.SetFloat("truck.speed", 27.5f);
    game_.Frame();
    Block copy = {};
    ASSERT_TRUE(ReadLinuxCopy(&copy));
    EXPECT_EQ(copy, ReadBlock());
    EXPECT_EQ(TelemetryRecord(copy.data()).Single(Field("speed").offset), 27.5f);
    const auto messages = PluginLines(game_, GameSdk::kLogMessage);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("in the block KVETS2_PLUGIN, and for a Linux relay in /dev/shm/KVETS2_PLUGIN"),
              std::string::npos)
        << messages[0];
    game_.Shutdown();
    EXPECT_EQ(GetFileAttributesA(kLinuxCopy.c_str()), INVALID_FILE_ATTRIBUTES) << "removed at shutdown";
}

TEST_F(SharedBlockWin32Test, AnotherKindOfObjectOfTheBlocksNameIsSaid) {
    // Mutexes and file mappings share one set of names, so this mutex keeps a mapping of the same
    // name from being made.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, TelemetryRecord::BlockName);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(RefusedInit(), "cannot make the telemetry block KVETS2_PLUGIN: another kind of object has that name");
    CloseHandle(mutex);
}

TEST_F(SharedBlockWin32Test, AReadyBlockHeldOpenAfterACrashSaysNotReadyAtOnce) {
    // A relay still holds the block that a crashed game left, ready.
    HANDLE held = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, TelemetryRecord::Size,
                                     TelemetryRecord::BlockName);
    ASSERT_NE(held, nullptr);
    void* view = MapViewOfFile(held, FILE_MAP_WRITE, 0, 0, TelemetryRecord::Size);
    ASSERT_NE(view, nullptr);
    const auto stale = TelemetryRecordBuilder().Ready().Set("speed", 30.0f);
    std::memcpy(view, stale.Data(), TelemetryRecord::Size);

    Load(game_);
    game_.SetTruck(600.0f);
    ASSERT_EQ(game_.Init(), GameSdk::kOk);
    // The checks read through the view opened before Init, not through ReadBlock, so they also
    // show that the plugin took over this object and did not write elsewhere.
    const auto* bytes = static_cast<const uint8_t*>(view);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(TelemetryRecord(bytes).Single(Field("speed").offset), 0.0f);
    game_.Start();
    game_.Frame();
    EXPECT_EQ(bytes[0], 1) << "the relay's view is the game's block";
    game_.Shutdown();
    // The held handle keeps the object alive past shutdown, so the flag is all that tells a relay
    // that the game has gone.
    EXPECT_EQ(bytes[0], 0) << "not ready once the game has gone";
    UnmapViewOfFile(view);
    CloseHandle(held);
}

TEST_F(SharedBlockWin32Test, ASecondGameLeavesTheFirstGamesBlockAloneAndAGameThatCrashedIsTakenOver) {
    std::string command =
        std::string("\"") + STAND_IN_GAME_PATH + "\" \"" + KVRELAY_PLUGIN_PATH + "\" --seconds 60 --game ats";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION first = {};
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &first))
        << GetLastError();
    // The child's output is not captured here, so its readiness is seen by polling the block.
    // ReadCopy is called directly because ReadBlock would record a test failure for each try made
    // before the block exists.
    const bool running = WaitUntil(
        [] {
            Block block = {};
            size_t held = 0;
            std::string reason;
            return Platform::WritableSharedMemory::ReadCopy(TelemetryRecord::BlockName, block.data(), block.size(),
                                                            &held, &reason) ==
                       Platform::WritableSharedMemory::ReadResult::Ok &&
                   block[0] == 1;
        },
        std::chrono::milliseconds(LoadedWaitMs));
    ASSERT_TRUE(running) << "the first game never made its block ready";

    EXPECT_EQ(RefusedInit(),
              "cannot make the telemetry block KVETS2_PLUGIN: another game's telemetry plugin is writing it "
              "(is a second game running?)");
    EXPECT_EQ(PluginHeader::Read(ReadBlock().data()).game, PluginHeader::kAts);

    // The first game crashes; its writer's lock goes with it.
    TerminateProcess(first.hProcess, 3);
    // TerminateProcess only starts the ending and may return before it is complete; the wait makes
    // sure that the process no longer holds the block or its lock when the next init runs.
    WaitForSingleObject(first.hProcess, 30000);
    CloseHandle(first.hProcess);
    CloseHandle(first.hThread);
    // The refused init left the library loaded, so it is unloaded and loaded again before the new
    // try.
    game_.Unload();
    Load(game_);
    game_.SetTruck(600.0f);
    ASSERT_EQ(game_.Init(), GameSdk::kOk);
    EXPECT_EQ(PluginHeader::Read(ReadBlock().data()).game, PluginHeader::kEts2);
}

// What a second copy of the plugin, loaded into the same game, logs (the game's log function
// takes no context).
std::vector<std::string> secondCopyLog;
void SecondCopyLog(int32_t, const char* message) { secondCopyLog.push_back(message); }
// This and AcceptChannel accept every registration, so the second copy's refusal cannot come from
// them.
int32_t AcceptEvent(uint32_t, GameSdk::EventCallback, void*) { return GameSdk::kOk; }
int32_t AcceptChannel(const char*, uint32_t, uint32_t, uint32_t, GameSdk::ChannelCallback, void*) {
    return GameSdk::kOk;
}

// The game loads the plugin from its plugins folder and from Setup's registration: the second
// copy refuses, and the first goes on writing the block.
TEST_F(SharedBlockWin32Test, ASecondCopyInTheSameGameRefusesAndTheFirstGoesOn) {
    StartDriving(game_);
    char folder[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof folder, folder), 0u);
    // The copy needs a path of its own: loading the same path again would return the module
    // already loaded, with the same global state. The process id keeps test runs at the same time
    // from sharing the file.
    const std::string copy =
        std::string(folder) + "kvrelay-telemetry-second-copy-" + std::to_string(GetCurrentProcessId()) + ".dll";
    ASSERT_TRUE(CopyFileA(KVRELAY_PLUGIN_PATH, copy.c_str(), FALSE)) << GetLastError();
    GameLibrary second;
    std::string error;
    ASSERT_TRUE(second.Open(copy, &error)) << error;
    auto init = reinterpret_cast<GameSdk::InitFunction>(second.Symbol(GameSdk::kInitSymbol));
    ASSERT_NE(init, nullptr);
    GameSdk::InitParams params = {};
    params.gameName = "Euro Truck Simulator 2";
    params.gameId = "eut2";
    params.gameVersion = GameSdk::MakeVersion(1, 18);
    params.log = &SecondCopyLog;
    params.registerForEvent = &AcceptEvent;
    params.registerForChannel = &AcceptChannel;
    secondCopyLog.clear();
    // The refusal has to come as a return value and one log line, with the first copy still loaded
    // and its block in use.
    EXPECT_EQ(init(GameSdk::kTelemetryApi_1_01, &params), GameSdk::kGenericError);
    ASSERT_EQ(secondCopyLog.size(), 1u);
    EXPECT_EQ(secondCopyLog[0],
              "kvrelay-telemetry: cannot make the telemetry block KVETS2_PLUGIN: the plugin is loaded twice in this "
              "game (a copy in the game's plugins folder and one that Setup registered?): remove one copy");
    // The library is closed first because Windows does not delete a DLL while it is loaded.
    second.Close();
    DeleteFileA(copy.c_str());

    // A new speed after the refusal shows that the first copy still writes the block: 12 must
    // arrive, and the ready flag must still be 1.
    game_.SetFloat("truck.speed", 12.0f);
    game_.Frame();
    const Block block = ReadBlock();
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(TelemetryRecord(block.data()).Single(Field("speed").offset), 12.0f);
}

TEST_F(SharedBlockWin32Test, CyclesAndReloadsLeaveNoHandle) {
    // One round first: what the system keeps after the first load (its own caches) is not the plugin's.
    Load(game_);
    ASSERT_EQ(game_.Init(), GameSdk::kOk);
    game_.Unload();
    // The count is taken with the library unloaded, the state in which CycleAndReload ends, so the
    // two counts can be compared exactly.
    const DWORD before = HandleCount();
    CycleAndReload(game_);
    EXPECT_EQ(HandleCount(), before);
    // A mapping's name goes with its last holder, so a block still found here would mean that
    // something is holding it.
    EXPECT_FALSE(BlockExists());
}

}  // namespace
}  // namespace Quibs::Testing
