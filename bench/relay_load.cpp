// relay_load: runs the built relay under a steady load and reports what it costs.
//
// The relay is started as it runs for a user (its own copy in a temporary folder, port 35000,
// the telemetry block "KVETS2_PLUGIN"), with its console on /dev/null and its log in the folder.
// This program plays the game's plugin and the dashboards: it creates the block and rewrites it
// every --period-ms milliseconds so that all six frames change, and connects --dashboards
// dashboards on 127.0.0.1 that read everything. Each write carries a counter in the field of
// frame 4057, bytes 2-3, so every frame 4057 that arrives names the write it came from.
//
// Reported, for the --seconds of the measurement (after every dashboard is connected):
//   - the relay's CPU time per second of wall time (user + system: the run time of its threads
//     from /proc/<pid>/task/*/schedstat, in nanoseconds; /proc/<pid>/stat's clock ticks where
//     that is missing);
//   - its peak resident memory (VmHWM from /proc/<pid>/status);
//   - the latency from a write of the block to the arrival of the frame that carries it, over
//     every (write, dashboard) pair that arrived: median, 99th percentile and maximum;
//   - the frames each dashboard received.
// Targets: p99 latency within 60 ms, CPU below 2% of one core, peak RSS below 10 MB.
//
// With --browsers N the relay is measured twice in the same run, with the same dashboards and the
// same block writer: alone, and with --web and N browser streams (WebSocket at /ws on port
// 35080) that read everything it pushes, as open dashboard pages do. The --seconds of each are
// split over --rounds rounds (default 3); each round starts the relay once in each form, in
// alternating order (alone first, then web first, ...), so that a change in the machine's other
// load falls on both alike. Each form gets the lines above, with the web's targets for the second
// (CPU at most 2.5% of one core, peak RSS at most 12 MB, the dashboards' latency unchanged), and
// then the ratio of the CPU time per second with --web to that without, per round and their
// median; target: the median at most 1.25. A stream's bytes and messages are counted (its frames'
// headers are read), the messages not decoded.
//
// Not a test. It needs the fixed port and block name for itself: when the system allows it
// (root), it first moves into a network namespace and a /dev/shm of its own, which the relay
// inherits, so it meets no other relay or test run; otherwise it uses the machine's and fails
// if they are taken. Every wait is bounded; each relay it started is ended with SIGTERM (SIGKILL
// if it does not go) and the block and folder are removed.
//
// Usage: relay_load [--seconds N] [--dashboards N] [--browsers N] [--rounds N] [--period-ms N]
//                   [--relay PATH]

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dashboard_frame.h"
#include "platform/program_run.h"
#include "telemetry_fields.h"
#include "telemetry_record.h"
#include "web/web_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPort = DashboardFrame::Port;
constexpr int kWebPort = WebServer::DefaultPort;  // kvrelay --web
// The block's POSIX shared-memory name.
std::string BlockPath() { return std::string("/") + TelemetryRecord::BlockName; }
constexpr size_t kBlockSize = TelemetryRecord::Size;
// The counter goes through cruise_speed, which a frame carries whole in 16 bits: modulo this.
constexpr const TelemetryField& kCounter = Field("cruise_speed");
constexpr size_t kCounterSlots = 65536;
static_assert(kCounter.slots[0].carriage == Carriage::kWhole16);

struct Options {
    int seconds = 20;
    int dashboards = 8;
    int browsers = 0;
    int rounds = 0;  // 0: 3 with browsers, else 1
    int periodMs = 10;
    std::string relay = KVRELAY_PROGRAM;
};

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (name == "--seconds") {
            options->seconds = std::atoi(value);
        } else if (name == "--dashboards") {
            options->dashboards = std::atoi(value);
        } else if (name == "--browsers") {
            options->browsers = std::atoi(value);
        } else if (name == "--rounds") {
            options->rounds = std::atoi(value);
            if (options->rounds < 1) return false;
        } else if (name == "--period-ms") {
            options->periodMs = std::atoi(value);
        } else if (name == "--relay") {
            options->relay = value;
        } else {
            return false;
        }
    }
    if (options->rounds == 0) options->rounds = options->browsers > 0 ? 3 : 1;
    return options->rounds >= 1 && options->rounds <= 20 && options->seconds > 0 && options->seconds <= 3600 &&
           options->dashboards > 0 && options->dashboards <= 8 && options->browsers >= 0 && options->browsers <= 16 &&
           options->periodMs > 0 && options->periodMs <= 1000;
}

