// Fault and load cases against the built relay: the real program on a pseudo-terminal, real
// dashboards on 127.0.0.1:35000 and the real telemetry block "KVETS2_PLUGIN", each case in a
// network and a /dev/shm of its own (so the cases may run side by side, and beside the relay's
// other end-to-end tests). Without the right to make those namespaces the cases are skipped: they
// shrink socket buffers and hammer the fixed port and block name, which must touch nothing else.
//
// Every case runs a bounded fault (count and wall clock) while a reference dashboard keeps
// reading, then checks that the relay still runs, that its descriptors and threads went back to
// where they stood before the fault, that its memory stayed bounded, and that a change written to
// the block still reaches the dashboards. The measured figures are printed on one line per case,
// starting with "FAULT FIGURES", and recorded as test properties.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "telemetry/dashboard_frame.h"
#include "telemetry/encode_frames.h"
#include "support/changing_block_writer.h"
#include "support/dashboard.h"
#include "support/loopback_peer.h"
#include "support/process_isolation.h"
#include "support/process_status.h"
#include "support/relay_process.h"
#include "support/shared_memory_block.h"
#include "support/telemetry_record_builder.h"
#include "support/wait_until.h"
#include "telemetry/telemetry_record.h"

namespace {

using Clock = std::chrono::steady_clock;
using Quibs::Testing::BlockWriter;
using Quibs::Testing::ChangingRecord;
using Quibs::Testing::Dashboard;
using Quibs::Testing::FrameOf;
using Quibs::Testing::LoopbackPeer;
using Quibs::Testing::MarkerRecord;
using Quibs::Testing::ProcessStatus;
using Quibs::Testing::PseudoTerminal;
using Quibs::Testing::RelayProcess;
using Quibs::Testing::SharedMemoryBlock;
using Quibs::Testing::TelemetryRecordBuilder;
using Quibs::Testing::WaitUntil;

constexpr int32_t kPort = DashboardFrame::Port;
constexpr const char* kBlockName = TelemetryRecord::BlockName;
const std::string kConnectedLine = "Client connected                      \n";
const std::string kDisconnectedLine = "Client disconnected                   \n";

// The relay's resident memory must stay under this. The relay holds a few hundred kilobytes of
// its own; 32 MB is generous for the load here and still catches a buffer that grows with what
// a dashboard sends or a per-connection leak over thousands of connections. Sanitizer builds
// keep freed memory in quarantine and shadow all of it, so there the figure is only recorded.
constexpr int64_t kMemoryBoundKb = 32 * 1024;
#ifdef KVRELAY_SANITIZED
constexpr bool kCheckMemory = false;
#else
constexpr bool kCheckMemory = true;
#endif

// A dashboard keeps its pace when no gap between two frames (while the block changes all the
// time) is longer than this; a change reaches it within the same time. The relay reads the block
// about twenty times a second, so this leaves plenty of room for a busy machine.
constexpr int kPaceMs = 1000;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Waits (bounded) until the dashboard has received a frame more than windowMs after from, and
// returns when it had: a pace check over [from, that time] then spans more than windowMs and sees
// any silence of that length within it. A dashboard that receives nothing more is given up on
// after windowMs and ten seconds more; the time returned then covers its silence.
Clock::time_point ReadOnFor(const Dashboard& dashboard, Clock::time_point from, int windowMs) {
    const auto after = from + std::chrono::milliseconds(windowMs);
    WaitUntil([&] { return dashboard.PaceBetween(after, Clock::now()).frames > 0; },
              std::chrono::milliseconds(windowMs + 10000), std::chrono::milliseconds(10));
    return Clock::now();
}

// One line a reader finds in the test's output, and the same figures as test properties.
class Figures {
public:
    explicit Figures(std::string name) : name_(std::move(name)) {}
    ~Figures() { std::cout << "FAULT FIGURES " << name_ << ":" << line_.str() << std::endl; }

