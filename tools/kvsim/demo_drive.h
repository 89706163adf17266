#pragma once

#include <cstdint>
#include <span>

// The scripted drive of `kvsim demo`: a truck that, every minute, waits with the parking brake
// on, pulls away through its twelve gears, cruises on cruise control, brakes to a stop with the
// engine brake, backs up a few metres and parks again. Around that loop the engine warms up,
// the air pressure builds and settles, the fuel drains (and is topped up when it runs low), the
// odometer runs on and the wear of every part creeps up (and is reset by a "service" when it
// gets high). Every frame the relay sends changes within each minute.
//
// The drive is a pure function of the time steps it is given: the same steps give the same
// blocks, which keeps it testable without waiting in real time. One owner; not thread-safe.
class DemoDrive {
public:
    static constexpr double kLoopSeconds = 60.0;

    DemoDrive();

    // Moves the drive on by seconds (> 0).
    void Advance(double seconds);

    // Writes the whole record as the plugin would publish it now (ready flag set); the block
    // must hold at least TelemetryRecord::Size bytes.
    void WriteTo(std::span<uint8_t> block) const;

    double elapsed() const { return elapsed_; }
    double speed_kmh() const { return speed_kmh_; }
    int gear() const { return gear_; }

private:
    void UpdateMotion();

    double elapsed_ = 0.0;
    // Motion, recomputed from the loop time at every step.
    double speed_kmh_ = 0.0;  // negative when reversing
    int gear_ = 0;
    double rpm_ = 600.0;
    double throttle_ = 0.0;
    double brake_ = 0.0;
    double clutch_ = 0.0;
    double steering_ = 0.0;
    bool parking_brake_ = true;
    bool motor_brake_ = false;
    bool cruise_control_ = false;
    bool lights_ = false;
    double speed_limit_ = 50.0;
    // Integrated state.
    double shift_timer_ = 0.0;  // seconds the clutch stays down after a gear change
    double fuel_ = 0.0;
    double odometer_km_ = 0.0;
    double air_psi_ = 0.0;
    double water_c_ = 0.0;
    double oil_c_ = 0.0;
    double wear_[5] = {};
};