// CPU time (user + system) of a process so far, in milliseconds, or -1: the sum of its threads'
// run time in nanoseconds where the system gives it (a thread that ended is left out: the relay's
// threads live as long as their connections), else its clock ticks.
double CpuMs(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    double ns = 0;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long runNs = 0;
        if (in >> runNs) {
            ns += static_cast<double>(runNs);
            any = true;
        }
    }
    if (any) return ns / 1e6;

    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');  // the name may hold blanks
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = -1, stime = -1;
    for (int index = 3; fields >> field; ++index) {  // field 3 is the state
        if (index == 14) utime = std::atol(field.c_str());
        if (index == 15) {
            stime = std::atol(field.c_str());
            break;
        }
    }
    return utime < 0 || stime < 0 ? -1 : (utime + stime) * 1000.0 / ::sysconf(_SC_CLK_TCK);
}

// A "Vm...:" value of /proc/<pid>/status in kB, or -1.
long StatusKb(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    }
    return -1;
}

// A network (loopback up) and a /dev/shm of our own, inherited by the relay. False when not
// allowed, or when the namespaces could not be set up (then the run stops: half-isolated is
// neither the machine's nor our own).
bool Isolate(bool* broken) {
    *broken = false;
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (fd >= 0) ::close(fd);
    *broken = !up || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
              ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0;
    return !*broken;
}

void PutSingle(uint8_t* block, const char* name, float value) { std::memcpy(block + Field(name).offset, &value, 4); }

// Every frame carries a field that changes with i; the counter carries i itself.
void WriteRecord(uint8_t* block, uint32_t i) {
    PutSingle(block, kCounter.name, static_cast<float>(i % kCounterSlots));  // 4057
    PutSingle(block, "battery", static_cast<float>(i % 1000));               // 4060
    PutSingle(block, "fuel_range", static_cast<float>(i % 1000));            // 4061
    PutSingle(block, "air_pressure", static_cast<float>(i % 1000) * 20.0f);  // 4062
    PutSingle(block, "speed", static_cast<float>(i % 1000) / 10.0f);         // 4063
    PutSingle(block, "wear_engine", static_cast<float>(i % 100) / 100.0f);   // 4064
}

