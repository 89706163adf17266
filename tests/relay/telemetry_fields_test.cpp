// The description of the telemetry block against the encoder: each field the table says a frame
// carries changes exactly the frame bytes the table names, and decodes from them to the value
// written (in the unit the table gives). A table that drifted from the encoder fails here.

#include "telemetry/telemetry_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "telemetry/encode_frames.h"
#include "support/telemetry_record_builder.h"

namespace {

using Quibs::Testing::TelemetryRecordBuilder;

struct Written {
    const char* field;
    double value;
    std::map<std::string, double> decoded;  // by slot key, in the slot's unit
};

// The start of every case: ready, and a tank of 800 l so that the fuel has a share of it.
TelemetryRecordBuilder Base() { return TelemetryRecordBuilder().Ready().Set("fuel_capacity", 800.0); }

const DashboardFrame& FrameWithId(const std::array<DashboardFrame, FrameCount>& frames, uint32_t id) {
    for (const DashboardFrame& frame : frames) {
        if (frame.id == id) {
            return frame;
        }
    }
    ADD_FAILURE() << "no frame " << id;
    return frames[0];
}

TEST(TelemetryFields, EachCarriedFieldChangesOnlyItsFrameBytesAndDecodesBack) {
    const std::vector<Written> cases = {
        {"rpm", 1234.9, {{"rpm", 1234}}},
        {"speed", 27.7778, {{"speed", 100.0}}},
        {"speed", -10.0, {{"speed", 36.0}}},  // the magnitude
        {"cruise_speed", 85.0, {{"cruise_speed", 85}}},
        {"gear", 5, {{"gear", 5}}},
        {"gear", -1, {{"gear", -1}}},
        {"steering", -0.2, {{"steering", -0.2}}},
        {"steering", 1.0, {{"steering", 1.0}}},
        {"throttle", 0.5, {{"throttle", 50.0}}},
        {"brake", 0.25, {{"brake", 25.0}}},
        {"clutch", 1.0, {{"clutch", 100.0}}},
        {"speed_limit", 80.0, {{"speed_limit", 80}}},
        {"air_pressure", 100.0, {{"air_pressure", 6.8}}},
        {"oil_temp", 95.0, {{"oil_temp", 95.0}}},
        {"oil_temp", -10.5, {{"oil_temp", -10.5}}},
        {"water_temp", 90.0, {{"water_temp", 90}}},
        {"water_temp", -41.5, {{"water_temp", -41}}},  // T(-1.5) = -1
        {"battery", 27.5, {{"battery", 27.5}}},
        {"parking_brake", 1, {{"parking_brake", 1}}},
        {"motor_brake", 1, {{"motor_brake", 1}}},
        {"lights", 1, {{"lights", 1}}},
        {"cruise_control", 1, {{"cruise_control", 1}}},
        {"odometer", 183250.0, {{"odometer", 183250}}},
        {"odometer", 3e9, {{"odometer", 3e9}}},
        {"wear_engine", 0.25, {{"wear_engine", 25.0}}},
        {"wear_transmission", 0.25, {{"wear_transmission", 25.0}}},
        {"wear_cabin", 0.25, {{"wear_cabin", 25.0}}},
        {"wear_chassis", 0.25, {{"wear_chassis", 25.0}}},
        {"wear_wheels", 0.25, {{"wear_wheels", 25.0}}},
        {"fuel", 400.0, {{"fuel", 400}, {"fuel_level", 50.0}}},
        {"fuel_range", 1212.0, {{"fuel_range", 1212}}},
    };
    const auto before = EncodeFrames(TelemetryRecord(Base().Data()));
    for (const Written& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + std::to_string(c.value));
        const TelemetryRecordBuilder record = Base().Set(c.field, c.value);
        const auto after = EncodeFrames(TelemetryRecord(record.Data()));
        const TelemetryField& field = Field(c.field);

        std::map<std::string, double> decoded;
        std::map<uint32_t, std::array<bool, 8>> named;  // the bytes the table names, per frame
        for (const FrameSlot& slot : field.slots) {
            if (!slot.Carried()) {
                continue;
            }
            decoded[SlotKey(field, slot)] = slot.Decode(FrameWithId(after, slot.frameId).data);
            for (int i = 0; i < slot.byteCount; ++i) {
                named[slot.frameId][slot.firstByte + i] = true;
            }
        }
        ASSERT_EQ(decoded.size(), c.decoded.size());
        for (const auto& [key, value] : c.decoded) {
            ASSERT_TRUE(decoded.count(key)) << key;
            EXPECT_DOUBLE_EQ(decoded[key], value) << key;
        }
        for (size_t f = 0; f < FrameCount; ++f) {
            for (int i = 0; i < 8; ++i) {
                if (after[f].data[i] != before[f].data[i]) {
                    EXPECT_TRUE(named[after[f].id][i]) << "frame " << after[f].id << " byte " << i;
                }
            }
        }
    }
}

