#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "support/pseudo_terminal.h"
#include "support/temp_dir.h"

// Storage locations and instance numbers across real processes. The probe program writes next
// to itself, so each test copies it into a fresh temporary folder under a name of its own (the
// instance lock is named after the executable's file name, so tests running in parallel never
// meet each other's locks).

namespace {

using Quibs::Testing::PseudoTerminal;
using Report = std::map<std::string, std::string>;

Report Parse(const std::string& output) {
    Report report;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            report[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return report;
}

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
        return Parse(result.output);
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
}

TEST_F(StorageInstancesTest, SecondCopyWhileTheFirstRunsGetsInstanceOne) {
    std::unique_ptr<PseudoTerminal> first = StartHolding();
    ASSERT_NE(first, nullptr);
    const Report firstReport = Parse(first->Output());
    EXPECT_EQ(firstReport.at("instance"), "0");

    const Report second = RunOnce();
    EXPECT_EQ(second.at("instance"), "1");
    EXPECT_EQ(second.at("writepath"), dir_.Path("writepath_1/"));
    EXPECT_TRUE(std::filesystem::is_directory(dir_.Path("writepath_1")));

    // A third copy meanwhile: 1 is free again (the second copy has ended), 0 still taken.
    const Report third = RunOnce();
    EXPECT_EQ(third.at("instance"), "1");

    first->Signal(SIGTERM);
    first->Wait(20000);
    // With the first copy gone, its number is free again.
    EXPECT_EQ(RunOnce().at("instance"), "0");
}

}  // namespace
