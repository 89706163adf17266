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
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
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
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_line.h"
#include "isolation/own_namespaces.h"
#include "platform/program_run.h"
#include "relay/relay_options.h"
#include "telemetry/dashboard_frame.h"
#include "telemetry/telemetry_fields.h"
#include "telemetry/telemetry_record.h"
#include "text/decimal_number.h"

namespace {

using Clock = std::chrono::steady_clock;
using Quibs::Platform::ProgramRun;
using Quibs::Testing::EnterOwnNamespaces;
using Quibs::Testing::OwnNamespaces;

constexpr int kPort = DashboardFrame::Port;
constexpr int kWebPort = RelayOptions::DefaultWebPort;  // kvrelay --web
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

// The whole-number options, each with its range.
struct NumberOption {
    const char* name;
    int least;
    int most;
    int Options::*value;
};
constexpr NumberOption kNumberOptions[] = {
    {"seconds", 1, 3600, &Options::seconds},    {"dashboards", 1, 8, &Options::dashboards},
    {"browsers", 0, 16, &Options::browsers},    {"rounds", 1, 20, &Options::rounds},
    {"period-ms", 1, 1000, &Options::periodMs},
};

// The command line read the relay's way (CommandLine); false, with *error saying what is wrong
// (empty for --help and --version), when it is not one this tool takes.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
    std::vector<CommandLine::Option> known{{"relay", CommandLine::Takes::Required}};
    for (const NumberOption& number : kNumberOptions) known.push_back({number.name, CommandLine::Takes::Required});
    const auto check = [&](const std::string& name, const std::optional<std::string>& value) -> std::string {
        if (name.empty()) return "no arguments are taken: " + *value;
        if (name == "relay") {
            options->relay = *value;
            return std::string();
        }
        for (const NumberOption& number : kNumberOptions) {
            if (name != number.name) continue;
            const std::optional<int64_t> read = Quibs::ParseDecimal(*value, number.least, number.most);
            if (!read) {
                return "--" + name + " takes a whole number from " + std::to_string(number.least) + " to " +
                       std::to_string(number.most);
            }
            options->*number.value = static_cast<int>(*read);
        }
        return std::string();  // help and version: refused below
    };
    CommandLine line;
    if (!line.Parse(std::span<const char* const>(argv + 1, static_cast<size_t>(argc - 1)), known,
                    CommandLine::DoubleDash::Unknown, check) ||
        line.Has("help") || line.Has("version")) {
        *error = line.Error();
        return false;
    }
    if (options->rounds == 0) options->rounds = options->browsers > 0 ? 3 : 1;
    return true;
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
    return utime < 0 || stime < 0
               ? -1
               : static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A "Vm...:" value of /proc/<pid>/status in kB, or -1.
long StatusKb(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    }
    return -1;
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
    const size_t index =
        std::min(sorted.size() - 1, static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size()))) - 1);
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
        fewestFramesPerSecond =
            std::min(fewestFramesPerSecond, static_cast<double>(run.fewestFrames) / run.wallSeconds);
        mostFramesPerSecond = std::max(mostFramesPerSecond, static_cast<double>(run.mostFrames) / run.wallSeconds);
        leastStreamBytesPerSecond =
            std::min(leastStreamBytesPerSecond, static_cast<double>(run.leastStreamBytes) / run.wallSeconds);
        mostStreamBytesPerSecond =
            std::max(mostStreamBytesPerSecond, static_cast<double>(run.mostStreamBytes) / run.wallSeconds);
        fewestStreamMessagesPerSecond =
            std::min(fewestStreamMessagesPerSecond, static_cast<double>(run.fewestStreamMessages) / run.wallSeconds);
    }
};

// The dashboards and browser streams of one start of the relay; their connections are closed
// when it goes.
struct Clients {
    std::vector<Dashboard> dashboards;
    std::vector<BrowserStream> browsers;

    Clients(int dashboardCount, int browserCount)
        : dashboards(static_cast<size_t>(dashboardCount)), browsers(static_cast<size_t>(browserCount)) {}
    ~Clients() {
        for (const Dashboard& dashboard : dashboards) {
            if (dashboard.fd >= 0) ::close(dashboard.fd);
        }
        for (const BrowserStream& browser : browsers) {
            if (browser.fd >= 0) ::close(browser.fd);
        }
    }
    Clients(const Clients&) = delete;
    Clients& operator=(const Clients&) = delete;