    Figures& Add(const std::string& key, int64_t value) {
        line_ << " " << key << "=" << value;
        ::testing::Test::RecordProperty(key, std::to_string(value));
        return *this;
    }

private:
    std::string name_;
    std::ostringstream line_;
};

// What a dashboard meets after connecting: its first whole frame, the relay closing the
// connection without a frame (refused), or nothing within the time-out.
enum class FirstContact { Frame, Closed, Silent };

FirstContact AwaitFirstFrame(LoopbackPeer& peer, int timeoutMs) {
    const auto start = Clock::now();
    const int fd = static_cast<int>(peer.Handle());
    uint8_t bytes[16];
    size_t have = 0;
    while (MsSince(start) < timeoutMs) {
        pollfd ready{fd, POLLIN, 0};
        const int left = static_cast<int>(std::max<int64_t>(1, timeoutMs - MsSince(start)));
        if (::poll(&ready, 1, left) <= 0) continue;
        const ssize_t n = ::recv(fd, bytes + have, sizeof(bytes) - have, 0);
        if (n <= 0) return have == 0 ? FirstContact::Closed : FirstContact::Silent;
        have += static_cast<size_t>(n);
        if (have == sizeof(bytes)) return FirstContact::Frame;
    }
    return FirstContact::Silent;
}

// Each case: a relay of its own, the block with a ready record, and the reference dashboard
// connected and reading before the fault starts.
class RelayFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Quibs::Testing::IsolateNetworkAndSharedMemory()) {
            GTEST_SKIP() << "needs a network and a /dev/shm of its own (run as root)";
        }
    }

    // Starts the relay, the block and the reference dashboard; takes the baseline once frames
    // flow. Call first in a case body (after any setting of the test's own network).
    void StartRelay(PseudoTerminal::Stdout stdoutKind = PseudoTerminal::Stdout::Terminal) {
        relay_ = std::make_unique<RelayProcess>(std::string(KVRELAY_BINARY_DIR) + "/kvrelay/kvrelay",
                                                std::vector<std::string>{}, stdoutKind);
        ASSERT_TRUE(relay_->Started());
        block_ = std::make_unique<SharedMemoryBlock>(TelemetryRecordBuilder::Size, kBlockName);
        ASSERT_TRUE(block_->Write(MarkerRecord(0).Data(), TelemetryRecordBuilder::Size));
        ASSERT_TRUE(reference_.Connect()) << "the relay does not listen";
        reference_.StartReading();
        ASSERT_TRUE(relay_->WaitForCount(kConnectedLine, 1, 10000)) << relay_->Output();
        ASSERT_GE(reference_.WaitForFrame(FrameOf(MarkerRecord(0), 4063), Clock::time_point(), 5000), 0)
            << "no frames at the reference dashboard";
        baseline_ = SteadyStatus();
        ASSERT_TRUE(baseline_.running);
    }

    // The relay's status once its descriptors and threads hold still (the same in three samples
    // in a row, bounded), with the fewest seen meanwhile, so that a descriptor held for a moment
    // (a block being opened again) does not count.
    ProcessStatus SteadyStatus() {
        ProcessStatus status = ProcessStatus::Of(relay_->Pid());
        ProcessStatus last = status;
        int unchanged = 0;
        WaitUntil(
            [&] {
                const ProcessStatus sample = ProcessStatus::Of(relay_->Pid());
                const bool same = sample.descriptors == last.descriptors && sample.threads == last.threads;
                unchanged = same ? unchanged + 1 : 0;
                last = sample;
                status.descriptors = std::min(status.descriptors, sample.descriptors);
                status.threads = std::min(status.threads, sample.threads);
                return unchanged >= 2;
            },
            std::chrono::milliseconds(10000), std::chrono::milliseconds(20));
        return status;
    }

    // Waits (bounded) until the relay holds no more descriptors and threads than expected.
    ProcessStatus SettledStatus(const ProcessStatus& expected, int timeoutMs = 10000) {
        ProcessStatus now;
        WaitUntil(
            [&] {
                now = ProcessStatus::Of(relay_->Pid());
                return !now.running || (now.descriptors <= expected.descriptors && now.threads <= expected.threads);
            },
            std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(10));
        return now;
    }

    // The checks after every fault: still running, descriptors and threads back, memory bounded,
    // and a change written to the block reaches the reference dashboard within the pace bound
    // (waitMs, when the relay may first have to find the block again). Nothing else may be
    // writing the block by then.
    // expected: the relay's steady status before the fault with the dashboards that are still
    // connected now (the baseline when only the reference dashboard is).
    void ExpectRecovered(Figures& figures, const ProcessStatus* expected = nullptr, int waitMs = kPaceMs) {
        if (expected == nullptr) expected = &baseline_;
        ASSERT_TRUE(ProcessStatus::Of(relay_->Pid()).running) << "the relay ended:\n" << relay_->Output();
        const TelemetryRecordBuilder marker = MarkerRecord(++markers_);
        const auto written = Clock::now();
        ASSERT_TRUE(block_->Write(marker.Data(), TelemetryRecordBuilder::Size));
        const int64_t took = reference_.WaitForFrame(FrameOf(marker, 4063), written, waitMs);
        EXPECT_GE(took, 0) << "a change did not reach the reference dashboard within " << waitMs << " ms";
        EXPECT_EQ(reference_.Malformed(), 0);
        EXPECT_FALSE(reference_.Closed());
        figures.Add("change_arrived_ms", took);

        const ProcessStatus after = SettledStatus(*expected);
        ASSERT_TRUE(after.running) << "the relay ended:\n" << relay_->Output();
        EXPECT_EQ(after.descriptors, expected->descriptors);
        EXPECT_EQ(after.threads, expected->threads);
        if (kCheckMemory) {
            EXPECT_LT(after.peakResidentKb, kMemoryBoundKb);
        }
        figures.Add("fds_before", expected->descriptors)
            .Add("fds_after", after.descriptors)
            .Add("threads_before", expected->threads)
            .Add("threads_after", after.threads)
            .Add("rss_before_kb", baseline_.residentKb)
            .Add("rss_after_kb", after.residentKb)
            .Add("rss_peak_kb", after.peakResidentKb);
    }

    // Ends the relay and checks that it was still there to be ended by the signal.
    void TearDown() override {
        if (relay_ == nullptr) return;
        reference_.StopReading();
        const auto end = relay_->Stop();
        // SIGTERM is a stop request: the relay ends in order, with status 0.
        EXPECT_EQ(end.exitCode, 0) << "the relay did not run to the end (exit " << end.exitCode << ", signal "
                                   << end.signal << ")";
    }

    std::unique_ptr<RelayProcess> relay_;
    std::unique_ptr<SharedMemoryBlock> block_;
    Dashboard reference_;
    ProcessStatus baseline_;
    int markers_ = 0;
};

