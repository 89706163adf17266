// The Windows form of the storage-location tests across real processes: the probe program is
// copied into a fresh folder under a name of its own and started with CreateProcessW, so that the
// named mutex (CreateMutexW), the executable's path (GetModuleFileNameW, with '\' between
// folders) and the folders and files next to it are the Windows ones.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "probe_report.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

using Quibs::Testing::ExpectWellFormedId;
using Quibs::Testing::Hex;
using Quibs::Testing::kIdFile;
using Quibs::Testing::ParseProbeReport;
using Quibs::Testing::ReadText;
using Report = Quibs::Testing::ProbeReport;

constexpr DWORD kWaitMs = 20000;

// The folder as the engine reports it: '\' between folders, with the trailing separator.
std::string Backslashed(std::string path) {
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

// A started probe with its standard output on a pipe. The destructor ends a probe that still
// runs (TerminateProcess on the process this test started) and closes its handles.
class Probe {
public:
    static std::unique_ptr<Probe> Start(const std::string& path, const char* argument) {
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE read = nullptr;
        HANDLE write = nullptr;
        if (!CreatePipe(&read, &write, &inherit, 0)) {
            ADD_FAILURE() << "CreatePipe: " << GetLastError();
            return nullptr;
        }
        SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = write;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring command = L"\"" + std::filesystem::u8path(path).wstring() + L"\"";
        if (argument != nullptr) {
            command += L" " + std::filesystem::path(argument).wstring();
        }
        PROCESS_INFORMATION process = {};
        const BOOL started =
            CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
        CloseHandle(write);
        if (!started) {
            ADD_FAILURE() << "CreateProcessW " << path << ": " << GetLastError();
            CloseHandle(read);
            return nullptr;
        }
        CloseHandle(process.hThread);
        std::unique_ptr<Probe> probe(new Probe());
        probe->process_ = process.hProcess;
        probe->output_ = read;
        return probe;
    }

    ~Probe() {
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, kWaitMs);
        }
        CloseHandle(process_);
        CloseHandle(output_);
    }

    // Reads until the output holds text, the pipe ends or the time runs out.
    bool WaitForOutput(const std::string& text, DWORD timeoutMs) {
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        while (out_.find(text) == std::string::npos) {
            DWORD available = 0;
            if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr)) {
                return false;  // the probe closed its end
            }
            if (available == 0) {
                if (GetTickCount64() >= deadline) {
                    return false;
                }
                Sleep(5);
                continue;
            }
            char buffer[4096];
            DWORD got = 0;
            if (!ReadFile(output_, buffer, sizeof(buffer) < available ? sizeof(buffer) : available, &got, nullptr)) {
                return false;
            }
            out_.append(buffer, got);
        }
        return true;
    }

    // Reads to the end of the output and waits for the exit code (-1 on time-out).
    int Wait() {
        WaitForOutput(std::string(1, '\0'), kWaitMs);  // a text that never comes: read to the end
        if (WaitForSingleObject(process_, kWaitMs) != WAIT_OBJECT_0) {
            return -1;
        }
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<int>(code);
    }

    void Terminate() {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, kWaitMs);
    }

    const std::string& Out() const { return out_; }

private:
    Probe() = default;
    HANDLE process_ = nullptr;
    HANDLE output_ = nullptr;
    std::string out_;
};

class StorageInstancesWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        probe_ = dir_.Path("probe_" + std::to_string(GetCurrentProcessId()) + ".exe");
        std::filesystem::copy_file(INSTANCE_PROBE_PATH, std::filesystem::u8path(probe_));
    }

    Report RunOnce() {
        std::unique_ptr<Probe> probe = Probe::Start(probe_, nullptr);
        if (probe == nullptr) {
            return Report();
        }
        EXPECT_EQ(probe->Wait(), 0) << probe->Out();
        return ParseProbeReport(probe->Out());
    }

    std::unique_ptr<Probe> StartHolding() {
        std::unique_ptr<Probe> probe = Probe::Start(probe_, "hold");
        if (probe != nullptr) {
            // Standard output is in text mode: the line ends in "\r\n".
            EXPECT_TRUE(probe->WaitForOutput("end\r\n", kWaitMs)) << probe->Out();
        }
        return probe;
    }

    Quibs::Testing::TempDir dir_;
    std::string probe_;
};

TEST_F(StorageInstancesWin32Test, FirstCopyUsesWritepathBesideTheProgram) {
    const Report report = RunOnce();
    const std::string folder = Backslashed(dir_.Path() + "/");
    EXPECT_EQ(report.at("module"), folder);
    EXPECT_EQ(report.at("instance"), "0");
    EXPECT_EQ(report.at("writepath"), folder + "writepath\\");
    EXPECT_EQ(report.at("cachepath"), folder + "writecache\\cached.bin");
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(dir_.Path("writepath"))));
    EXPECT_EQ(report.at("idfile_after_constructor"), "yes");

    const std::string id = report.at("id");
    ExpectWellFormedId(id);
    EXPECT_EQ(Hex(ReadText(dir_.Path("writepath/") + kIdFile)), id);
    EXPECT_EQ(RunOnce().at("id"), id);  // read back on the next start
}

TEST_F(StorageInstancesWin32Test, SecondCopyWhileTheFirstRunsGetsInstanceOne) {
    std::unique_ptr<Probe> first = StartHolding();
    ASSERT_NE(first, nullptr);
    const Report firstReport = ParseProbeReport(first->Out());
    EXPECT_EQ(firstReport.at("instance"), "0");

    const Report second = RunOnce();
    EXPECT_EQ(second.at("instance"), "1");
    EXPECT_EQ(second.at("writepath"), Backslashed(dir_.Path("writepath_1/")));
    EXPECT_NE(second.at("id"), firstReport.at("id"));
    EXPECT_EQ(Hex(ReadText(dir_.Path("writepath_1/") + kIdFile)), second.at("id"));

    // The second copy has ended: its number is free again while the first still holds 0.
    EXPECT_EQ(RunOnce().at("instance"), "1");

    first->Terminate();
    // The system released the first copy's mutex with its process.
    const Report fourth = RunOnce();
    EXPECT_EQ(fourth.at("instance"), "0");
    EXPECT_EQ(fourth.at("id"), firstReport.at("id"));
}

}  // namespace