    // Connects the dashboards, then opens the streams. False, with the reason on stderr, when the
    // relay could not be reached.
    bool Connect() {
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
        }
        return connected && streaming;
    }

    // Reads whatever arrives until end. With a writer (measuring), the dashboards' frames are
    // counted and each frame 4057's latency from the write it carries goes to latenciesMs.
    void ReadUntil(Clock::time_point end, const BlockWriter* writer, std::vector<double>* latenciesMs) {
        std::vector<pollfd> fds;
        for (const Dashboard& dashboard : dashboards) fds.push_back({dashboard.fd, POLLIN, 0});
        for (const BrowserStream& browser : browsers) fds.push_back({browser.fd, POLLIN, 0});
        uint8_t buffer[4096];
        while (Clock::now() < end) {
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            const int64_t arrivedNs = NowNs();
            for (size_t d = 0; d < fds.size(); ++d) {
                if ((fds[d].revents & POLLIN) == 0) continue;
                const ssize_t n = ::recv(fds[d].fd, buffer, sizeof buffer, 0);
                if (n <= 0) continue;
                if (d >= dashboards.size()) {
                    browsers[d - dashboards.size()].Take(buffer, static_cast<size_t>(n));
                } else {
                    TakeFrames(&dashboards[d], buffer, static_cast<size_t>(n), arrivedNs, writer, latenciesMs);
                }
            }
        }
    }

    // The fewest and most frames a dashboard received, and the least and most a stream did.
    void Count(RunResult* result) const {
        result->fewestFrames = result->mostFrames = dashboards[0].frames;
        for (const Dashboard& dashboard : dashboards) {
            result->fewestFrames = std::min(result->fewestFrames, dashboard.frames);
            result->mostFrames = std::max(result->mostFrames, dashboard.frames);
        }
        if (browsers.empty()) return;
        result->leastStreamBytes = result->mostStreamBytes = browsers[0].bytes;
        result->fewestStreamMessages = browsers[0].messages;
        for (const BrowserStream& browser : browsers) {
            result->leastStreamBytes = std::min(result->leastStreamBytes, browser.bytes);
            result->mostStreamBytes = std::max(result->mostStreamBytes, browser.bytes);
            result->fewestStreamMessages = std::min(result->fewestStreamMessages, browser.messages);
        }
    }

private:
    // The dashboard's whole frames among what it had and what arrived (at arrivedNs); a frame
    // cut by the stream waits for the rest.
    static void TakeFrames(Dashboard* dashboard, const uint8_t* data, size_t size, int64_t arrivedNs,
                           const BlockWriter* writer, std::vector<double>* latenciesMs) {
        dashboard->pending.insert(dashboard->pending.end(), data, data + size);
        size_t at = 0;
        for (; at + DashboardFrame::Size <= dashboard->pending.size(); at += DashboardFrame::Size) {
            if (writer == nullptr) continue;
            DashboardFrame frame;
            std::memcpy(&frame, dashboard->pending.data() + at, DashboardFrame::Size);
            ++dashboard->frames;
            if (frame.id != kCounter.slots[0].frameId) continue;
            const auto slot = static_cast<uint32_t>(kCounter.slots[0].Decode(frame.data));
            const int64_t written = writer->WrittenNs(slot);
            if (slot != 0 && written != 0) latenciesMs->push_back(static_cast<double>(arrivedNs - written) / 1e6);
        }
        dashboard->pending.erase(dashboard->pending.begin(), dashboard->pending.begin() + static_cast<long>(at));
    }
};

// The relay as it runs for a user, with --web when asked: its console on /dev/null, its log in
// the folder. Null, with the reason on stderr, when it cannot be started.
std::unique_ptr<ProgramRun> StartRelay(const std::string& program, const std::string& folder, bool web) {
    ProgramRun::Options options;
    options.output = ProgramRun::Stream::Null;
    options.error = ProgramRun::Stream::Inherit;
    options.setVariables = {"QUIBS_DEBUG_OUTPUT=file:" + folder + "/relay.log"};
    std::vector<std::string> command{program};
    if (web) command.push_back("--web");
    std::string error;
    std::unique_ptr<ProgramRun> relay = ProgramRun::Start(command, options, &error);
    if (!relay) std::fprintf(stderr, "cannot start %s\n", error.c_str());
    return relay;
}

