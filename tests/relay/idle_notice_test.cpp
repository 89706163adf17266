#include "relay/idle_notice.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

// The notice with chosen times: the clock is the test's, and so is whether the block is there.

namespace {

struct World {
    int64_t now = 5000;      // the relay started at 5 s on this clock
    bool telemetry = false;  // the block is there
    int probes = 0;          // how often the notice looked for it
    std::vector<std::string> said;
    int withdrawn = 0;  // how often the line was taken back

    IdleNotice::Hooks Hooks() {
        return {[this] { return now; },
                [this] {
                    ++probes;
                    return telemetry;
                },
                [this](const std::string& line) { said.push_back(line); }, [this] { ++withdrawn; }};
    }
};

const std::string kLine =
    "No dashboard has connected yet. Enter 192.168.1.20 and port 35000 in the dashboard app; if it cannot "
    "connect, run kvrelay --check";

// The relay's loop passes every 100 ms without dashboards: ticks until `until` on the world's clock.
void RunUntil(World& world, IdleNotice& notice, int64_t until, bool dashboardConnected = false) {
    while (world.now < until) {
        world.now += 100;
        notice.Tick(dashboardConnected);
    }
}

TEST(IdleNoticeTest, SaidOnceWhenTheTelemetryIsThereAndNoDashboardCameInTwoMinutes) {
    World world;
    world.telemetry = true;
    IdleNotice notice(IdleNotice::DefaultDelayMs, "192.168.1.20", 35000, world.Hooks());
    RunUntil(world, notice, 5000 + 119900);
    EXPECT_TRUE(world.said.empty());
    EXPECT_EQ(world.probes, 0) << "nothing is looked at before the delay";
    RunUntil(world, notice, 5000 + 120000);
    EXPECT_EQ(world.said, std::vector<std::string>{kLine});
    EXPECT_TRUE(notice.Done());
    RunUntil(world, notice, 5000 + 600000);
    EXPECT_EQ(world.said.size(), 1u) << "never repeated";
    EXPECT_EQ(world.probes, 1);
}

TEST(IdleNoticeTest, WaitsForTheGameLookingOnceASecond) {
    World world;
    IdleNotice notice(IdleNotice::DefaultDelayMs, "192.168.1.20", 35000, world.Hooks());
    RunUntil(world, notice, 5000 + 120000 + 60000);  // a minute past the delay, no game
    EXPECT_TRUE(world.said.empty());
    EXPECT_GE(world.probes, 60);
    EXPECT_LE(world.probes, 61) << "at most once a second";
    world.telemetry = true;  // the game starts five minutes in
    RunUntil(world, notice, 5000 + 300000);
    EXPECT_EQ(world.said, std::vector<std::string>{kLine});
}

TEST(IdleNoticeTest, NeverOnceADashboardHasConnected) {
    World world;
    world.telemetry = true;
    IdleNotice notice(IdleNotice::DefaultDelayMs, "192.168.1.20", 35000, world.Hooks());
    RunUntil(world, notice, 5000 + 60000);
    RunUntil(world, notice, 5000 + 60100, true);  // a dashboard came, whether it stays or not
    RunUntil(world, notice, 5000 + 600000);
    EXPECT_TRUE(world.said.empty());
    EXPECT_EQ(world.probes, 0);
    EXPECT_TRUE(notice.Done());
}

TEST(IdleNoticeTest, ADashboardThatComesAfterTheLineTakesItBackOnce) {
    World world;
    world.telemetry = true;
    IdleNotice notice(IdleNotice::DefaultDelayMs, "192.168.1.20", 35000, world.Hooks());
    RunUntil(world, notice, 5000 + 120000);
    ASSERT_EQ(world.said.size(), 1u);
    EXPECT_EQ(world.withdrawn, 0) << "the line stands until a dashboard comes";
    RunUntil(world, notice, 5000 + 130000, true);
    EXPECT_EQ(world.withdrawn, 1) << "once";
    RunUntil(world, notice, 5000 + 600000);
    EXPECT_EQ(world.said.size(), 1u);
}

TEST(IdleNoticeTest, TextWithoutAnAddress) {
    EXPECT_EQ(IdleNotice::Text("", 35001),
              "No dashboard has connected yet. Enter this computer's address and port 35001 in the dashboard app; "
              "if it cannot connect, run kvrelay --check");
}

// The environment can only shorten the delay, and only with a plain number of milliseconds.
TEST(IdleNoticeTest, DelayFromTheEnvironment) {
    struct Case {
        const char* value;  // null: unset
        int64_t delay;
    };
    const Case cases[] = {
        {nullptr, 120000},
        {"", 120000},
        {"300", 300},
        {"1", 1},
        {"120000", 120000},
        {"120001", 120000},
        {"0", 120000},
        {"-5", 120000},
        {"5s", 120000},
        {" 300", 120000},
        {"99999999999999999999", 120000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        if (c.value == nullptr) {
            ::unsetenv("KVRELAY_IDLE_NOTICE_MS");
        } else {
            ::setenv("KVRELAY_IDLE_NOTICE_MS", c.value, 1);
        }
        EXPECT_EQ(IdleNotice::DelayFromEnvironment(), c.delay);
    }
    ::unsetenv("KVRELAY_IDLE_NOTICE_MS");
}

}  // namespace