int ConnectWithin(int port, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        if (fd >= 0) ::close(fd);
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

struct Dashboard {
    int fd = -1;
    std::vector<uint8_t> pending;  // a frame cut by the stream
    long frames = 0;
};

// A browser stream on the relay's web port: the upgrade request sent, the answer's head read
// (bounded); the connection's descriptor, or -1 when the relay did not switch to the stream.
int OpenBrowserStream(int timeoutMs) {
    const int fd = ConnectWithin(kWebPort, timeoutMs);
    if (fd < 0) return -1;
    const std::string upgrade =
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::string head;
    if (::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(upgrade.size())) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        char byte = 0;  // one at a time: the stream's first bytes stay in the socket
        while (head.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline) {
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0) continue;
            if (::recv(fd, &byte, 1, 0) != 1) break;
            head += byte;
        }
    }
    if (head.rfind("HTTP/1.1 101", 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

double Percentile(std::vector<double>& sorted, double p) {
    if (sorted.empty()) return NAN;
    const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(std::ceil(p * sorted.size())) - 1);
    return sorted[index];
}

// The middle value (the mean of the two middle ones for an even count).
double Median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// The game's plugin: rewrites the block every period for as long as it runs, and notes when each
// counter value was written, for the dashboards' loop to read when its frame arrives.
class BlockWriter {
public:
    BlockWriter(uint8_t* block, int periodMs)
        : block_(block), periodMs_(periodMs), writtenNs_(new std::atomic<int64_t>[kCounterSlots]) {
        for (size_t i = 0; i < kCounterSlots; ++i) writtenNs_[i].store(0);
        WriteRecord(block_, 0);
        block_[0] = 1;  // ready, every field at its first value
    }
    ~BlockWriter() { Stop(); }

    void Start() {
        thread_ = std::thread([this] {
            auto next = Clock::now();
            while (!stop_.load()) {
                next += std::chrono::milliseconds(periodMs_);
                std::this_thread::sleep_until(next);
                const uint32_t counter = written_.load() + 1;
                writtenNs_[counter % kCounterSlots].store(NowNs());  // stamped before it is visible
                WriteRecord(block_, counter);
                written_.store(counter);
            }
        });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    uint32_t Written() const { return written_.load(); }
    int64_t WrittenNs(uint32_t slot) const { return writtenNs_[slot].load(); }

private:
    uint8_t* const block_;
    const int periodMs_;
    std::unique_ptr<std::atomic<int64_t>[]> writtenNs_;
    std::atomic<uint32_t> written_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A browser stream's bytes, with its messages counted from the frames' headers (the relay's
// frames are unmasked: 2 bytes, then 2 or 8 more for a length over 125).
struct BrowserStream {
    int fd = -1;
    long bytes = 0;
    long messages = 0;
    std::vector<uint8_t> header;  // a frame header cut by the stream
    uint64_t payloadLeft = 0;     // of the frame being read

    void Take(const uint8_t* data, size_t size) {
        bytes += static_cast<long>(size);
        while (size > 0) {
            if (payloadLeft > 0) {
                const size_t skip = static_cast<size_t>(std::min<uint64_t>(payloadLeft, size));
                payloadLeft -= skip;
                data += skip;
                size -= skip;
                continue;
            }
            header.push_back(*data++);
            --size;
            if (header.size() < 2) continue;
            const uint8_t length = header[1] & 0x7f;
            const size_t headerSize = length == 126 ? 4 : length == 127 ? 10 : 2;
            if (header.size() < headerSize) continue;
            uint64_t payload = length;
            if (length >= 126) {
                payload = 0;
                for (size_t i = 2; i < headerSize; ++i) payload = payload << 8 | header[i];
            }
            if ((header[0] & 0x0f) == 0x1 || (header[0] & 0x0f) == 0x2) ++messages;  // text or binary
            payloadLeft = payload;
            header.clear();
        }
    }
};

// What one start of the relay measured.
struct RunResult {
    double cpuMs = 0;
    double wallSeconds = 0;
    long hwmKb = -1;
    uint32_t writes = 0;
    std::vector<double> latenciesMs;
    long fewestFrames = 0;
    long mostFrames = 0;
    long leastStreamBytes = 0;
    long mostStreamBytes = 0;
    long fewestStreamMessages = 0;
};

// One form of the relay (alone, or with --web and its streams) over every round.
struct FormResult {
    int browsers = 0;
    double cpuMs = 0;
    double wallSeconds = 0;
    long hwmKb = -1;
    uint32_t writes = 0;
    std::vector<double> latenciesMs;
    double fewestFramesPerSecond = INFINITY;
    double mostFramesPerSecond = 0;
    double leastStreamBytesPerSecond = INFINITY;
    double mostStreamBytesPerSecond = 0;
    double fewestStreamMessagesPerSecond = INFINITY;

    void Add(const RunResult& run) {
        cpuMs += run.cpuMs;
        wallSeconds += run.wallSeconds;
        hwmKb = std::max(hwmKb, run.hwmKb);
        writes += run.writes;
        latenciesMs.insert(latenciesMs.end(), run.latenciesMs.begin(), run.latenciesMs.end());
        fewestFramesPerSecond = std::min(fewestFramesPerSecond, run.fewestFrames / run.wallSeconds);
        mostFramesPerSecond = std::max(mostFramesPerSecond, run.mostFrames / run.wallSeconds);
        leastStreamBytesPerSecond = std::min(leastStreamBytesPerSecond, run.leastStreamBytes / run.wallSeconds);
        mostStreamBytesPerSecond = std::max(mostStreamBytesPerSecond, run.mostStreamBytes / run.wallSeconds);
        fewestStreamMessagesPerSecond =
            std::min(fewestStreamMessagesPerSecond, run.fewestStreamMessages / run.wallSeconds);
    }
};

// Starts the relay (with --web when browsers > 0), connects the dashboards and opens the streams,
// measures for measureSeconds while the writer runs, and ends the relay. False, with the reason
// on stderr, when it could not be started or reached.
bool RunRelay(const std::string& program, const std::string& folder, int dashboardCount, int browserCount,
              double measureSeconds, const BlockWriter& writer, RunResult* result) {
    Quibs::Platform::ProgramRun::Options options;
    options.output = Quibs::Platform::ProgramRun::Stream::Null;
    options.error = Quibs::Platform::ProgramRun::Stream::Inherit;
    options.setVariables = {"QUIBS_DEBUG_OUTPUT=file:" + folder + "/relay.log"};
    std::vector<std::string> command{program};
    if (browserCount > 0) command.push_back("--web");
    std::string error;
    const std::unique_ptr<Quibs::Platform::ProgramRun> run =
        Quibs::Platform::ProgramRun::Start(command, options, &error);
    if (!run) {
        std::fprintf(stderr, "cannot start %s\n", error.c_str());
        return false;
    }
    const pid_t relay = run->Pid();
    bool ok = false;
    std::vector<Dashboard> dashboards(static_cast<size_t>(dashboardCount));
    std::vector<BrowserStream> browsers(static_cast<size_t>(browserCount));
    bool connected = true;
    for (Dashboard& dashboard : dashboards) {
        dashboard.fd = ConnectWithin(kPort, 10000);
        connected = connected && dashboard.fd >= 0;
    }
    bool streaming = true;
    for (BrowserStream& browser : browsers) {
        browser.fd = connected ? OpenBrowserStream(10000) : -1;
        streaming = streaming && browser.fd >= 0;
    }
    if (!connected) {
        std::fprintf(stderr, "cannot connect the dashboards to port %d (is it taken?)\n", kPort);
    } else if (!streaming) {
        std::fprintf(stderr, "cannot open the browser streams on port %d\n", kWebPort);
    } else {
        std::vector<pollfd> fds;
        for (const Dashboard& dashboard : dashboards) fds.push_back({dashboard.fd, POLLIN, 0});
        for (const BrowserStream& browser : browsers) fds.push_back({browser.fd, POLLIN, 0});
        uint8_t buffer[4096];
        // Reads whatever arrives until then; counts it only when measuring.
        const auto readUntil = [&](Clock::time_point end, bool measuring) {
            while (Clock::now() < end) {
                if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
                const int64_t arrivedNs = NowNs();
                for (size_t d = 0; d < fds.size(); ++d) {
                    if ((fds[d].revents & POLLIN) == 0) continue;
                    const ssize_t n = ::recv(fds[d].fd, buffer, sizeof buffer, 0);
                    if (n <= 0) continue;
                    if (d >= dashboards.size()) {
                        browsers[d - dashboards.size()].Take(buffer, static_cast<size_t>(n));
                        continue;
                    }
                    Dashboard& dashboard = dashboards[d];
                    dashboard.pending.insert(dashboard.pending.end(), buffer, buffer + n);
                    size_t at = 0;
                    for (; at + DashboardFrame::Size <= dashboard.pending.size(); at += DashboardFrame::Size) {
                        if (!measuring) continue;
                        DashboardFrame frame;
                        std::memcpy(&frame, dashboard.pending.data() + at, DashboardFrame::Size);
                        ++dashboard.frames;
                        if (frame.id != kCounter.slots[0].frameId) continue;
                        const auto slot = static_cast<uint32_t>(kCounter.slots[0].Decode(frame.data));
                        const int64_t written = writer.WrittenNs(slot);
                        if (slot != 0 && written != 0) result->latenciesMs.push_back((arrivedNs - written) / 1e6);
                    }
                    dashboard.pending.erase(dashboard.pending.begin(),
                                            dashboard.pending.begin() + static_cast<long>(at));
                }
            }
        };
        // Let the relay notice every dashboard and send the first frames before measuring.
        readUntil(Clock::now() + std::chrono::milliseconds(1000), false);
        for (BrowserStream& browser : browsers) browser.bytes = browser.messages = 0;
        const double cpu0 = CpuMs(relay);
        const uint32_t written0 = writer.Written();
        const auto start = Clock::now();
        readUntil(start + std::chrono::microseconds(static_cast<int64_t>(measureSeconds * 1e6)), true);
        result->wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        result->cpuMs = CpuMs(relay) - cpu0;
        result->writes = writer.Written() - written0;
        result->hwmKb = StatusKb(relay, "VmHWM");
        result->fewestFrames = dashboards[0].frames;
        result->mostFrames = dashboards[0].frames;
        for (const Dashboard& dashboard : dashboards) {
            result->fewestFrames = std::min(result->fewestFrames, dashboard.frames);
            result->mostFrames = std::max(result->mostFrames, dashboard.frames);
        }
        if (!browsers.empty()) {
            result->leastStreamBytes = result->mostStreamBytes = browsers[0].bytes;
            result->fewestStreamMessages = browsers[0].messages;
            for (const BrowserStream& browser : browsers) {
                result->leastStreamBytes = std::min(result->leastStreamBytes, browser.bytes);
                result->mostStreamBytes = std::max(result->mostStreamBytes, browser.bytes);
                result->fewestStreamMessages = std::min(result->fewestStreamMessages, browser.messages);
            }
        }
        ok = cpu0 >= 0 && result->cpuMs >= 0;
        if (!ok) std::fprintf(stderr, "cannot read the relay's CPU time from /proc/%d\n", relay);
    }
    for (Dashboard& dashboard : dashboards) {
        if (dashboard.fd >= 0) ::close(dashboard.fd);
    }
    for (const BrowserStream& browser : browsers) {
        if (browser.fd >= 0) ::close(browser.fd);
    }
    // End only the relay started here, by its id.
    run->Signal(SIGTERM);
    if (!run->WaitForEnd(5000)) run->Kill();
    return ok;
}

// The lines of one form of the relay; its CPU time per second.
double Report(const FormResult& form, int dashboards) {
    const double cpuMsPerSecond = form.cpuMs / form.wallSeconds;
    std::vector<double> latenciesMs = form.latenciesMs;
    std::sort(latenciesMs.begin(), latenciesMs.end());
    const double p50 = Percentile(latenciesMs, 0.50), p99 = Percentile(latenciesMs, 0.99);
    // With browser streams the targets are those of the relay serving its web front end.
    const bool web = form.browsers > 0;
    const double cpuTarget = web ? 2.5 : 2.0;
    const long rssTargetMb = web ? 12 : 10;
    const bool cpuMet = web ? cpuMsPerSecond / 10.0 <= cpuTarget : cpuMsPerSecond / 10.0 < cpuTarget;
    const bool rssMet = form.hwmKb >= 0 && (web ? form.hwmKb <= rssTargetMb * 1024 : form.hwmKb < rssTargetMb * 1024);
    std::printf("  relay CPU time      %.2f ms per second (%.2f%% of one core)   target %s %.1f%%: %s\n",
                cpuMsPerSecond, cpuMsPerSecond / 10.0, web ? "<=" : "<", cpuTarget, cpuMet ? "met" : "MISSED");
    std::printf("  relay peak RSS      %.1f MB (VmHWM %ld kB)              target %s %ld MB: %s\n", form.hwmKb / 1024.0,
                form.hwmKb, web ? "<=" : "<", rssTargetMb, rssMet ? "met" : "MISSED");
    std::printf(
        "  write-to-frame      median %.1f ms, p99 %.1f ms, max %.1f ms over %zu frames   "
        "target p99 <= 60 ms: %s\n",
        p50, p99, latenciesMs.empty() ? NAN : latenciesMs.back(), latenciesMs.size(),
        !latenciesMs.empty() && p99 <= 60.0 ? "met" : "MISSED");
    std::printf("  frames per dashboard %.1f to %.1f per second (%d dashboards)\n", form.fewestFramesPerSecond,
                form.mostFramesPerSecond, dashboards);
    if (web) {
        std::printf("  stream per browser  %.1f to %.1f kB per second, at least %.1f messages per second\n",
                    form.leastStreamBytesPerSecond / 1024.0, form.mostStreamBytesPerSecond / 1024.0,
                    form.fewestStreamMessagesPerSecond);
    }
    return cpuMsPerSecond;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: %s [--seconds 1..3600] [--dashboards 1..8] [--browsers 0..16] [--rounds 1..20] "
                     "[--period-ms 1..1000] [--relay PATH]\n",
                     argv[0]);
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    bool broken = false;
    const bool isolated = Isolate(&broken);  // before any thread is started
    if (broken) {
        std::fprintf(stderr, "cannot set up a network and /dev/shm of our own: %s\n", std::strerror(errno));
        return 1;
    }

    // The block, as the plugin makes it: created here, ready, every field at its first value.
    const int blockFd = ::shm_open(BlockPath().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (blockFd < 0) {
        std::fprintf(stderr, "cannot create %s (%s): is a plugin or another test using it?\n", BlockPath().c_str(),
                     std::strerror(errno));
        return 1;
    }
    uint8_t* block = nullptr;
    if (::ftruncate(blockFd, kBlockSize) == 0) {
        void* view = ::mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, blockFd, 0);
        if (view != MAP_FAILED) block = static_cast<uint8_t*>(view);
    }
    if (block == nullptr) {
        std::fprintf(stderr, "cannot size or map the block: %s\n", std::strerror(errno));
        ::shm_unlink(BlockPath().c_str());
        return 1;
    }

    // The relay, in a folder of its own.
    char folderTemplate[] = "/tmp/relay_load_XXXXXX";
    const char* folder = ::mkdtemp(folderTemplate);
    if (folder == nullptr) {
        std::fprintf(stderr, "mkdtemp: %s\n", std::strerror(errno));
        ::shm_unlink(BlockPath().c_str());
        return 1;
    }
    const std::string program = std::string(folder) + "/kvrelay";
    std::error_code copyError;
    std::filesystem::copy_file(options.relay, program, copyError);
    int status = 1;
    if (copyError) {
        std::fprintf(stderr, "cannot copy %s: %s\n", options.relay.c_str(), copyError.message().c_str());
    } else {
        // Alone first, then with --web; every other round the other way round.
        std::vector<FormResult> forms(options.browsers > 0 ? 2 : 1);
        forms.back().browsers = options.browsers;
        std::vector<double> ratios;
        const double roundSeconds = static_cast<double>(options.seconds) / options.rounds;
        BlockWriter writer(block, options.periodMs);
        writer.Start();
        bool ok = true;
        for (int round = 0; ok && round < options.rounds; ++round) {
            std::vector<double> cpuMsPerSecond(forms.size());
            for (size_t i = 0; ok && i < forms.size(); ++i) {
                const size_t form = round % 2 == 0 ? i : forms.size() - 1 - i;
                RunResult run;
                ok = RunRelay(program, folder, options.dashboards, forms[form].browsers, roundSeconds, writer, &run);
                if (ok) {
                    forms[form].Add(run);
                    cpuMsPerSecond[form] = run.cpuMs / run.wallSeconds;
                }
            }
            if (ok && forms.size() == 2) ratios.push_back(cpuMsPerSecond[1] / cpuMsPerSecond[0]);
        }
        writer.Stop();
        if (ok) {
            std::printf(
                "relay_load: %d dashboards, %d browser streams, block rewritten every %d ms, %d round%s of %.1f s "
                "per form%s\n",
                options.dashboards, options.browsers, options.periodMs, options.rounds, options.rounds == 1 ? "" : "s",
                roundSeconds, isolated ? "" : " (on the machine's own network and /dev/shm)");
            std::vector<double> cpuMsPerSecond;
            for (const FormResult& form : forms) {
                if (forms.size() > 1 && form.browsers > 0) {
                    std::printf(" relay with --web and %d browser streams (%u writes, %.1f s measured):\n",
                                form.browsers, form.writes, form.wallSeconds);
                } else if (forms.size() > 1) {
                    std::printf(" relay alone, no --web (%u writes, %.1f s measured):\n", form.writes,
                                form.wallSeconds);
                } else {
                    std::printf(" %u writes, %.1f s measured\n", form.writes, form.wallSeconds);
                }
                cpuMsPerSecond.push_back(Report(form, options.dashboards));
            }
            if (forms.size() == 2) {
                std::string rounds;
                for (const double ratio : ratios) {
                    char text[32];
                    std::snprintf(text, sizeof text, "%s%.2f", rounds.empty() ? "" : ", ", ratio);
                    rounds += text;
                }
                const double median = Median(ratios);
                std::printf(
                    "  CPU with --web / alone  median %.2f (rounds %s; all rounds together %.2f)   target <= 1.25: "
                    "%s\n",
                    median, rounds.c_str(), cpuMsPerSecond[1] / cpuMsPerSecond[0], median <= 1.25 ? "met" : "MISSED");
            }
            status = 0;
        }
    }

    ::munmap(block, kBlockSize);
    ::close(blockFd);
    ::shm_unlink(BlockPath().c_str());
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