// Ends the relay started here (by its id): SIGTERM, and SIGKILL if it has not gone within 5 s.
void EndRelay(ProgramRun* relay) {
    relay->Signal(SIGTERM);
    if (!relay->WaitForEnd(5000)) relay->Kill();
}

// The relay's cost while the clients read for measureSeconds, after a second in which it notices
// every dashboard and sends the first frames. False, with the reason on stderr, when its CPU time
// cannot be read.
bool Measure(pid_t relay, Clients* clients, double measureSeconds, const BlockWriter& writer, RunResult* result) {
    clients->ReadUntil(Clock::now() + std::chrono::milliseconds(1000), nullptr, nullptr);
    for (BrowserStream& browser : clients->browsers) browser.bytes = browser.messages = 0;
    const double cpu0 = CpuMs(relay);
    const uint32_t written0 = writer.Written();
    const auto start = Clock::now();
    clients->ReadUntil(start + std::chrono::microseconds(static_cast<int64_t>(measureSeconds * 1e6)), &writer,
                       &result->latenciesMs);
    result->wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    result->cpuMs = CpuMs(relay) - cpu0;
    result->writes = writer.Written() - written0;
    result->hwmKb = StatusKb(relay, "VmHWM");
    clients->Count(result);
    const bool ok = cpu0 >= 0 && result->cpuMs >= 0;
    if (!ok) std::fprintf(stderr, "cannot read the relay's CPU time from /proc/%d\n", relay);
    return ok;
}