// Thousands of dashboards connect and go: some at once (before the relay has announced them),
// some after their first frame; half of them with a reset instead of an orderly close. Four at a
// time, each a few milliseconds after the last, which is more than the relay's seven free places
// can take between two passes: the relay's refusals take part too, and are counted.
TEST_F(RelayFaultTest, SurvivesThousandsOfConnectAndDropCycles) {
    StartRelay();
    if (HasFatalFailure()) return;
    BlockWriter writer(*block_);

    constexpr int kCycles = 3000;
    constexpr int kCapMs = 60000;
    constexpr int kThreads = 4;
    constexpr int kSpacingMs = 15;
    std::atomic<int> next{0}, unreachable{0}, framed{0}, refused{0}, silent{0};
    const auto start = Clock::now();
    const auto churnStart = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = next++; i < kCycles && MsSince(start) < kCapMs; i = next++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kSpacingMs));
                LoopbackPeer peer;
                if (!peer.ConnectWithin(kPort, 1000)) {
                    ++unreachable;
                    continue;
                }
                if (i % 10 == 0 || i % 10 == 5) {
                    // Stays for its first frame. A refused connection is closed by the relay with
                    // nothing sent; an admitted one must receive frames.
                    switch (AwaitFirstFrame(peer, 2000)) {
                        case FirstContact::Frame:
                            ++framed;
                            break;
                        case FirstContact::Closed:
                            ++refused;
                            break;
                        case FirstContact::Silent:
                            ++silent;
                            break;
                    }
                }
                if (i % 2 == 1) {
                    peer.Reset();
                } else {
                    peer.Close();
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const auto churnEnd = Clock::now();
    const int cycles = std::min(next.load(), kCycles);

    Figures figures("connection_churn");
    figures.Add("cycles", cycles)
        .Add("churn_ms", MsSince(churnStart))
        .Add("admitted_with_frames", framed.load())
        .Add("refused_while_full", refused.load())
        .Add("unreachable", unreachable.load())
        .Add("connected_lines", static_cast<int64_t>(relay_->Count(kConnectedLine)))
        .Add("disconnected_lines", static_cast<int64_t>(relay_->Count(kDisconnectedLine)));
    EXPECT_GE(cycles, 1000) << "far fewer cycles than planned within the time cap";
    EXPECT_EQ(silent.load(), 0) << "admitted dashboards that received nothing";
    EXPECT_LE(unreachable.load(), cycles / 100) << "the relay stopped accepting connections";

    const Dashboard::Pace pace = reference_.PaceBetween(churnStart, churnEnd);
    figures.Add("reference_frames", pace.frames).Add("reference_longest_gap_ms", pace.longestGapMs);
    EXPECT_LT(pace.longestGapMs, kPaceMs);
    writer.Stop();
    ExpectRecovered(figures);
}

