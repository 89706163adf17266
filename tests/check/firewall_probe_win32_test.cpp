#include "check/firewall_probe.h"

#include <gtest/gtest.h>

#include <string>

// The Windows firewall as the system gives it. Under Wine the policy object is mostly stubs: the
// status must then say what could not be read and answer nothing it did not read.

namespace {

TEST(FirewallProbeWin32Test, AnswersOnlyWhatWasRead) {
    const FirewallStatus status = ProbeFirewall({{35000, 35080}, "", "C:\\kvrelay\\kvrelay.exe"});
    EXPECT_EQ(status.kind, FirewallStatus::Kind::Windows);
    ASSERT_EQ(status.ports.size(), 2u);
    const bool settingsUnread =
        !status.unread.empty() && status.unread.front().rfind("the Windows firewall's settings (", 0) == 0;
    if (settingsUnread) {
        EXPECT_EQ(status.active, FirewallStatus::Answer::Unknown);
        for (const FirewallStatus::Port& port : status.ports) {
            EXPECT_EQ(port.allowed, FirewallStatus::Answer::Unknown);
        }
        EXPECT_TRUE(status.notes.empty());
    } else {
        EXPECT_NE(status.active, FirewallStatus::Answer::Unknown);
        EXPECT_FALSE(status.profiles.empty());
    }
    for (const std::string& unread : status.unread) {
        EXPECT_EQ(unread.back(), ')') << "says why: " << unread;
    }
}

}  // namespace
