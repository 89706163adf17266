#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "probe_report.h"
#include "support/file_text.h"
#include "support/pseudo_terminal.h"
#include "support/temp_dir.h"

// Storage locations and instance numbers across real processes. The probe program writes next
// to itself, so each test copies it into a fresh temporary folder under a name of its own (the
// instance lock is named after the executable's file name, so tests running in parallel never
// meet each other's locks).

namespace {

using Quibs::Testing::ExpectWellFormedId;
using Quibs::Testing::Hex;
using Quibs::Testing::kIdFile;
using Quibs::Testing::ParseProbeReport;
using Quibs::Testing::PseudoTerminal;
using Quibs::Testing::ReadText;
using Quibs::Testing::WriteText;
using Report = Quibs::Testing::ProbeReport;

class StorageInstancesTest : public ::testing::Test {
protected:
    void SetUp() override {
        probe_ = dir_.Path("probe_" + std::to_string(getpid()));
        std::filesystem::copy_file(INSTANCE_PROBE_PATH, probe_);
    }

    // Runs the probe to its end and returns its report.
    Report RunOnce() {
        PseudoTerminal::Result result = [&] {
            auto child = PseudoTerminal::StartProcess(probe_, {}, PseudoTerminal::Stdout::Pipe);
            return child ? child->Wait(20000) : PseudoTerminal::Result();
        }();
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return ParseProbeReport(result.output);
    }

    // Starts a probe that keeps running (holding its instance) once it has reported.
    std::unique_ptr<PseudoTerminal> StartHolding() {
        auto child = PseudoTerminal::StartProcess(probe_, {"hold"}, PseudoTerminal::Stdout::Pipe);
        if (child) {
            EXPECT_TRUE(child->WaitForOutput("end\n", 20000)) << child->Output();
        }
        return child;
    }

    Quibs::Testing::TempDir dir_;
    std::string probe_;
};

TEST_F(StorageInstancesTest, FirstCopyUsesWritepath) {
    const Report report = RunOnce();
    EXPECT_EQ(report.at("module"), dir_.Path() + "/");
    EXPECT_EQ(report.at("instance"), "0");
    EXPECT_EQ(report.at("writepath"), dir_.Path("writepath/"));
    EXPECT_EQ(report.at("cachepath"), dir_.Path("writecache/cached.bin"));
    EXPECT_TRUE(std::filesystem::is_directory(dir_.Path("writepath")));
    EXPECT_TRUE(std::filesystem::is_directory(dir_.Path("writecache")));
    EXPECT_EQ(report.at("idfile_after_constructor"), "yes");

    // A 16-byte file holding the identifier's bytes.
    const std::string id = report.at("id");
    ExpectWellFormedId(id);
    const std::string bytes = ReadText(dir_.Path("writepath/") + kIdFile);
    EXPECT_EQ(bytes.size(), 16u);
    EXPECT_EQ(Hex(bytes), id);

    // The next start reads it back.
    EXPECT_EQ(RunOnce().at("id"), id);
}

TEST_F(StorageInstancesTest, DamagedIdentifierFilesAreReplaced) {
    std::filesystem::create_directory(dir_.Path("writepath"));
    const std::string path = dir_.Path("writepath/") + kIdFile;
    const std::string cases[] = {
        std::string("0123456789"),              // 10 bytes: too short
        std::string("0123456789abcde") + '\0',  // the 16th byte is 0
        std::string(),                          // empty
    };
    for (const std::string& content : cases) {
        WriteText(path, content);
        const std::string id = RunOnce().at("id");
        ExpectWellFormedId(id);
        const std::string bytes = ReadText(path);
        EXPECT_EQ(bytes.size(), 16u);
        EXPECT_EQ(Hex(bytes), id);
        EXPECT_NE(Hex(bytes), Hex(content + std::string(16 - content.size(), '\0')));
    }
}

TEST_F(StorageInstancesTest, LongerIdentifierFileUsesItsFirstSixteenBytes) {
    std::filesystem::create_directory(dir_.Path("writepath"));
    const std::string path = dir_.Path("writepath/") + kIdFile;
    const std::string content = "ABCDEFGHIJKLMNOPtrailing";
    WriteText(path, content);
    EXPECT_EQ(RunOnce().at("id"), Hex(content.substr(0, 16)));
    EXPECT_EQ(ReadText(path), content);  // left as it was
}

TEST_F(StorageInstancesTest, IdentifierFileThatCannotBeWrittenStillGivesAnId) {
    // A folder where the file should be: it cannot be read or written as a file.
    std::filesystem::create_directories(dir_.Path("writepath/") + kIdFile);
    const std::string first = RunOnce().at("id");
    ExpectWellFormedId(first);
    const std::string second = RunOnce().at("id");
    ExpectWellFormedId(second);
    EXPECT_NE(first, second);  // nothing kept: a new one on every start
}

TEST_F(StorageInstancesTest, SecondCopyWhileTheFirstRunsGetsInstanceOne) {
    std::unique_ptr<PseudoTerminal> first = StartHolding();
    ASSERT_NE(first, nullptr);
    const Report firstReport = ParseProbeReport(first->Output());
    EXPECT_EQ(firstReport.at("instance"), "0");

    const Report second = RunOnce();
    EXPECT_EQ(second.at("instance"), "1");
    EXPECT_EQ(second.at("writepath"), dir_.Path("writepath_1/"));
    EXPECT_TRUE(std::filesystem::is_directory(dir_.Path("writepath_1")));
    // Its own identifier file, and a different identifier.
    ExpectWellFormedId(second.at("id"));
    EXPECT_NE(second.at("id"), firstReport.at("id"));
    EXPECT_EQ(Hex(ReadText(dir_.Path("writepath_1/") + kIdFile)), second.at("id"));
    EXPECT_EQ(Hex(ReadText(dir_.Path("writepath/") + kIdFile)), firstReport.at("id"));

    // A third copy meanwhile: 1 is free again (the second copy has ended), 0 still taken.
    const Report third = RunOnce();
    EXPECT_EQ(third.at("instance"), "1");
    EXPECT_EQ(third.at("id"), second.at("id"));  // instance 1's file, read back

    first->Signal(SIGTERM);
    first->Wait(20000);
    // With the first copy gone, its number is free again, and so is its identifier.
    const Report fourth = RunOnce();
    EXPECT_EQ(fourth.at("instance"), "0");
    EXPECT_EQ(fourth.at("id"), firstReport.at("id"));
}

}  // namespace
