// kvmon: connects to a relay like a dashboard does and shows the frames it sends, live in the
// terminal, as hex lines (--raw) or as one JSON object per frame (--json). See `kvmon --help`.

#include <array>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "telemetry/dashboard_frame.h"
#include "exit_code.h"
#include "frame_decoder.h"
#include "frame_scanner.h"
#include "monitor_view.h"
#include "number_text.h"
#include "platform/console.h"
#include "platform/socket.h"
#include "relay_link.h"
#include "stop_signal.h"
#include "telemetry/telemetry_fields.h"
#include "tool_command_line.h"

namespace {

using Clock = StopSignal::Clock;
using std::chrono::milliseconds;

constexpr auto kConnectTimeout = milliseconds(3000);
constexpr auto kRetryPause = milliseconds(1000);
constexpr auto kTerminalRefresh = milliseconds(200);
constexpr auto kPlainRefresh = milliseconds(1000);
constexpr size_t kDefaultColumns = 80;

// A printf format: %u is the default port.
constexpr const char* kUsage =
    "Usage: kvmon [OPTIONS]\n"
    "\n"
    "Connects to a kvrelay like a dashboard does and shows the frames it sends: each frame\n"
    "id with its decoded values, frames per second, how long ago each frame last changed,\n"
    "and the bytes skipped to find the next frame after garbage.\n"
    "\n"
    "Options:\n"
    "  --host HOST     the relay's address (default 127.0.0.1)\n"
    "  --port PORT     the relay's port (default %u)\n"
    "  --raw           print each frame as a line of hex instead of the live view\n"
    "  --json          print each frame as one JSON object per line instead of the view\n"
    "  --retry         keep trying while the relay cannot be reached, and reconnect when\n"
    "                  it closes the connection\n"
    "  --count N       stop after N frames\n"
    "  --seconds S     stop after S seconds\n"
    "  -h, --help      show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Exit status: 0 stopped (Ctrl+C, --count, --seconds), 1 the relay could not be reached\n"
    "or closed the connection (without --retry), 2 usage error.\n";

constexpr std::array<CommandLine::Option, 7> kOptions = {{
    {"host", CommandLine::Takes::Required},
    {"port", CommandLine::Takes::Required},
    {"raw", CommandLine::Takes::None},
    {"json", CommandLine::Takes::None},
    {"retry", CommandLine::Takes::None},
    {"count", CommandLine::Takes::Required},
    {"seconds", CommandLine::Takes::Required},
}};

enum class Output { kView, kRaw, kJson };

struct Settings {
    std::string host = "127.0.0.1";
    uint16_t port = DashboardFrame::Port;
    Output output = Output::kView;
    bool retry = false;
    std::optional<int64_t> count;   // frames; none: no limit
    std::optional<double> seconds;  // none: no limit
};

std::string Usage() {
    char text[4096];
    std::snprintf(text, sizeof text, kUsage, static_cast<unsigned>(DashboardFrame::Port));
    return text;
}

std::string Hex(const uint8_t* bytes, size_t count, const char* separator) {
    std::string text;
    char digits[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        if (i > 0) {
            text += separator;
        }
        text += digits;
    }
    return text;
}

// One JSON object: {"id":4063,"data":"e803...","skipped":0,"t":1.234,"fields":{"speed":100.0,...}}.
// Fields are numbers in the frame's unit; a value shown without decimals is an integer, a flag a
// boolean.
std::string JsonLine(const DashboardFrame& frame, uint64_t skipped, double t) {
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    for (const DecodedField& field : DecodeFrame(frame)) {
        std::visit([&](auto shown) { fields[field.key] = shown; },
                   ShownSlotValue(field.value, field.decimals, field.flag));
    }
    nlohmann::ordered_json line;
    line["id"] = frame.id;
    line["data"] = Hex(frame.data, sizeof frame.data, "");
    line["skipped"] = skipped;
    line["t"] = std::round(t * 1000.0) / 1000.0;
    line["fields"] = std::move(fields);
    return line.dump() + "\n";
}

class Monitor {
public:
    explicit Monitor(const Settings& settings)
        : settings_(settings),
          relay_(settings.host + ":" + std::to_string(settings.port)),
          view_(relay_),
          // A console that refuses escape sequences gets the view as plain lines.
          terminal_(settings.output == Output::kView && Quibs::Platform::Console::EnableEscapeSequences()) {}