// Starts the relay (with --web when browsers > 0), connects the dashboards and opens the streams,
// measures for measureSeconds while the writer runs, and ends the relay. False, with the reason
// on stderr, when it could not be started or reached.
bool RunRelay(const std::string& program, const std::string& folder, int dashboardCount, int browserCount,
              double measureSeconds, const BlockWriter& writer, RunResult* result) {
    const std::unique_ptr<ProgramRun> relay = StartRelay(program, folder, browserCount > 0);
    if (!relay) return false;
    bool ok = false;
    {
        Clients clients(dashboardCount, browserCount);
        ok = clients.Connect() && Measure(relay->Pid(), &clients, measureSeconds, writer, result);
    }  // the clients' connections are closed before the relay is ended
    EndRelay(relay.get());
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
    std::printf("  relay peak RSS      %.1f MB (VmHWM %ld kB)              target %s %ld MB: %s\n",
                static_cast<double>(form.hwmKb) / 1024.0, form.hwmKb, web ? "<=" : "<", rssTargetMb,
                rssMet ? "met" : "MISSED");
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

// The telemetry block, as the plugin makes it: created here, sized and mapped; removed when it
// goes.
class SharedBlock {
public:
    // Null, with the reason on stderr, when it cannot be made (another plugin or test has it).
    static std::unique_ptr<SharedBlock> Create() {
        const int fd = ::shm_open(BlockPath().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::fprintf(stderr, "cannot create %s (%s): is a plugin or another test using it?\n", BlockPath().c_str(),
                         std::strerror(errno));
            return nullptr;
        }
        std::unique_ptr<SharedBlock> block(new SharedBlock(fd));
        if (::ftruncate(fd, kBlockSize) == 0) {
            void* view = ::mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (view != MAP_FAILED) block->data_ = static_cast<uint8_t*>(view);
        }
        if (block->data_ == nullptr) {
            std::fprintf(stderr, "cannot size or map the block: %s\n", std::strerror(errno));
            return nullptr;
        }
        return block;
    }
    ~SharedBlock() {
        if (data_ != nullptr) ::munmap(data_, kBlockSize);
        ::close(fd_);
        ::shm_unlink(BlockPath().c_str());
    }
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    uint8_t* Data() const { return data_; }

private:
    explicit SharedBlock(int fd) : fd_(fd) {}

    const int fd_;
    uint8_t* data_ = nullptr;
};

// A folder of the relay's own under /tmp, removed with everything in it when it goes.
class RelayFolder {
public:
    // Null, with the reason on stderr, when it cannot be made.
    static std::unique_ptr<RelayFolder> Create() {
        char folderTemplate[] = "/tmp/relay_load_XXXXXX";
        if (::mkdtemp(folderTemplate) == nullptr) {
            std::fprintf(stderr, "mkdtemp: %s\n", std::strerror(errno));
            return nullptr;
        }
        return std::unique_ptr<RelayFolder>(new RelayFolder(folderTemplate));
    }
    ~RelayFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    RelayFolder(const RelayFolder&) = delete;
    RelayFolder& operator=(const RelayFolder&) = delete;

    const std::string& Path() const { return path_; }

private:
    explicit RelayFolder(std::string path) : path_(std::move(path)) {}

    const std::string path_;
};

// The measurement: every round starts the relay once in each form, alone first, then with --web;
// every other round the other way round. forms gets each form's results over all rounds, ratios
// each round's CPU time per second with --web to that without. False when a start failed.
bool RunRounds(const Options& options, const std::string& program, const std::string& folder, const BlockWriter& writer,
               std::vector<FormResult>* forms, std::vector<double>* ratios) {
    forms->assign(options.browsers > 0 ? 2 : 1, FormResult());
    forms->back().browsers = options.browsers;
    const double roundSeconds = static_cast<double>(options.seconds) / options.rounds;
    for (int round = 0; round < options.rounds; ++round) {
        std::vector<double> cpuMsPerSecond(forms->size());
        for (size_t i = 0; i < forms->size(); ++i) {
            const size_t form = round % 2 == 0 ? i : forms->size() - 1 - i;
            RunResult run;
            if (!RunRelay(program, folder, options.dashboards, (*forms)[form].browsers, roundSeconds, writer, &run)) {
                return false;
            }
            (*forms)[form].Add(run);
            cpuMsPerSecond[form] = run.cpuMs / run.wallSeconds;
        }
        if (forms->size() == 2) ratios->push_back(cpuMsPerSecond[1] / cpuMsPerSecond[0]);
    }
    return true;
}

// Everything measured, on standard output.
void PrintReport(const Options& options, bool isolated, const std::vector<FormResult>& forms,
                 const std::vector<double>& ratios) {
    const double roundSeconds = static_cast<double>(options.seconds) / options.rounds;
    std::printf(
        "relay_load: %d dashboards, %d browser streams, block rewritten every %d ms, %d round%s of %.1f s "
        "per form%s\n",
        options.dashboards, options.browsers, options.periodMs, options.rounds, options.rounds == 1 ? "" : "s",
        roundSeconds, isolated ? "" : " (on the machine's own network and /dev/shm)");
    std::vector<double> cpuMsPerSecond;
    for (const FormResult& form : forms) {
        if (forms.size() > 1 && form.browsers > 0) {
            std::printf(" relay with --web and %d browser streams (%u writes, %.1f s measured):\n", form.browsers,
                        form.writes, form.wallSeconds);
        } else if (forms.size() > 1) {
            std::printf(" relay alone, no --web (%u writes, %.1f s measured):\n", form.writes, form.wallSeconds);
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
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        if (!error.empty()) std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        std::fprintf(stderr,
                     "usage: %s [--seconds 1..3600] [--dashboards 1..8] [--browsers 0..16] [--rounds 1..20] "
                     "[--period-ms 1..1000] [--relay PATH]\n",
                     argv[0]);
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    std::string failure;
    const OwnNamespaces isolation = EnterOwnNamespaces(&failure);  // before any thread is started
    // Half-isolated is neither the machine's nor our own: the run stops.
    if (isolation == OwnNamespaces::Broken) {
        std::fprintf(stderr, "cannot set up a network and /dev/shm of our own: %s\n", failure.c_str());
        return 1;
    }
    const std::unique_ptr<SharedBlock> block = SharedBlock::Create();
    if (!block) return 1;
    const std::unique_ptr<RelayFolder> folder = RelayFolder::Create();
    if (!folder) return 1;
    const std::string program = folder->Path() + "/kvrelay";
    std::error_code copyError;
    std::filesystem::copy_file(options.relay, program, copyError);
    if (copyError) {
        std::fprintf(stderr, "cannot copy %s: %s\n", options.relay.c_str(), copyError.message().c_str());
        return 1;
    }
    std::vector<FormResult> forms;
    std::vector<double> ratios;
    BlockWriter writer(block->Data(), options.periodMs);
    writer.Start();
    const bool ok = RunRounds(options, program, folder->Path(), writer, &forms, &ratios);
    writer.Stop();
    if (!ok) return 1;
    PrintReport(options, isolation == OwnNamespaces::Entered, forms, ratios);
    return 0;
}