// Eight dashboards and a stream of ninth ones: every ninth is closed without a frame, the eight
// keep their pace, and once one of the eight leaves a newcomer is served again.
TEST_F(RelayFaultTest, RefusesNinthDashboardsWhileTheEightKeepTheirPace) {
    StartRelay();
    if (HasFatalFailure()) return;
    std::vector<std::unique_ptr<Dashboard>> others;
    for (int i = 0; i < 7; ++i) {
        others.push_back(std::make_unique<Dashboard>());
        ASSERT_TRUE(others.back()->Connect());
        others.back()->StartReading();
    }
    ASSERT_TRUE(relay_->WaitForCount(kConnectedLine, 8, 5000)) << relay_->Output();
    const ProcessStatus eight = SteadyStatus();
    EXPECT_EQ(eight.threads, baseline_.threads + 7) << "one worker thread per dashboard";
    BlockWriter writer(*block_);

    constexpr int kAttempts = 500;
    constexpr int kCapMs = 30000;
    constexpr int kSpacingMs = 10;  // a stream over seconds, so that the eight's pace means something
    int attempts = 0, closedEmpty = 0, framed = 0, silent = 0, unreachable = 0;
    const auto start = Clock::now();
    for (; attempts < kAttempts && MsSince(start) < kCapMs; ++attempts) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSpacingMs));
        LoopbackPeer ninth;
        if (!ninth.ConnectWithin(kPort, 1000)) {
            ++unreachable;
            continue;
        }
        switch (AwaitFirstFrame(ninth, 1000)) {
            case FirstContact::Frame:
                ++framed;
                break;
            case FirstContact::Closed:
                ++closedEmpty;
                break;
            case FirstContact::Silent:
                ++silent;
                break;
        }
    }
    const auto end = Clock::now();

    Figures figures("ninth_refused");
    figures.Add("attempts", attempts)
        .Add("closed_without_frames", closedEmpty)
        .Add("framed", framed)
        .Add("silent", silent)
        .Add("unreachable", unreachable)
        .Add("refusal_ms", MsSince(start));
    EXPECT_EQ(closedEmpty, attempts) << "every ninth dashboard is closed at once, without a frame";
    EXPECT_EQ(framed, 0) << "a refused dashboard received a frame";
    EXPECT_EQ(relay_->Count(kConnectedLine), 8u) << "a refused dashboard is not announced";

    int64_t longestGap = reference_.PaceBetween(start, end).longestGapMs;
    int fewestFrames = reference_.PaceBetween(start, end).frames;
    for (const auto& other : others) {
        const Dashboard::Pace pace = other->PaceBetween(start, end);
        longestGap = std::max(longestGap, pace.longestGapMs);
        fewestFrames = std::min(fewestFrames, pace.frames);
        EXPECT_FALSE(other->Closed());
        EXPECT_EQ(other->Malformed(), 0);
    }
    figures.Add("eight_longest_gap_ms", longestGap).Add("eight_fewest_frames", fewestFrames);
    EXPECT_LT(longestGap, kPaceMs);
    // Six changed frames a poll, about twenty polls a second: at least a twentieth of that.
    const int64_t windowMs = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
    EXPECT_GE(fewestFrames, 6 * windowMs / 1000);

    // One of the eight leaves: the next newcomer stays and is served.
    others.back()->StopReading();
    others.back()->Peer().Close();
    ASSERT_TRUE(relay_->WaitForCount(kDisconnectedLine, 1, 5000)) << relay_->Output();
    Dashboard newcomer;
    ASSERT_TRUE(newcomer.Connect());
    newcomer.StartReading();
    EXPECT_TRUE(relay_->WaitForCount(kConnectedLine, 9, 5000)) << relay_->Output();
    EXPECT_TRUE(WaitUntil([&] { return newcomer.Frames() > 0; })) << "the newcomer after a departure is served";
    EXPECT_FALSE(newcomer.Closed());
    writer.Stop();
    ExpectRecovered(figures, &eight);  // the newcomer holds the place of the one that left
    newcomer.StopReading();
    newcomer.Peer().Close();
    others.clear();  // the relay is back to the reference dashboard alone
    const ProcessStatus alone = SettledStatus(baseline_);
    EXPECT_EQ(alone.descriptors, baseline_.descriptors);
    EXPECT_EQ(alone.threads, baseline_.threads);
}

