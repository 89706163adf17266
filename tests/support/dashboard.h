#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "telemetry/dashboard_frame.h"
#include "support/loopback_peer.h"

// A dashboard for tests of the built relay. Header-only: it builds on the relay's frame type,
// which the suites that use it link.

namespace Quibs::Testing {

// The relay's dashboard port.
inline constexpr int32_t kDashboardPort = 35000;

inline bool IsRelayFrame(const DashboardFrame& frame) {
    if (frame.preamble != DashboardFrame::Preamble) return false;
    for (uint32_t id : {4057u, 4060u, 4061u, 4062u, 4063u, 4064u}) {
        if (frame.id == id) return true;
    }
    return false;
}

// A dashboard on 127.0.0.1:35000 that reads frames on a thread of its own and keeps each with its
// arrival time, for pace and arrival checks. It reads at most maxMs (a wall-clock cap) or until
// destroyed.
class Dashboard {
public:
    using Clock = std::chrono::steady_clock;

    struct Pace {
        int frames = 0;
        int64_t longestGapMs = 0;  // between two frames, or an end of the window and a frame
    };

    Dashboard() = default;
    ~Dashboard() { StopReading(); }
    Dashboard(const Dashboard&) = delete;
    Dashboard& operator=(const Dashboard&) = delete;

    // Connects, retrying while the relay's listen thread is still opening its socket.
    bool Connect(int timeoutMs = 10000, int receiveBuffer = 0) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            peer_ = LoopbackPeer();
            if (receiveBuffer > 0) peer_.SetReceiveBuffer(receiveBuffer);
            if (peer_.ConnectWithin(kDashboardPort, 1000)) return true;
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void StartReading(int maxMs = 150000) {
        reader_ = std::thread([this, maxMs] { Read(maxMs); });
    }

    void StopReading() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }

    // Frames and the longest silence between from and to.
    Pace PaceBetween(Clock::time_point from, Clock::time_point to) const {
        std::lock_guard<std::mutex> hold(mutex_);
        Pace pace;
        Clock::time_point last = from;
        for (const auto& arrival : arrivals_) {
            if (arrival.first < from || arrival.first > to) continue;
            pace.longestGapMs = std::max<int64_t>(
                pace.longestGapMs, std::chrono::duration_cast<std::chrono::milliseconds>(arrival.first - last).count());
            last = arrival.first;
            ++pace.frames;
        }
        pace.longestGapMs = std::max<int64_t>(pace.longestGapMs,
                                              std::chrono::duration_cast<std::chrono::milliseconds>(to - last).count());
        return pace;
    }

    // Waits until frame arrives at or after since; the milliseconds it took from since, or -1
    // when it did not come within timeoutMs.
    int64_t WaitForFrame(const DashboardFrame& frame, Clock::time_point since, int timeoutMs) const {
        std::unique_lock<std::mutex> hold(mutex_);
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            for (const auto& arrival : arrivals_) {
                if (arrival.first >= since && arrival.second == frame) {
                    return std::chrono::duration_cast<std::chrono::milliseconds>(arrival.first - since).count();
                }
            }
            if (arrived_.wait_until(hold, deadline) == std::cv_status::timeout) return -1;
        }
    }

    int Frames() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return static_cast<int>(arrivals_.size());
    }
    // Frames that did not start with the preamble and one of the relay's ids: a stream out of step.
    int Malformed() const { return malformed_.load(); }
    // The relay ended the connection.
    bool Closed() const { return closed_.load(); }
    // It ended it in order (the stream's end), not with a reset or an error.
    bool ClosedInOrder() const { return closedInOrder_.load(); }

    LoopbackPeer& Peer() { return peer_; }

private:
    void Read(int maxMs) {
        const auto start = Clock::now();
        const int fd = static_cast<int>(peer_.Handle());
        uint8_t bytes[16];
        size_t have = 0;
        while (!stop_.load() && Clock::now() - start < std::chrono::milliseconds(maxMs)) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) continue;
            const ssize_t n = ::recv(fd, bytes + have, sizeof(bytes) - have, 0);
            if (n <= 0) {
                closedInOrder_ = n == 0;
                closed_ = true;
                break;
            }
            have += static_cast<size_t>(n);
            if (have < sizeof(bytes)) continue;
            have = 0;
            DashboardFrame frame;
            std::memcpy(&frame, bytes, sizeof(bytes));
            if (!IsRelayFrame(frame)) ++malformed_;
            {
                std::lock_guard<std::mutex> hold(mutex_);
                arrivals_.emplace_back(Clock::now(), frame);
            }
            arrived_.notify_all();
        }
    }

    LoopbackPeer peer_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closed_{false};
    std::atomic<bool> closedInOrder_{false};
    std::atomic<int> malformed_{0};
    mutable std::mutex mutex_;  // guards arrivals_
    mutable std::condition_variable arrived_;
    std::vector<std::pair<Clock::time_point, DashboardFrame>> arrivals_;
};

}  // namespace Quibs::Testing