TEST(TelemetryFields, EveryFieldIsInsideTheBlockOnceAndFoundByName) {
    std::vector<bool> used(TelemetryRecord::Size, false);
    for (const TelemetryField& field : kTelemetryFields) {
        SCOPED_TRACE(field.name);
        ASSERT_LE(field.offset + field.Size(), TelemetryRecord::Size);
        for (size_t i = field.offset; i < field.offset + field.Size(); ++i) {
            EXPECT_FALSE(used[i]) << "byte " << i << " is in two fields";
            used[i] = true;
        }
        EXPECT_EQ(FindTelemetryField(field.name), &field);
    }
    EXPECT_EQ(FindTelemetryField("no_such_field"), nullptr);
    EXPECT_EQ(FindTelemetryField(""), nullptr);
}

TEST(TelemetryFields, FieldValueReadsEachTypeLittleEndian) {
    const TelemetryRecordBuilder record = TelemetryRecordBuilder()
                                              .Set("ready", 7)
                                              .Set("rpm", 1234.5)
                                              .Set("gear", -1)
                                              .Set("speed", -27.5)
                                              .Set("fuel", std::numeric_limits<double>::infinity());
    EXPECT_EQ(FieldValue(Field("ready"), record.Data()), 7.0);
    EXPECT_EQ(FieldValue(Field("rpm"), record.Data()), 1234.5);
    EXPECT_EQ(FieldValue(Field("gear"), record.Data()), -1.0);
    EXPECT_EQ(FieldValue(Field("speed"), record.Data()), -27.5);
    EXPECT_TRUE(std::isinf(FieldValue(Field("fuel"), record.Data())));
    EXPECT_EQ(FieldValue(Field("battery"), record.Data()), 0.0);
}

TEST(TelemetryFields, SlotPlaceNamesTheFrameBytes) {
    EXPECT_EQ(SlotPlace(Field("speed").slots[0]), "4063 bytes 0-1");
    EXPECT_EQ(SlotPlace(Field("gear").slots[0]), "4060 byte 7");
    EXPECT_EQ(SlotPlace(Field("lights").slots[0]), "4061 bit 2");
    EXPECT_EQ(SlotPlace(Field("odometer").slots[0]), "4062 bytes 4-7");
}

// What the frame monitor and the web front end show: the kind of value decides how JSON writes it
// (true, 6, 99.7), and a value with decimals is rounded to them, so that the digits the frame's
// resolution does not carry never show (a steering step of 1/450 is 0.002, not 0.0022222).
TEST(TelemetryFields, ShownSlotValueGivesTheKindAndTheDigitsTheFrameCarries) {
    const struct {
        double value;
        int decimals;
        bool flag;
        ShownValue shown;
    } cases[] = {
        {1.0, 0, true, true},
        {0.0, 0, true, false},
        {6.0, 0, false, int64_t{6}},
        {-41.0, 0, false, int64_t{-41}},
        {3e9, 0, false, int64_t{3'000'000'000}},
        {997 / 10.0, 1, false, 99.7},
        {(2000.0 - 1999.0) / 450.0, 3, false, 0.002},
        {(2000.0 - 2001.0) / 450.0, 3, false, -0.002},
        {0.1 + 0.2, 1, false, 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const ShownValue shown = ShownSlotValue(c.value, c.decimals, c.flag);
        ASSERT_EQ(shown.index(), c.shown.index());
        EXPECT_TRUE(shown == c.shown);  // exactly: the rounded double is the one the digits name
    }
}

}  // namespace
