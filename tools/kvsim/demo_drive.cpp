#include "demo_drive.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "field_assignment.h"
#include "telemetry/telemetry_fields.h"
#include "telemetry/telemetry_record.h"

namespace {

constexpr double kFuelCapacity = 800.0;  // litres
constexpr double kCruiseKmh = 85.0;
constexpr double kKmhPerGear = 85.0 / 11.5;  // gear 12 at cruising speed
constexpr double kLitresPerKm = 0.33;        // to estimate the range
// Wear per second of each part (engine, transmission, cabin, chassis, wheels): a few dashboard
// steps (0.5 %) a minute, so that it visibly creeps.
constexpr double kWearRate[5] = {0.00022, 0.00017, 0.00009, 0.00012, 0.00026};
constexpr double kWearStart[5] = {0.031, 0.024, 0.012, 0.018, 0.042};
constexpr double kWearServiced = 0.40;  // worn this far, the part is serviced back to its start

double SmoothStep(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3.0 - 2.0 * x);
}

constexpr size_t Offset(std::string_view name) { return Field(name).offset; }

}  // namespace

DemoDrive::DemoDrive()
    : fuel_(0.72 * kFuelCapacity), odometer_km_(183204.6), air_psi_(62.0), water_c_(21.0), oil_c_(19.0) {
    std::copy(std::begin(kWearStart), std::end(kWearStart), wear_);
    UpdateMotion();
}

void DemoDrive::UpdateMotion() {
    const double t = std::fmod(elapsed_, kLoopSeconds);
    const int previous_gear = gear_;
    throttle_ = 0.0;
    brake_ = 0.0;
    motor_brake_ = false;
    cruise_control_ = false;
    parking_brake_ = false;
    if (t < 4.0) {  // parked, engine idling
        speed_kmh_ = 0.0;
        parking_brake_ = t < 3.5;
        gear_ = t < 3.5 ? 0 : 1;
    } else if (t < 26.0) {  // pulling away through the gears
        speed_kmh_ = kCruiseKmh * SmoothStep((t - 4.0) / 22.0);
        gear_ = std::clamp(1 + static_cast<int>(speed_kmh_ / kKmhPerGear), 1, 12);
        throttle_ = 0.55 + 0.35 * std::sin(std::numbers::pi * (t - 4.0) / 22.0);
    } else if (t < 40.0) {  // cruising
        speed_kmh_ = kCruiseKmh + 0.8 * std::sin(2.0 * std::numbers::pi * (t - 26.0) / 7.0);
        gear_ = 12;
        cruise_control_ = t >= 28.0 && t < 39.0;
        throttle_ = 0.30 + 0.08 * std::sin(2.0 * std::numbers::pi * (t - 26.0) / 7.0);
    } else if (t < 52.0) {  // braking to a stop
        speed_kmh_ = kCruiseKmh * (1.0 - SmoothStep((t - 40.0) / 12.0));
        gear_ = std::clamp(1 + static_cast<int>(speed_kmh_ / kKmhPerGear), 1, 12);
        brake_ = 0.15 + 0.45 * std::sin(std::numbers::pi * (t - 40.0) / 12.0);
        motor_brake_ = t < 50.0;
    } else if (t < 54.0) {  // stopped
        speed_kmh_ = 0.0;
        gear_ = 0;
    } else if (t < 58.0) {  // backing up a few metres
        speed_kmh_ = -5.0 * std::sin(std::numbers::pi * (t - 54.0) / 4.0);
        gear_ = -1;
        throttle_ = 0.12;
    } else {  // parked again
        speed_kmh_ = 0.0;
        gear_ = 0;
        parking_brake_ = true;
    }
    if (gear_ != previous_gear && gear_ > 1 && previous_gear > 0) {
        shift_timer_ = 0.35;
    }
    clutch_ = 0.0;
    if (t >= 3.5 && t < 5.0) {  // letting the clutch out to pull away
        clutch_ = 1.0 - (t - 3.5) / 1.5;
    }
    if (shift_timer_ > 0.0) {  // clutch down, throttle off while the gear changes
        clutch_ = 1.0;
        throttle_ = 0.0;
    }

    // Engine speed: idle when standing, otherwise climbing through each gear's band.
    if (speed_kmh_ == 0.0) {
        rpm_ = 600.0 + 8.0 * std::sin(elapsed_ * 3.1);
    } else if (gear_ < 0) {
        rpm_ = 750.0 + 60.0 * std::fabs(speed_kmh_);
    } else {
        const double band = (speed_kmh_ - kKmhPerGear * (gear_ - 1)) / kKmhPerGear;
        rpm_ = 1000.0 + 900.0 * std::clamp(band, 0.0, 1.0);
    }

    steering_ = 0.06 * std::sin(2.0 * std::numbers::pi * t / 9.0);
    if (t >= 4.0 && t < 9.0) {  // out of the parking bay
        steering_ += 0.45 * std::sin(std::numbers::pi * (t - 4.0) / 5.0);
    }
    lights_ = t >= 10.0 && t < 45.0;
    speed_limit_ = t < 15.0 ? 50.0 : (t < 42.0 ? 90.0 : 60.0);
}