// A dashboard that sends as fast as the loopback network carries bytes, for five seconds: the
// relay takes and discards them with bounded memory, and the others keep their pace.
TEST_F(RelayFaultTest, AbsorbsAFloodFromOneDashboardWithBoundedMemory) {
    StartRelay();
    if (HasFatalFailure()) return;
    BlockWriter writer(*block_);
    LoopbackPeer flooder;
    ASSERT_TRUE(flooder.ConnectWithin(kPort, 5000));
    ASSERT_TRUE(relay_->WaitForCount(kConnectedLine, 2, 5000)) << relay_->Output();
    const int fd = static_cast<int>(flooder.Handle());
    const timeval slice{0, 200 * 1000};  // a send never blocks the flood past its end
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof(slice)), 0);

    constexpr int kFloodMs = 5000;
    std::vector<uint8_t> chunk(64 * 1024);
    std::mt19937 random(7);
    for (uint8_t& byte : chunk) byte = static_cast<uint8_t>(random());
    int64_t absorbed = 0;
    int64_t peakKb = 0;
    bool endedByRelay = false;
    const auto start = Clock::now();
    auto lastSample = start;
    while (MsSince(start) < kFloodMs) {
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n > 0) {
            absorbed += n;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            endedByRelay = true;
            break;
        }
        if (Clock::now() - lastSample > std::chrono::milliseconds(50)) {
            lastSample = Clock::now();
            peakKb = std::max(peakKb, ProcessStatus::Of(relay_->Pid()).residentKb);
        }
    }
    const auto end = Clock::now();
    const ProcessStatus during = ProcessStatus::Of(relay_->Pid());
    flooder.Close();

    Figures figures("flood");
    figures.Add("flood_ms", std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count())
        .Add("bytes_absorbed", absorbed)
        .Add("mb_per_s", absorbed / 1000 / std::max<int64_t>(1, MsSince(start)))
        .Add("rss_sampled_peak_kb", peakKb)
        .Add("ended_by_relay", endedByRelay ? 1 : 0);
    EXPECT_TRUE(during.running);
    EXPECT_GT(absorbed, 0);
    const Dashboard::Pace pace = reference_.PaceBetween(start, end);
    figures.Add("reference_frames", pace.frames).Add("reference_longest_gap_ms", pace.longestGapMs);
    EXPECT_LT(pace.longestGapMs, kPaceMs);
    ASSERT_TRUE(relay_->WaitForCount(kDisconnectedLine, 1, 5000)) << relay_->Output();
    writer.Stop();
    ExpectRecovered(figures);
}

// A dashboard that never reads fills its connection; the relay gives up on it within a bounded
// wait and ends it, and the reference dashboard is held up by that wait at most.
TEST_F(RelayFaultTest, EndsADashboardThatNeverReadsWithinTheBound) {
    {
        // Little room in the relay's send buffers (this test's network only), so the stalled
        // connection fills within a second instead of after megabytes.
        std::ofstream wmem("/proc/sys/net/ipv4/tcp_wmem");
        wmem << "4096 4096 4096\n";
        ASSERT_TRUE(wmem.flush()) << "cannot set tcp_wmem in the test's network";
    }
    StartRelay();
    if (HasFatalFailure()) return;
    BlockWriter writer(*block_);
    LoopbackPeer stalled;
    const int size = 1024;
    ASSERT_TRUE(stalled.SetReceiveBuffer(size));
    ASSERT_TRUE(stalled.ConnectWithin(kPort, 5000));
    const auto start = Clock::now();
    ASSERT_TRUE(relay_->WaitForCount(kConnectedLine, 2, 5000)) << relay_->Output();

    constexpr int kBoundMs = 15000;
    const bool ended = relay_->WaitForCount(kDisconnectedLine, 1, kBoundMs);
    const int64_t endedMs = MsSince(start);
    const auto end = Clock::now();
    EXPECT_TRUE(ended) << "the stalled dashboard was not ended within " << kBoundMs << " ms\n" << relay_->Output();
    EXPECT_TRUE(stalled.WaitClosed(2000)) << "its connection was not closed";

    Figures figures("never_reads");
    figures.Add("ended_after_ms", endedMs);
    // The relay waits up to about a second for the stalled one before giving up; nothing else.
    const Dashboard::Pace during = reference_.PaceBetween(start, end);
    figures.Add("reference_longest_gap_ms", during.longestGapMs).Add("reference_frames", during.frames);
    EXPECT_LT(during.longestGapMs, 3000);
    // Once the stalled one is gone the reference is back to its pace: watched for just longer than
    // the pace bound, the shortest watch in which a silence of that length can show.
    const Dashboard::Pace after = reference_.PaceBetween(end, ReadOnFor(reference_, end, kPaceMs));
    figures.Add("reference_gap_after_ms", after.longestGapMs);
    EXPECT_LT(after.longestGapMs, kPaceMs);
    writer.Stop();
    ExpectRecovered(figures);
}

