// The built plugin in the stand-in game: what it registers, what it writes into the block and
// when, what it refuses, and that it keeps to the game's rules throughout (every case ends by
// checking that the game saw no call it does not allow).

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "kvrelay_version.h"
#include "plugin/plugin_fixture.h"
#include "telemetry/plugin_header.h"
#include "telemetry/telemetry_fields.h"
#include "telemetry/telemetry_record.h"

namespace Quibs::Testing {
namespace {

class TelemetryPluginTest : public PluginFixture {
protected:
    // Looks at game_ alone. ADD_FAILURE does not stop the loop, so every violation is reported and
    // not just the first.
    void TearDown() override {
        for (const std::string& violation : game_.Violations()) {
            ADD_FAILURE() << "the plugin broke the game's rules: " << violation;
        }
    }

    // A field's value in the block as a double (exact for every type of field).
    static double FieldIn(const Block& block, const char* name) { return FieldValue(Field(name), block.data()); }

    // GoogleTest builds a new fixture object for each test, so no truck, channel value or
    // violation carries over from one test to the next.
    StandInGame game_;
};

// What the game sends on a channel and what the block's field then holds.
struct Conversion {
    const char* channel;
    // The type held here chooses the setter in Send, which is why the tables write 25.0f and
    // int32_t{8} and not plain numbers.
    std::variant<float, bool, int32_t> sent;
    const char* field;
    // Compared with EXPECT_EQ, without a tolerance. New rows therefore need values that a float
    // holds exactly, such as 0.0625, or a conversion that is known to come out whole.
    double written;
};

// get_if gives null when another type is held, so the tests fall through to int32_t. A fourth type
// in the variant would need a branch of its own, since std::get throws when the type does not
// match.
void Send(StandInGame& game, const Conversion& conversion) {
    if (const float* value = std::get_if<float>(&conversion.sent)) {
        game.SetFloat(conversion.channel, *value);
    } else if (const bool* flag = std::get_if<bool>(&conversion.sent)) {
        game.SetBool(conversion.channel, *flag);
    } else {
        game.SetS32(conversion.channel, std::get<int32_t>(conversion.sent));
    }
}

// One channel can feed two fields: 25 m/s on truck.cruise_control must give 90 (25 * 3.6) in
// cruise_speed and 1 in cruise_control. Such a channel has two rows with the same value, so
// sending it twice changes nothing. The later groups bring values back to 0, false or the opposite
// sign, which shows that a field is rewritten and not only set once.
TEST_F(TelemetryPluginTest, EveryFieldHoldsItsChannelConverted) {
    // Each group is sent in one frame; a later group overwrites an earlier one's fields.
    const std::vector<std::vector<Conversion>> groups = {
        {
            {"truck.engine.rpm", 1450.25f, "rpm", 1450.25},
            {"truck.speed", -3.5f, "speed", -3.5},  // reversing
            {"truck.cruise_control", 25.0f, "cruise_speed", 90.0},
            {"truck.cruise_control", 25.0f, "cruise_control", 1},
            {"truck.displayed.gear", int32_t{8}, "gear", 8},
            {"truck.effective.steering", 0.25f, "steering", -0.25},  // the game's left is positive
            {"truck.effective.throttle", 0.75f, "throttle", 0.75},
            {"truck.effective.brake", 0.5f, "brake", 0.5},
            {"truck.effective.clutch", 0.125f, "clutch", 0.125},
            // 60 km/h as the game holds it in single-precision m/s: whole again in km/h.
            {"truck.navigation.speed.limit", 16.666666f, "speed_limit", 60.0},
            {"truck.brake.air.pressure", 120.5f, "air_pressure", 120.5},
            {"truck.oil.temperature", 92.5f, "oil_temp", 92.5},
            {"truck.water.temperature", -41.5f, "water_temp", -41.5},
            {"truck.battery.voltage", 24.25f, "battery", 24.25},
            {"truck.brake.parking", true, "parking_brake", 1},
            {"truck.brake.motor", true, "motor_brake", 1},
            {"truck.light.beam.low", true, "lights", 1},
            {"truck.odometer", 123456.5f, "odometer", 123456.5},
            {"truck.wear.engine", 0.5f, "wear_engine", 0.5},
            {"truck.wear.transmission", 0.25f, "wear_transmission", 0.25},
            {"truck.wear.cabin", 0.125f, "wear_cabin", 0.125},
            {"truck.wear.chassis", 0.0625f, "wear_chassis", 0.0625},
            {"truck.wear.wheels", 0.75f, "wear_wheels", 0.75},
            {"truck.fuel.amount", 312.5f, "fuel", 312.5},
            {"truck.fuel.range", 987.5f, "fuel_range", 987.5},
        },
        {
            {"truck.cruise_control", 0.0f, "cruise_speed", 0.0},  // off
            {"truck.cruise_control", 0.0f, "cruise_control", 0},
            {"truck.displayed.gear", int32_t{-2}, "gear", -2},  // the second reverse gear
            {"truck.effective.steering", -1.0f, "steering", 1.0},
            {"truck.navigation.speed.limit", 22.222221f, "speed_limit", 80.0},
            {"truck.brake.parking", false, "parking_brake", 0},
            {"truck.light.beam.low", false, "lights", 0},
        },
        {
            {"truck.cruise_control", 23.611111f, "cruise_speed", 85.0},
            {"truck.cruise_control", 23.611111f, "cruise_control", 1},
            {"truck.navigation.speed.limit", 0.0f, "speed_limit", 0.0},  // no limit
            {"truck.displayed.gear", int32_t{0}, "gear", 0},
        },
    };
    // No channel carries this 750; it must come back as fuel_capacity after every group.
    StartDriving(game_, 750.0f);
    for (const auto& group : groups) {
        // The whole group is sent before the frame, and the checks come after it. A field may
        // therefore appear only once in a group, or the earlier row would be compared with the
        // later row's value.
        for (const Conversion& conversion : group) {
            Send(game_, conversion);
        }
        game_.Frame();
        const Block block = ReadBlock();
        // All rows are checked against the one copy read after the frame, so they describe the
        // same moment.
        for (const Conversion& conversion : group) {
            EXPECT_EQ(FieldIn(block, conversion.field), conversion.written)
                << conversion.channel << " -> " << conversion.field;
        }
        EXPECT_EQ(FieldIn(block, "fuel_capacity"), 750.0) << "from the truck's configuration";
        EXPECT_EQ(FieldIn(block, "ready"), 1);
    }
}

// Looks at the registrations and the log on a game that has every channel, so no warning or error
// may appear and exactly one message is expected.
TEST_F(TelemetryPluginTest, RegistersTheEventsAndEveryChannelOnce) {
    StartDriving(game_);
    for (uint32_t event : {GameSdk::kEventConfiguration, GameSdk::kEventStarted, GameSdk::kEventPaused,
                           GameSdk::kEventFrameStart, GameSdk::kEventFrameEnd}) {
        EXPECT_TRUE(game_.HasEvent(event)) << "event " << event;
    }
    const auto channels = game_.RegisteredChannels();
    // The same channels as in the first group of the conversion test: 25 rows there, with
    // truck.cruise_control used twice, make 24. A new channel changes this number.
    EXPECT_EQ(channels.size(), 24u);
    for (const auto& channel : channels) {
        EXPECT_EQ(channel.index, GameSdk::kNoIndex) << channel.name;
        EXPECT_NE(channel.name, "truck.engine.gear") << "only when the displayed gear is missing";
    }
    EXPECT_TRUE(PluginLines(game_, GameSdk::kLogWarning).empty()) << Joined(PluginLines(game_, GameSdk::kLogWarning));
    EXPECT_TRUE(PluginLines(game_, GameSdk::kLogError).empty());
    const auto messages = PluginLines(game_, GameSdk::kLogMessage);
    // Has to be an ASSERT, because messages[0] is read next and would be out of range on an empty
    // list.
    ASSERT_EQ(messages.size(), 1u);
    // KVRELAY_VERSION is joined to the text by the compiler, so it must stay a string literal. The
    // search leaves the start and the end of the line free.
    EXPECT_NE(messages[0].find(KVRELAY_VERSION " serving Euro Truck Simulator 2 (game id eut2, telemetry 1.18) in "
                                               "the block KVETS2_PLUGIN"),
              std::string::npos)
        << messages[0];
}

// Does the opening steps by hand instead of using StartDriving, because the states before Start
// are part of what is checked. Ready needs both a started game and a truck: a pause leaves it at
// 1, while removing the truck clears it even during the pause.
TEST_F(TelemetryPluginTest, TheReadyFlagAndTheHeaderFollowTheGame) {
    Load(game_);
    game_.SetTruck(600.0f);
    ASSERT_EQ(game_.Init(), GameSdk::kOk);
    // Sent once, before the game starts. The last check of the block still expects this 10 after
    // the pause and the change of truck.
    game_.SetFloat("truck.speed", 10.0f);

    struct Step {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything and are
        // handed the game as an argument.
        void (*act)(StandInGame&);
        int ready;
        uint8_t flags;
    };
    constexpr uint8_t kPaused = PluginHeader::kPaused;
    constexpr uint8_t kTruck = PluginHeader::kTruckPresent;
    // The steps build on each other and cannot be reordered: the start without a truck relies on
    // the step before it having removed the truck, and the last step relies on the game still
    // running.
    const Step steps[] = {
        {"a frame before the game started", [](StandInGame&) {}, 0, kPaused | kTruck},
        {"started", [](StandInGame& g) { g.Start(); }, 1, kTruck},
        {"paused: the values are frozen, not false", [](StandInGame& g) { g.Pause(); }, 1, kPaused | kTruck},
        {"the truck goes while paused", [](StandInGame& g) { g.RemoveTruck(); }, 0, kPaused},
        {"started again without a truck", [](StandInGame& g) { g.Start(); }, 0, 0},
        {"a truck again", [](StandInGame& g) { g.SetTruck(400.0f); }, 1, kTruck},
    };
    // Read before any frame: Init alone must already have written a valid header, with ready at 0
    // although a truck is set.
    Block block = ReadBlock();
    EXPECT_EQ(block[0], 0) << "right after init";
    ASSERT_TRUE(PluginHeader::IsPresent(block.data()));
    // The starting point for the loop, which expects 2 more after each step's single frame, so 12
    // more after the six steps.
    uint32_t counter = PluginHeader::ReadCounter(block.data());
    EXPECT_EQ(counter % 2, 0u);
    for (const Step& step : steps) {
        step.act(game_);
        game_.Frame();
        block = ReadBlock();
        ASSERT_TRUE(PluginHeader::IsPresent(block.data())) << step.what;
        const PluginHeader header = PluginHeader::Read(block.data());
        EXPECT_EQ(block[0], step.ready) << step.what;
        EXPECT_EQ(header.flags, step.flags) << step.what;
        EXPECT_EQ(header.counter, counter + 2) << step.what << ": two a frame, even when the frame is whole";
        EXPECT_EQ(header.game, PluginHeader::kEts2);
        EXPECT_EQ(header.versionMajor, KVRELAY_VERSION_MAJOR);
        EXPECT_EQ(header.versionMinor, KVRELAY_VERSION_MINOR);
        EXPECT_EQ(header.versionPatch, KVRELAY_VERSION_PATCH);
        counter = header.counter;
    }
    // The capacity is that of the second truck, 400, and not the 600 set before Init.
    EXPECT_EQ(TelemetryRecord(block.data()).Single(Field("fuel_capacity").offset), 400.0f);
    EXPECT_EQ(TelemetryRecord(block.data()).Single(Field("speed").offset), 10.0f);

    game_.Shutdown();
    EXPECT_FALSE(BlockExists()) << "shutdown removes the block";
}

// The 7 is sent only once, during the pause. The block must keep 5 through the paused frame and
// show 7 after the first frame that follows Start, without the value being set again.
TEST_F(TelemetryPluginTest, ValuesThatChangeWhilePausedArriveWhenTheGameGoesOn) {
    StartDriving(game_);
    game_.SetFloat("truck.speed", 5.0f);
    game_.Frame();
    game_.Pause();
    game_.Frame();
    game_.SetFloat("truck.speed", 7.0f);  // the game holds it back while paused
    game_.Frame();
    EXPECT_EQ(TelemetryRecord(ReadBlock().data()).Single(Field("speed").offset), 5.0f);
    game_.Start();
    game_.Frame();
    EXPECT_EQ(TelemetryRecord(ReadBlock().data()).Single(Field("speed").offset), 7.0f);
}

// A truck is set and frames run, so the missing Start is the only thing that keeps ready at 0.
// Three frames show that it does not change with time.
TEST_F(TelemetryPluginTest, AGameWithoutTheStartedEventNeverSaysReady) {
    Load(game_);
    game_.SetTruck(600.0f);
    ASSERT_EQ(game_.Init(), GameSdk::kOk);
    for (int i = 0; i < 3; ++i) {
        game_.Frame();
    }
    EXPECT_EQ(ReadBlock()[0], 0);
}

// The reverse order of the usual opening: the truck comes while the game is already running, and
// one frame must be enough to raise ready without a second Start.
TEST_F(TelemetryPluginTest, ATruckOnlyAfterStartMakesTheBlockReady) {
    Load(game_);
    ASSERT_EQ(game_.Init(), GameSdk::kOk);  // no truck: an empty truck configuration
    game_.Start();
    game_.Frame();
    EXPECT_EQ(ReadBlock()[0], 0);
    EXPECT_EQ(PluginHeader::Read(ReadBlock().data()).flags & PluginHeader::kTruckPresent, 0);
    game_.SetTruck(500.0f);
    game_.Frame();
    EXPECT_EQ(ReadBlock()[0], 1);
}

TEST_F(TelemetryPluginTest, AnOlderGameIsServedWithTheChannelsItHas) {
    StandInGame::Settings older;
    older.gameVersion = GameSdk::MakeVersion(1, 10);  // ETS2 1.14: no displayed gear, no speed limit yet
    older.missingChannels = {"truck.displayed.gear", "truck.navigation.speed.limit"};
    // Needs its own settings, so game_ stays idle here and the violations of this game are checked
    // at the end of the test.
    StandInGame game(older);
    StartDriving(game);
    game.SetS32("truck.engine.gear", 5);
    game.SetFloat("truck.speed", 12.0f);
    game.Frame();
    const Block block = ReadBlock();
    EXPECT_EQ(TelemetryRecord(block.data()).Int32(Field("gear").offset), 5) << "from truck.engine.gear";
    EXPECT_EQ(TelemetryRecord(block.data()).Single(Field("speed_limit").offset), 0.0f);
    EXPECT_EQ(TelemetryRecord(block.data()).Single(Field("speed").offset), 12.0f);
    const auto warnings = PluginLines(game, GameSdk::kLogWarning);
    // Guards the two index accesses below. The order of the warnings is part of the check too:
    // gear first, then speed_limit.
    ASSERT_EQ(warnings.size(), 2u) << Joined(warnings);
    EXPECT_EQ(warnings[0], "this game has no channel truck.displayed.gear: gear comes from truck.engine.gear");
    EXPECT_EQ(warnings[1], "this game has no channel truck.navigation.speed.limit: speed_limit stays 0");
    for (const std::string& violation : game.Violations()) {
        ADD_FAILURE() << violation;
    }
}

TEST_F(TelemetryPluginTest, APIVersionsAndGamesItDoesNotServeAreRefusedAndEveryGameVersionServed) {
    struct Case {
        const char* what;
        uint32_t newestApi;
        const char* gameId;
        uint32_t gameVersion;
        int32_t result;
        // The versions offered during Init, in order, up to the one accepted. With 2.0 as the
        // newest, the list is 2.0 and then 1.01; for the game farm both 1.01 and 1.00 are offered
        // and refused.
        std::vector<uint32_t> offered;
        PluginHeader::Game game;
    };
    const uint32_t v101 = GameSdk::kTelemetryApi_1_01;
    const uint32_t v100 = GameSdk::kTelemetryApi_1_00;
    const Case cases[] = {
        {"today's game", v101, "eut2", GameSdk::MakeVersion(1, 18), GameSdk::kOk, {v101}, PluginHeader::kEts2},
        {"the other game", v101, "ats", GameSdk::MakeVersion(1, 5), GameSdk::kOk, {v101}, PluginHeader::kAts},
        {"a game of API 1.00 only",
         v100,
         "eut2",
         GameSdk::MakeVersion(1, 10),
         GameSdk::kOk,
         {v100},
         PluginHeader::kEts2},
        {"a future API 2.0 is declined for 1.01",
         GameSdk::MakeVersion(2, 0),
         "eut2",
         GameSdk::MakeVersion(1, 18),
         GameSdk::kOk,
         {GameSdk::MakeVersion(2, 0), v101},
         PluginHeader::kEts2},
        {"a future API 1.02 is declined for 1.01",
         GameSdk::MakeVersion(1, 2),
         "ats",
         GameSdk::MakeVersion(1, 5),
         GameSdk::kOk,
         {GameSdk::MakeVersion(1, 2), v101},
         PluginHeader::kAts},
        {"a much newer game version",
         v101,
         "eut2",
         GameSdk::MakeVersion(3, 7),
         GameSdk::kOk,
         {v101},
         PluginHeader::kEts2},
        {"a very old game version",
         v101,
         "eut2",
         GameSdk::MakeVersion(1, 0),
         GameSdk::kOk,
         {v101},
         PluginHeader::kEts2},
        {"another game",
         v101,
         "farm",
         GameSdk::MakeVersion(1, 0),
         GameSdk::kUnsupported,
         {v101, v100},
         PluginHeader::kUnknownGame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandInGame::Settings settings;
        settings.newestApi = c.newestApi;
        settings.gameId = c.gameId;
        settings.gameName = std::string("Game ") + c.gameId;
        settings.gameVersion = c.gameVersion;
        // A new game for each case, because the settings go in through the constructor.
        StandInGame game(settings);
        Load(game);
        game.SetTruck(600.0f);
        EXPECT_EQ(game.Init(), c.result);
        EXPECT_EQ(game.OfferedVersions(), c.offered);
        if (c.result == GameSdk::kOk) {
            EXPECT_EQ(PluginHeader::Read(ReadBlock().data()).game, c.game);
            EXPECT_TRUE(PluginLines(game, GameSdk::kLogError).empty());
        } else {
            EXPECT_FALSE(BlockExists()) << "nothing is left behind";
            const auto warnings = PluginLines(game, GameSdk::kLogWarning);
            // One warning is expected although Init offered two API versions, so the refusal must
            // not be logged once per offer. A failed ASSERT here ends the whole test and skips the
            // remaining cases.
            ASSERT_EQ(warnings.size(), 1u) << Joined(warnings);
            EXPECT_EQ(warnings[0], "not loaded: this plugin serves the games eut2 and ats, not 'farm' (Game farm)");
            EXPECT_TRUE(game.RegisteredChannels().empty());
        }
        // Unloads without calling Shutdown first; the block must be gone all the same.
        game.Unload();
        EXPECT_FALSE(BlockExists());
        for (const std::string& violation : game.Violations()) {
            ADD_FAILURE() << violation;
        }
    }
}

// Special values go through the same conversions as ordinary ones: -inf steering changes sign to
// inf, and the largest float times 3.6 no longer fits a float and becomes inf.
TEST_F(TelemetryPluginTest, NaNsAndInfinitiesAreWrittenAsTheyCome) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    StartDriving(game_);
    game_.SetFloat("truck.speed", nan);
    game_.SetFloat("truck.engine.rpm", inf);
    game_.SetFloat("truck.effective.steering", -inf);
    game_.SetFloat("truck.cruise_control", nan);
    game_.SetFloat("truck.navigation.speed.limit", std::numeric_limits<float>::max());  // beyond float in km/h
    game_.SetFloat("truck.fuel.amount", -inf);
    game_.Frame();
    Block block = ReadBlock();
    const TelemetryRecord record(block.data());
    // NaN is unequal to everything, itself included, so EXPECT_EQ could never pass here.
    EXPECT_TRUE(std::isnan(record.Single(Field("speed").offset)));
    EXPECT_EQ(record.Double(Field("rpm").offset), std::numeric_limits<double>::infinity());
    EXPECT_EQ(record.Single(Field("steering").offset), inf);
    EXPECT_TRUE(std::isnan(record.Single(Field("cruise_speed").offset)));
    EXPECT_EQ(record.Byte(Field("cruise_control").offset), 0) << "NaN is not above 0";
    EXPECT_EQ(record.Single(Field("speed_limit").offset), inf);
    EXPECT_EQ(record.Single(Field("fuel").offset), -inf);

    // A second frame over the same fields: cruise_speed goes from NaN to inf and its flag from 0
    // to 1, so an earlier NaN must not stick.
    game_.SetFloat("truck.navigation.speed.limit", -inf);
    game_.SetFloat("truck.cruise_control", inf);
    game_.Frame();
    block = ReadBlock();
    EXPECT_EQ(TelemetryRecord(block.data()).Single(Field("speed_limit").offset), -inf);
    EXPECT_EQ(TelemetryRecord(block.data()).Single(Field("cruise_speed").offset), inf);
    EXPECT_EQ(TelemetryRecord(block.data()).Byte(Field("cruise_control").offset), 1);
}

// The truck is set once and never again, yet ready must be 1 after every Init and Start, so each
// new start has to pick up the truck that is already there.
TEST_F(TelemetryPluginTest, SurvivesInitShutdownCyclesAndReloads) {
    Load(game_);
    game_.SetTruck(600.0f);
    for (int cycle = 0; cycle < 100; ++cycle) {
        ASSERT_EQ(game_.Init(), GameSdk::kOk) << "cycle " << cycle;
        game_.Start();
        // A different speed in each cycle, so a value left over from the cycle before would be
        // noticed. Whole numbers this small are exact in a float.
        game_.SetFloat("truck.speed", static_cast<float>(cycle));
        game_.Frame();
        const Block block = ReadBlock();
        ASSERT_EQ(block[0], 1) << "cycle " << cycle;
        ASSERT_EQ(TelemetryRecord(block.data()).Single(Field("speed").offset), static_cast<float>(cycle));
        game_.Shutdown();
        ASSERT_FALSE(BlockExists()) << "cycle " << cycle;
    }
    // The first Unload follows a Shutdown from the loop above; the later ones hit a plugin that is
    // still initialised and running, so both ways of unloading are covered.
    for (int reload = 0; reload < 10; ++reload) {
        game_.Unload();
        Load(game_);
        ASSERT_EQ(game_.Init(), GameSdk::kOk) << "reload " << reload;
        game_.Start();
        game_.Frame();
        ASSERT_EQ(ReadBlock()[0], 1) << "reload " << reload;
    }
    game_.Unload();
    EXPECT_FALSE(BlockExists());
}

}  // namespace
}  // namespace Quibs::Testing