    int Run();

private:
    enum class Ending { kStopped, kFailed };

    // Reads frames until the connection ends (kFailed, after telling why) or kvmon is to stop.
    Ending Receive(RelayLink* link);
    void OnFrame(const DashboardFrame& frame, uint64_t skipped);
    void Show(Clock::time_point now, bool force);
    bool LimitReached() const { return settings_.count && frames_ >= static_cast<uint64_t>(*settings_.count); }
    bool TimeUp() const { return Clock::now() >= deadline_; }
    void Tell(const std::string& status, bool is_error);

    const Settings& settings_;
    const std::string relay_;
    MonitorView view_;
    FrameScanner scanner_;
    const bool terminal_;
    const Clock::time_point start_ = Clock::now();
    Clock::time_point deadline_ = Clock::time_point::max();
    Clock::time_point next_show_ = start_;
    uint64_t frames_ = 0;
    bool cleared_ = false;
};

void Monitor::Tell(const std::string& status, bool is_error) {
    view_.SetStatus(status);
    // The live view on a terminal shows its status itself; otherwise say it on standard error,
    // keeping standard output to the frames.
    if (!terminal_ || is_error) {
        std::fprintf(stderr, "kvmon: %s\n", status.c_str());
    }
}

// The width the view keeps within: the terminal's, asked afresh for every view so that a resized
// window gets lines of its new width; 80 columns on a terminal that does not tell. Lines for a pipe
// or a file are never broken.
size_t ViewWidth() {
    if (!Quibs::Platform::Console::IsTerminal()) {
        return 0;
    }
    const int columns = Quibs::Platform::Console::Columns();
    return columns > 0 ? static_cast<size_t>(columns) : kDefaultColumns;
}

void Monitor::Show(Clock::time_point now, bool force) {
    if (settings_.output != Output::kView || (!force && now < next_show_)) {
        return;
    }
    next_show_ = now + (terminal_ ? kTerminalRefresh : kPlainRefresh);
    const size_t width = ViewWidth();
    std::string text = view_.Render(now, width);
    if (terminal_) {
        // Redraw in place: home, each line erased to its end, then the rest of the screen.
        // The first view starts on a cleared screen. A line that ends in the last column leaves
        // the cursor waiting there to wrap, where many terminals would erase that last character:
        // such a line has nothing after it to erase.
        std::string screen = cleared_ ? "\x1b[H" : "\x1b[2J\x1b[H";
        cleared_ = true;
        size_t from = 0;
        for (size_t newline; (newline = text.find('\n', from)) != std::string::npos; from = newline + 1) {
            const size_t length = newline - from;
            const bool fills_the_row = width != 0 && length != 0 && length % width == 0;
            screen += text.substr(from, length) + (fills_the_row ? "\n" : "\x1b[K\n");
        }
        screen += "\x1b[J";
        text = std::move(screen);
    } else {
        text += "\n";
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void Monitor::OnFrame(const DashboardFrame& frame, uint64_t skipped) {
    const Clock::time_point now = Clock::now();
    view_.OnFrame(frame, now);
    ++frames_;
    if (settings_.output == Output::kJson) {
        const std::string line = JsonLine(frame, skipped, std::chrono::duration<double>(now - start_).count());
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    } else if (settings_.output == Output::kRaw) {
        if (skipped != 0) {
            std::printf("# skipped %" PRIu64 " bytes\n", skipped);
        }
        std::printf("%4" PRIu32 "  %s\n", frame.id, Hex(frame.Bytes(), DashboardFrame::Size, " ").c_str());
        std::fflush(stdout);
    }
}

Monitor::Ending Monitor::Receive(RelayLink* link) {
    std::array<uint8_t, 4096> buffer;
    while (!StopSignal::Requested() && !LimitReached() && !TimeUp()) {
        const Clock::time_point now = Clock::now();
        Show(now, false);
        auto wait = settings_.output == Output::kView ? next_show_ - now : Clock::duration(std::chrono::hours(1));
        wait = std::min(wait, deadline_ - now);
        const auto wait_ms = std::chrono::ceil<milliseconds>(std::max(wait, Clock::duration::zero())).count();
        if (!StopSignal::WaitReadable(link->socket(), static_cast<int>(std::min<int64_t>(wait_ms, 3600000)))) {
            continue;  // a refresh is due, or a signal or a stop request woke us
        }
        std::string error;
        const int received = link->Receive(buffer.data(), buffer.size(), &error);
        if (received <= 0) {
            const uint64_t lost = scanner_.Finish();
            view_.OnSkipped(lost);
            Tell(received == 0 ? "the relay closed the connection" : "connection lost: " + error, true);
            return Ending::kFailed;
        }
        const uint64_t skipped_before = scanner_.skipped_bytes();
        scanner_.Feed({buffer.data(), static_cast<size_t>(received)},
                      [this](const DashboardFrame& frame, uint64_t skipped) {
                          if (!LimitReached()) {
                              OnFrame(frame, skipped);
                          }
                      });
        view_.OnSkipped(scanner_.skipped_bytes() - skipped_before);
    }
    return Ending::kStopped;
}

int Monitor::Run() {
    if (settings_.seconds) {
        deadline_ =
            start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*settings_.seconds));
    }
    int exit_code = kExitOk;
    bool told_waiting = false;
    bool connected_once = false;
    view_.SetStatus("connecting");
    while (!StopSignal::Requested() && !LimitReached() && !TimeUp()) {
        std::string error;
        std::unique_ptr<RelayLink> link = RelayLink::Connect(settings_.host, settings_.port, kConnectTimeout, &error);
        if (!link) {
            if (!settings_.retry) {
                std::fprintf(stderr, "kvmon: cannot connect to the relay at %s: %s\n", relay_.c_str(), error.c_str());
                exit_code = kExitFailure;
                break;
            }
            if (!told_waiting) {
                Tell("cannot connect (" + error + "); retrying every second", true);
                told_waiting = true;
            }
            Show(Clock::now(), true);
            StopSignal::SleepUntil(std::min(Clock::now() + kRetryPause, deadline_));
            continue;
        }
        told_waiting = false;
        connected_once = true;
        Tell("connected", false);
        Show(Clock::now(), true);
        if (Receive(link.get()) == Ending::kFailed) {
            if (!settings_.retry) {
                exit_code = kExitFailure;
                break;
            }
            StopSignal::SleepUntil(std::min(Clock::now() + kRetryPause, deadline_));
        }
    }
    if (settings_.output == Output::kView && connected_once) {
        Show(Clock::now(), true);
    } else {
        std::fprintf(stderr, "kvmon: %" PRIu64 " frames, %" PRIu64 " bytes skipped\n", frames_,
                     scanner_.skipped_bytes());
    }
    return exit_code;
}

// Reads and checks the command line into *settings. Returns the exit code when kvmon is to end at
// once.
std::optional<int> ParseSettings(int argc, char** argv, Settings* settings) {
    ToolCommandLine line("kvmon", Usage());
    if (const std::optional<int> end = line.Read(argc, argv, kOptions)) {
        return end;
    }
    if (!line.Positionals().empty()) {
        return line.UsageError("unexpected argument '" + line.Positionals()[0] + "'");
    }
    settings->host = line.Value("host", settings->host);
    if (settings->host.empty()) {
        return line.UsageError("--host needs an address");
    }
    if (line.Has("port")) {
        int64_t number = 0;
        if (!ParseInteger(line.Value("port"), 1, 65535, &number)) {
            return line.UsageError("--port needs a port number from 1 to 65535");
        }
        settings->port = static_cast<uint16_t>(number);
    }
    if (line.Has("raw") && line.Has("json")) {
        return line.UsageError("--raw and --json cannot be used together");
    }
    settings->output = line.Has("raw") ? Output::kRaw : line.Has("json") ? Output::kJson : Output::kView;
    settings->retry = line.Has("retry");
    if (const std::optional<int> end = line.ReadCount(&settings->count)) {
        return end;
    }
    return line.ReadSeconds(&settings->seconds);
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (const std::optional<int> end = ParseSettings(argc, argv, &settings)) {
        return *end;
    }
    std::string error;
    if (!StopSignal::Install(&error)) {
        std::fprintf(stderr, "kvmon: %s\n", error.c_str());
        return kExitFailure;
    }
    if (!Quibs::Platform::StartSockets()) {
        std::fprintf(stderr, "kvmon: cannot start the system's sockets\n");
        return kExitFailure;
    }
    Monitor monitor(settings);
    return monitor.Run();
}