// A dashboard that reads, but only a little now and then (1 KB every 0.9 s, a sixth of what the
// relay sends it): it makes room in its connection shortly before a single wait of the relay
// would give up, time after time. The relay must still end it, and the others must not be held
// longer than its bound for stalled sends meanwhile.
TEST_F(RelayFaultTest, ADashboardThatReadsATrickleDoesNotSetThePaceOfTheOthers) {
    {
        std::ofstream wmem("/proc/sys/net/ipv4/tcp_wmem");
        wmem << "4096 4096 4096\n";
        ASSERT_TRUE(wmem.flush()) << "cannot set tcp_wmem in the test's network";
    }
    StartRelay();
    if (HasFatalFailure()) return;
    BlockWriter writer(*block_);
    LoopbackPeer slow;
    ASSERT_TRUE(slow.SetReceiveBuffer(1024));
    ASSERT_TRUE(slow.ConnectWithin(kPort, 5000));
    ASSERT_TRUE(relay_->WaitForCount(kConnectedLine, 2, 5000)) << relay_->Output();

    constexpr int kReadEveryMs = 900;
    constexpr int kTrickleMs = 10000;  // the most the trickle goes on while the relay keeps the slow one
    int64_t trickled = 0;
    const auto start = Clock::now();
    auto lastRead = start;
    // Trickles until the relay prints the slow one's end.
    const bool endedByRelay = WaitUntil(
        [&] {
            if (relay_->Count(kDisconnectedLine) > 0) return true;
            if (MsSince(lastRead) >= kReadEveryMs) {
                lastRead = Clock::now();
                uint8_t bytes[1024];
                const ssize_t n = ::recv(static_cast<int>(slow.Handle()), bytes, sizeof(bytes), MSG_DONTWAIT);
                if (n > 0) trickled += n;
            }
            return false;
        },
        std::chrono::milliseconds(kTrickleMs), std::chrono::milliseconds(20));
    const int64_t endedMs = endedByRelay ? MsSince(start) : -1;  // when the relay printed the slow one's end
    const auto end = Clock::now();
    const int64_t windowMs = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
    const Dashboard::Pace pace = reference_.PaceBetween(start, end);
    Figures figures("trickle_reader");
    figures.Add("trickled_bytes", trickled)
        .Add("ended_after_ms", endedMs)
        .Add("trickle_ms", windowMs)
        .Add("reference_frames", pace.frames)
        .Add("reference_frames_per_s", pace.frames * 1000 / std::max<int64_t>(1, windowMs))
        .Add("reference_longest_gap_ms", pace.longestGapMs);
    // The relay's waits for the slow one add up across its sends: it is ended once they reach
    // about a second, well within the trickle, and costs the others no more than that.
    EXPECT_TRUE(endedByRelay) << "the trickling dashboard was still connected after " << windowMs << " ms";
    EXPECT_LT(pace.longestGapMs, 3000);
    writer.Stop();
    slow.Close();
    ExpectRecovered(figures);
}

// The block is removed, re-created, shrunk below its size and grown again, as fast as the test
// can, while dashboards are connected. The relay must never fault on a block that shrinks under
// it; once the block is back to normal, a change reaches the dashboards again.
TEST_F(RelayFaultTest, SurvivesTheBlockFlappingUnderIt) {
    StartRelay();
    if (HasFatalFailure()) return;
    Dashboard second;
    ASSERT_TRUE(second.Connect());
    second.StartReading();
    ASSERT_TRUE(relay_->WaitForCount(kConnectedLine, 2, 5000)) << relay_->Output();
    const ProcessStatus withSecond = SteadyStatus();

    constexpr int kOperations = 20000;
    constexpr int kCapMs = 15000;
    const std::array<size_t, 6> sizes{0, 1, 16, 200, 252, 4096};
    std::mt19937 random(11);
    int operations = 0, removals = 0, shrinks = 0;
    const auto start = Clock::now();
    for (; operations < kOperations && MsSince(start) < kCapMs; ++operations) {
        switch (operations % 6) {
            case 0:  // written whole, then cut short while the relay may be reading it
                ASSERT_TRUE(block_->Write(ChangingRecord(operations).Data(), TelemetryRecordBuilder::Size));
                ASSERT_TRUE(block_->Resize(sizes[random() % sizes.size()]));
                ++shrinks;
                break;
            case 1:
                ASSERT_TRUE(block_->Resize(TelemetryRecordBuilder::Size));
                break;
            case 2:
                ASSERT_TRUE(block_->Remove());
                ++removals;
                break;
            case 3:
                ASSERT_TRUE(block_->Recreate(sizes[random() % sizes.size()]));
                break;
            case 4:
                ASSERT_TRUE(block_->Resize(TelemetryRecordBuilder::Size));
                ASSERT_TRUE(block_->Write(ChangingRecord(operations).Data(), TelemetryRecordBuilder::Size));
                break;
            case 5:
                // Some room for the relay to find the block whole now and then.
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
                break;
        }
        ASSERT_TRUE(ProcessStatus::Of(relay_->Pid()).running || operations % 64 != 0)
            << "the relay ended while the block flapped:\n"
            << relay_->Output();
    }
    const int64_t flapMs = MsSince(start);

    // Back to normal: a whole block under the name, with a record.
    ASSERT_TRUE(block_->Recreate(TelemetryRecordBuilder::Size));
    Figures figures("block_flapping");
    figures.Add("operations", operations)
        .Add("removals", removals)
        .Add("shrinks", shrinks)
        .Add("flap_ms", flapMs)
        .Add("frames_during", reference_.PaceBetween(start, Clock::now()).frames);
    // The relay may be waiting for the block when it comes back: one second's pause first.
    ExpectRecovered(figures, &withSecond, kPaceMs + 2000);
    const int64_t atSecond = second.WaitForFrame(FrameOf(MarkerRecord(markers_), 4063), start, 2000);
    EXPECT_GE(atSecond, 0) << "the change did not reach the second dashboard";
    EXPECT_EQ(second.Malformed(), 0);
}