void DemoDrive::Advance(double seconds) {
    elapsed_ += seconds;
    shift_timer_ = std::max(0.0, shift_timer_ - seconds);
    UpdateMotion();

    odometer_km_ += std::fabs(speed_kmh_) * seconds / 3600.0;
    // A truck's consumption, sped up so that the gauge moves during a demo.
    fuel_ -= (0.02 + 1.6 * throttle_) * seconds;
    if (fuel_ < 0.12 * kFuelCapacity) {
        fuel_ = 0.95 * kFuelCapacity;  // topped up
    }
    // The compressor fills the tanks towards 125 psi; braking takes air.
    air_psi_ += ((125.0 - air_psi_) * 0.08 - brake_ * 9.0) * seconds;
    air_psi_ = std::max(air_psi_, 0.0);
    // Temperatures settle towards a working value that rises a little under load.
    water_c_ += (86.0 + 5.0 * throttle_ - water_c_) * (seconds / 45.0);
    oil_c_ += (94.0 + 8.0 * throttle_ - oil_c_) * (seconds / 70.0);
    for (int i = 0; i < 5; ++i) {
        wear_[i] += kWearRate[i] * seconds;
        if (wear_[i] >= kWearServiced) {
            wear_[i] = kWearStart[i];
        }
    }
}

void DemoDrive::WriteTo(std::span<uint8_t> block) const {
    std::memset(block.data(), 0, TelemetryRecord::Size);
    StoreByte(block, Offset("ready"), 1);
    StoreDouble(block, Offset("rpm"), rpm_);
    StoreSingle(block, Offset("speed"), static_cast<float>(speed_kmh_ / 3.6));
    StoreSingle(block, Offset("cruise_speed"), cruise_control_ ? static_cast<float>(kCruiseKmh) : 0.0f);
    StoreInt32(block, Offset("gear"), gear_);
    StoreSingle(block, Offset("steering"), static_cast<float>(steering_));
    StoreSingle(block, Offset("throttle"), static_cast<float>(throttle_));
    StoreSingle(block, Offset("brake"), static_cast<float>(brake_));
    StoreSingle(block, Offset("clutch"), static_cast<float>(clutch_));
    StoreSingle(block, Offset("speed_limit"), static_cast<float>(speed_limit_));
    StoreSingle(block, Offset("fuel_capacity"), static_cast<float>(kFuelCapacity));
    StoreSingle(block, Offset("air_pressure"), static_cast<float>(air_psi_));
    StoreSingle(block, Offset("oil_temp"), static_cast<float>(oil_c_));
    StoreSingle(block, Offset("water_temp"), static_cast<float>(water_c_));
    // The alternator lifts the battery from its resting voltage once the engine runs.
    StoreSingle(block, Offset("battery"), static_cast<float>(27.9 - 3.2 * std::exp(-elapsed_ / 20.0)));
    StoreByte(block, Offset("parking_brake"), parking_brake_ ? 1 : 0);
    StoreByte(block, Offset("motor_brake"), motor_brake_ ? 1 : 0);
    StoreByte(block, Offset("lights"), lights_ ? 1 : 0);
    StoreSingle(block, Offset("odometer"), static_cast<float>(odometer_km_));
    StoreByte(block, Offset("cruise_control"), cruise_control_ ? 1 : 0);
    const char* wear_names[5] = {"wear_engine", "wear_transmission", "wear_cabin", "wear_chassis", "wear_wheels"};
    for (int i = 0; i < 5; ++i) {
        StoreSingle(block, Offset(wear_names[i]), static_cast<float>(wear_[i]));
    }
    StoreSingle(block, Offset("fuel"), static_cast<float>(fuel_));
    StoreSingle(block, Offset("fuel_range"), static_cast<float>(fuel_ / kLitresPerKm));
}