// Random bytes and NaN, infinity and out-of-range patterns in every field, written while the
// relay reads: it keeps running and keeps sending whole 16-byte frames.
TEST_F(RelayFaultTest, KeepsSendingWholeFramesWhileTheBlockHoldsGarbage) {
    StartRelay();
    if (HasFatalFailure()) return;

    const std::array<uint32_t, 10> patterns{
        0x7FC00000u,  // quiet NaN
        0xFFC00001u,  // negative NaN with payload
        0x7F800001u,  // signalling NaN
        0x7F800000u,  // +infinity
        0xFF800000u,  // -infinity
        0x7F7FFFFFu,  // largest finite
        0xFF7FFFFFu,  // most negative finite
        0x00000001u,  // smallest subnormal
        0x80000000u,  // -0
        0x4F000000u,  // 2^31, just outside the 32-bit range
    };
    constexpr int kWrites = 4000;
    constexpr int kCapMs = 8000;
    std::mt19937 random(13);
    int writes = 0;
    const auto start = Clock::now();
    for (; writes < kWrites && MsSince(start) < kCapMs; ++writes) {
        TelemetryRecordBuilder record;
        if (writes % 2 == 0) {
            for (size_t at = 0; at < TelemetryRecordBuilder::Size; ++at) {
                record.Byte(at, static_cast<uint8_t>(random()));
            }
        } else {
            // One pattern in every single of the block, the double as a NaN or an infinity too.
            const uint32_t bits = patterns[static_cast<size_t>(writes / 2) % patterns.size()];
            for (const TelemetryField& field : kTelemetryFields) {
                if (field.type == FieldType::kSingle) record.SingleBits(field.offset, bits);
            }
            record.Set("rpm", (writes / 2) % 3 == 0   ? std::numeric_limits<double>::quiet_NaN()
                              : (writes / 2) % 3 == 1 ? -std::numeric_limits<double>::infinity()
                                                      : 1e300);
            record.Int32(Field("gear").offset, static_cast<int32_t>(bits));
        }
        record.Set("ready", writes % 7 == 0 ? 0 : 1);  // the ready flag mostly set
        ASSERT_TRUE(block_->Write(record.Data(), TelemetryRecordBuilder::Size));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto end = Clock::now();

    Figures figures("block_garbage");
    const Dashboard::Pace pace = reference_.PaceBetween(start, end);
    figures.Add("writes", writes)
        .Add("reference_frames", pace.frames)
        .Add("reference_longest_gap_ms", pace.longestGapMs)
        .Add("malformed", reference_.Malformed());
    EXPECT_GT(pace.frames, 0);
    EXPECT_LT(pace.longestGapMs, kPaceMs);
    ExpectRecovered(figures);
}

// A console that takes nothing (output suspended, as Ctrl+S does) while the block changes all the
// time and the status area would be redrawn at every poll: both dashboards keep their pace, and
// one that joins meanwhile is served at once. Once the console takes output again, what it missed
// is there: the newest status, and the line of the dashboard that joined.
TEST_F(RelayFaultTest, APausedConsoleDoesNotHoldUpTheDashboards) {
    StartRelay();
    if (HasFatalFailure()) return;
    Dashboard second;
    ASSERT_TRUE(second.Connect());
    second.StartReading();
    ASSERT_TRUE(relay_->WaitForCount(kConnectedLine, 2, 5000)) << relay_->Output();
    BlockWriter writer(*block_);
    ASSERT_TRUE(relay_->WaitForCount("frames sent", 2, 5000)) << relay_->Output();

    // The relay meets the held console at its next redraw, one poll after the hold begins; a
    // loop that waited for the console would send nothing from then on. Each pace below is
    // therefore watched for just longer than its bound (the shortest watch in which a silence of
    // that length can show): the two dashboards' from the start of the hold, then the one that
    // joins meanwhile from its first frame on.
    ASSERT_TRUE(relay_->SuspendOutput(true));
    const auto start = Clock::now();
    ReadOnFor(reference_, start, kPaceMs);
    Dashboard third;  // joins while the console is held
    ASSERT_TRUE(third.Connect());
    third.StartReading();
    const auto joined = Clock::now();
    EXPECT_TRUE(WaitUntil([&] { return third.Frames() > 0; })) << "the dashboard that joined is served";
    const auto served = Clock::now();
    const auto end = ReadOnFor(third, served, kPaceMs);
    const size_t connectedLinesBefore = relay_->Count(kConnectedLine);
    ASSERT_TRUE(relay_->SuspendOutput(false));

    const Dashboard::Pace reference = reference_.PaceBetween(start, end);
    const Dashboard::Pace other = second.PaceBetween(start, end);
    const Dashboard::Pace late = third.PaceBetween(served, end);
    Figures figures("paused_console");
    figures.Add("pause_ms", MsSince(start))
        .Add("reference_frames", reference.frames)
        .Add("reference_longest_gap_ms", reference.longestGapMs)
        .Add("second_frames", other.frames)
        .Add("second_longest_gap_ms", other.longestGapMs)
        .Add("joined_served_after_ms", std::chrono::duration_cast<std::chrono::milliseconds>(served - joined).count())
        .Add("joined_frames", late.frames);
    EXPECT_LT(reference.longestGapMs, kPaceMs);
    EXPECT_LT(other.longestGapMs, kPaceMs);
    EXPECT_LT(late.longestGapMs, kPaceMs) << "the dashboard that joined during the pause is served";
    EXPECT_EQ(connectedLinesBefore, 2u) << "nothing reached the held console";
    // Output resumes: the joined dashboard's line arrives, and the status area is redrawn.
    EXPECT_TRUE(relay_->WaitForCount(kConnectedLine, 3, 10000)) << relay_->Output();
    EXPECT_TRUE(relay_->WaitForCount("Dashboards connected: 3", 1, 10000)) << relay_->Output();
    third.StopReading();
    third.Peer().Close();
    second.StopReading();
    second.Peer().Close();
    ASSERT_TRUE(relay_->WaitForCount(kDisconnectedLine, 2, 10000)) << relay_->Output();
    writer.Stop();
    ExpectRecovered(figures);
}

// Without a terminal (standard output a pipe, as under a service manager), a dashboard and a
// block changing 100 times a second print only a handful of lines: the state changes and the
// dashboard's lines, not a status line per poll.
TEST_F(RelayFaultTest, WithoutATerminalTheStatusIsPrintedOnlyWhenItChanges) {
    StartRelay(PseudoTerminal::Stdout::Pipe);
    if (HasFatalFailure()) return;
    const size_t before = relay_->Output().size();
    BlockWriter writer(*block_);
    // About forty polls (the relay polls some twenty times a second, and the changing block changes
    // the status at each): a line per poll would pass the bound below several times over, so the
    // watch need not be longer. It lasts until the reference dashboard has been sent frames
    // throughout, which shows that the relay polled all along.
    constexpr int kWatchMs = 2000;
    const auto start = Clock::now();
    const auto end = ReadOnFor(reference_, start, kWatchMs);
    writer.Stop();
    const Dashboard::Pace pace = reference_.PaceBetween(start, end);
    const std::string output = relay_->Output();
    const std::string during = output.substr(before);
    const int64_t lines = std::count(output.begin(), output.end(), '\n');
    Figures figures("quiet_without_terminal");
    figures.Add("lines", lines)
        .Add("bytes_during_load", static_cast<int64_t>(during.size()))
        .Add("watch_ms", MsSince(start))
        .Add("reference_frames", pace.frames)
        .Add("reference_longest_gap_ms", pace.longestGapMs);
    EXPECT_LT(pace.longestGapMs, kPaceMs);
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << "no control sequences into a pipe";
    // The banner (7), the dashboard's two lines, the connected line and one count.
    EXPECT_LE(lines, 15) << output;
    EXPECT_EQ(relay_->Count("Connected to ETS2 telemetry plugin\n"), 1u) << output;
    ExpectRecovered(figures);
}

}  // namespace
