// kvmon as users run it: the real program against a relay stand-in that this test runs on a
// loopback listener (127.0.0.1, an ephemeral port), writing frames with garbage between them.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/encode_frames.h"
#include "kvrelay_version.h"
#include "support/child_process.h"
#include "support/pseudo_terminal.h"
#include "support/telemetry_record_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;
using Quibs::Testing::ChildProcess;
using Quibs::Testing::PseudoTerminal;
using Quibs::Testing::TelemetryRecordBuilder;

// A listening socket on 127.0.0.1 that takes one dashboard connection at a time and writes to
// it whatever the test gives it.
class LoopbackRelay {
public:
    // Listens on the given port, or on an ephemeral one when port is 0.
    explicit LoopbackRelay(uint16_t port = 0) {
        // Close-on-exec keeps programs started later by the test from inheriting this descriptor,
        // which would hold the port open after the relay has closed it.
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        // Has to come before bind to have an effect. It lets a given port be bound again while old
        // connections on it are still in TIME_WAIT.
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // The backlog lets the kernel complete a connection before the test calls Accept, so a
        // test can start kvmon first and accept afterwards. When this fails, port_ stays 0, which
        // a test that asked for a certain port can check through Port().
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 4) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1:" << port << ": " << std::strerror(errno);
            return;
        }
        // With port 0 the kernel picks the number during bind, so the real one has to be read back
        // from the socket.
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackRelay() {
        CloseClient();
        close(listener_);
    }

    uint16_t Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }

    // Polls before accepting, so that a kvmon that never connects fails the test after timeoutMs
    // instead of blocking it forever. The result is meant for ASSERT_TRUE, since Send needs a
    // connected client_.
    bool Accept(int timeoutMs = 10000) {
        pollfd wait = {listener_, POLLIN, 0};
        if (poll(&wait, 1, timeoutMs) != 1) {
            ADD_FAILURE() << "kvmon did not connect";
            return false;
        }
        // Overwrites client_ without closing the old descriptor, so CloseClient has to come before
        // a second Accept, as in the retry and signal tests.
        client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int on = 1;
        // Without this the kernel may hold back small writes and join them, and the pieces that
        // Send cuts would reach kvmon merged.
        setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return client_ >= 0;
    }

    // Writes the bytes in pieces of chunk bytes, so that frames arrive cut at odd places.
    void Send(const Bytes& bytes, size_t chunk = SIZE_MAX) {
        // With the default chunk the first pass takes all the bytes, and adding SIZE_MAX to 0 ends
        // the loop. With chunk 7 and 166 bytes there are 24 writes, the last one of 5 bytes.
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            const size_t count = std::min(chunk, bytes.size() - at);
            // MSG_NOSIGNAL turns a write to a connection that kvmon has closed into a failed
            // assertion; SIGPIPE would otherwise kill the whole test program. The ASSERT leaves
            // Send alone, and the calling test runs on.
            ASSERT_EQ(send(client_, bytes.data() + at, count, MSG_NOSIGNAL), static_cast<ssize_t>(count));
            if (chunk != SIZE_MAX) {
                // The pause gives kvmon time to read one piece before the next arrives, so that
                // its reads tend to end inside frames.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    }

    // May be called repeatedly: -1 marks that no client is connected, so the destructor does
    // nothing more after a test has already closed the connection.
    void CloseClient() {
        if (client_ >= 0) {
            close(client_);
            client_ = -1;
        }
    }

private:
    int listener_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
uint16_t FreePort() {
    LoopbackRelay probe;
    // The number is copied out before probe's destructor closes the listener, so the port is free
    // again by the time the caller has it.
    return probe.Port();
}

Bytes FrameBytes(const DashboardFrame& frame) { return Bytes(frame.Bytes(), frame.Bytes() + DashboardFrame::Size); }

Bytes Frame(uint32_t id, Bytes data) {
    DashboardFrame frame = DashboardFrame::WithId(id);
    std::memcpy(frame.data, data.data(), sizeof frame.data);
    return FrameBytes(frame);
}

// The six frames the relay's own encoder makes of record, one after the other.
Bytes EncodedStream(const TelemetryRecordBuilder& record) {
    Bytes stream;
    for (const DashboardFrame& frame : EncodeFrames(TelemetryRecord(record.Data()))) {
        const Bytes bytes = FrameBytes(frame);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    return stream;
}

// Expects one complete JSON document on each line. Any other text on standard output makes parse
// throw, which fails the test, so this also checks that nothing else is mixed into the output.
// Empty output gives an empty list.
std::vector<json> JsonLines(const std::string& out) {
    std::vector<json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(json::parse(line));
    }
    return lines;
}

// Builds the argument list without starting anything, so the same helper serves both ChildProcess
// and PseudoTerminal.
std::vector<std::string> Kvmon(const LoopbackRelay& relay, std::vector<std::string> more) {
    std::vector<std::string> arguments = {"--port", relay.PortText()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

TEST(Kvmon, ResynchronisesAfterGarbageAndCountsWhatItSkipped) {
    LoopbackRelay relay;
    // Each frame with the garbage written just before it. Garbage may hold the first bytes of a
    // preamble, or end in them right before a real one.
    struct Piece {
        Bytes garbage;
        Bytes frame;
    };
    // The frames begin with 44 33 22 11. In the third piece 44 33 22 is broken off by 00. In the
    // fourth, a lone 44 is followed by the real 44, so the byte that breaks a partial match must
    // itself be tried as the start of a preamble. The pieces ending in 44 33 and 44 33 22 ask the
    // same after longer matches.
    const std::vector<Piece> pieces = {
        {{}, Frame(4057, {0xE8, 0x03, 0x55, 0x00, 0x82, 0x00, 0xE8, 0x03})},
        {{'x', 'y', 'z'}, Frame(4063, {0xE8, 0x03, 0x00, 0x00, 0xD0, 0x07, 0x00, 0x00})},
        {{0x44, 0x33, 0x22, 0x00, 0x11}, Frame(4062, {0x44, 0x00, 0xE8, 0x03, 0, 0, 0, 0})},
        {{0x44}, Frame(4061, {0, 0, 0, 0, 0x0A, 0, 0, 0})},
        {{0x44, 0x33}, Frame(4064, {200, 1, 0, 0, 0, 0, 0, 0})},
        {Bytes(40, 0x11), Frame(4060, {0, 0, 100, 0, 0, 0, 0xBC, 0x01})},
        {{0x44, 0x33, 0x22}, Frame(4063, {0x68, 0x01, 0, 0, 0, 0, 0, 0})},
    };
    // Joins the pieces into one stream of seven 16-byte frames and 0+3+5+1+2+40+3 = 54 bytes of
    // garbage, 166 bytes in all.
    Bytes stream;
    size_t garbage = 0;
    for (const Piece& piece : pieces) {
        stream.insert(stream.end(), piece.garbage.begin(), piece.garbage.end());
        stream.insert(stream.end(), piece.frame.begin(), piece.frame.end());
        garbage += piece.garbage.size();
    }

    // The count equals the number of frames, so kvmon ends by itself with code 0 after the last
    // one. A frame lost in the garbage would leave it waiting, and the test would fail.
    std::unique_ptr<ChildProcess> kvmon =
        ChildProcess::Start(KVMON_PATH, Kvmon(relay, {"--json", "--count", std::to_string(pieces.size())}));
    ASSERT_TRUE(kvmon);
    ASSERT_TRUE(relay.Accept());
    // Seven does not divide the frame size of 16, so the cuts fall at changing places in
    // preambles, ids and payloads.
    relay.Send(stream, 7);
    const ChildProcess::Result result = kvmon->Wait(10000);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    const std::vector<json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), pieces.size()) << result.out;
    uint64_t skipped = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Bytes& frame = pieces[i].frame;
        // The id follows the four preamble bytes, low byte first: D9 0F is 217 + 15 × 256 = 4057.
        EXPECT_EQ(lines[i]["id"], frame[4] | frame[5] << 8) << i;
        std::string hex;
        for (size_t b = 8; b < 16; ++b) {
            // Room for two hex digits and the terminating zero.
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", frame[b]);
            hex += digits;
        }
        EXPECT_EQ(lines[i]["data"], hex) << i;
        // Each line reports the bytes skipped just before its own frame, not a running total; the
        // running total is in the summary on standard error, checked below.
        EXPECT_EQ(lines[i]["skipped"], pieces[i].garbage.size()) << i;
        skipped += lines[i]["skipped"].get<uint64_t>();
    }
    EXPECT_EQ(skipped, garbage);
    EXPECT_NE(result.err.find(std::to_string(pieces.size()) + " frames, " + std::to_string(garbage) + " bytes skipped"),
              std::string::npos)
        << result.err;

    // The values the frames carry, by the fields' names, in the frames' units.
    EXPECT_EQ(lines[0]["fields"]["water_temp"], 90);  // 130 - 40
    // The payload's second pair, 55 00, is 85 and is shown unscaled.
    EXPECT_EQ(lines[0]["fields"]["cruise_speed"], 85);
    // Speed travels in tenths: E8 03 is 1000, which gives 100.0.
    EXPECT_DOUBLE_EQ(lines[1]["fields"]["speed"].get<double>(), 100.0);
    EXPECT_DOUBLE_EQ(lines[1]["fields"]["steering"].get<double>(), 0.0);  // 2000 - 0 × 450
    // Also in tenths: 44 00 is 68. The payload byte 44 equals the first preamble byte and must not
    // be taken for the start of a frame.
    EXPECT_DOUBLE_EQ(lines[2]["fields"]["air_pressure"].get<double>(), 6.8);
    EXPECT_EQ(lines[3]["fields"]["parking_brake"], false);  // flag word 0b1010
    // 0x0A has bits 1 and 3 set, and they belong to the two flags expected to be true here.
    EXPECT_EQ(lines[3]["fields"]["motor_brake"], true);
    EXPECT_EQ(lines[3]["fields"]["lights"], false);
    EXPECT_EQ(lines[3]["fields"]["cruise_control"], true);
    // Wear travels in half percents: 200 gives 100.0, and the 1 in the next byte gives 0.5.
    EXPECT_DOUBLE_EQ(lines[4]["fields"]["wear_engine"].get<double>(), 100.0);
    EXPECT_DOUBLE_EQ(lines[4]["fields"]["wear_transmission"].get<double>(), 0.5);
    // Throttle is in half percents too, so 100 gives 50.0.
    EXPECT_DOUBLE_EQ(lines[5]["fields"]["throttle"].get<double>(), 50.0);
    EXPECT_EQ(lines[5]["fields"]["gear"], 0);  // byte 7 = 1: neutral
    EXPECT_FALSE(lines[5]["fields"].contains("u8_6")) << "constant bytes carry no field";
    // The second frame with id 4063 carries 68 01, which is 360 tenths. Its line must show its own
    // value, not the 100.0 of the earlier frame with that id.
    EXPECT_DOUBLE_EQ(lines[6]["fields"]["speed"].get<double>(), 36.0);
}

// The relay's own encoder makes the frames; kvmon must give back what went in.
TEST(Kvmon, DecodesTheFramesTheRelayEncodes) {
    // The inputs are chosen for their edges. A speed of -27.7778 times 3.6 has the magnitude
    // 100.0. The odometer value 3e9 is exact as a float but above the signed 32-bit limit of
    // 2147483647, so it comes back right only if it is handled as unsigned.
    const TelemetryRecordBuilder record = TelemetryRecordBuilder()
                                              .Ready()
                                              .Set("speed", -27.7778f)  // reversing: the magnitude
                                              .Set("cruise_speed", 85.0f)
                                              .Set("throttle", 0.5f)
                                              .Set("air_pressure", 100.0f)
                                              .Set("water_temp", -41.5f)
                                              .Set("parking_brake", 1)
                                              .Set("cruise_control", 1)
                                              .Set("odometer", 3e9f)
                                              .Set("wear_engine", 1.0f);
    const Bytes stream = EncodedStream(record);
    LoopbackRelay relay;
    std::unique_ptr<ChildProcess> kvmon = ChildProcess::Start(KVMON_PATH, Kvmon(relay, {"--json", "--count", "6"}));
    ASSERT_TRUE(kvmon);
    ASSERT_TRUE(relay.Accept());
    relay.Send(stream);
    const ChildProcess::Result result = kvmon->Wait(10000);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<json> lines = JsonLines(result.out);
    // Has to be an ASSERT: the loop below uses the same index for FrameIds, so a surplus line must
    // not get that far.
    ASSERT_EQ(lines.size(), 6u);
    std::map<int, json> fields;
    // Checks that the frames come out in the order of FrameIds, then files their fields by id so
    // that the checks below need not know that order.
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["id"], FrameIds[i]);
        fields[lines[i]["id"].get<int>()] = lines[i]["fields"];
    }
    EXPECT_DOUBLE_EQ(fields[4063]["speed"].get<double>(), 100.0);
    EXPECT_EQ(fields[4057]["cruise_speed"], 85);
    EXPECT_EQ(fields[4057]["water_temp"], -41);  // T(-1.5) = -1, sent as 0xFFFF
    EXPECT_DOUBLE_EQ(fields[4060]["throttle"].get<double>(), 50.0);
    EXPECT_EQ(fields[4060]["gear"], 0);
    EXPECT_DOUBLE_EQ(fields[4062]["air_pressure"].get<double>(), 6.8);
    EXPECT_EQ(fields[4062]["odometer"], 3000000000u);
    EXPECT_EQ(fields[4061]["parking_brake"], true);
    EXPECT_EQ(fields[4061]["motor_brake"], false);
    EXPECT_EQ(fields[4061]["cruise_control"], true);
    EXPECT_DOUBLE_EQ(fields[4064]["wear_engine"].get<double>(), 100.0);
}

TEST(Kvmon, RawPrintsEachFrameAsAHexLine) {
    LoopbackRelay relay;
    std::unique_ptr<ChildProcess> kvmon = ChildProcess::Start(KVMON_PATH, Kvmon(relay, {"--raw", "--count", "2"}));
    ASSERT_TRUE(kvmon);
    ASSERT_TRUE(relay.Accept());
    Bytes stream = Frame(4063, {0xE8, 0x03, 0, 0, 0xD0, 0x07, 0, 0});
    // Two stray bytes between the frames, which raw mode must report on a line of their own before
    // the second frame.
    stream.insert(stream.end(), {1, 2});
    const Bytes second = Frame(4057, {0xE8, 0x03, 0, 0, 0x28, 0, 0xE8, 0x03});
    stream.insert(stream.end(), second.begin(), second.end());
    relay.Send(stream);
    const ChildProcess::Result result = kvmon->Wait(10000);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Compared as a whole, so spacing and line order count as well. The id takes four bytes, low
    // byte first: df 0f 00 00 is 223 + 15 × 256 = 4063.
    EXPECT_EQ(result.out,
              "4063  44 33 22 11 df 0f 00 00 e8 03 00 00 d0 07 00 00\n"
              "# skipped 2 bytes\n"
              "4057  44 33 22 11 d9 0f 00 00 e8 03 00 00 28 00 e8 03\n");
}

TEST(Kvmon, ShowsALiveViewOnATerminal) {
    LoopbackRelay relay;
    std::unique_ptr<PseudoTerminal> terminal = PseudoTerminal::StartProcess(KVMON_PATH, Kvmon(relay, {"--count", "2"}));
    ASSERT_TRUE(terminal);
    // A window wide enough for a frame's bytes and its first values on one line; kvmon asks the
    // width for every view, so the frames sent after this are shown at it.
    ASSERT_TRUE(terminal->Resize(120, 40));
    ASSERT_TRUE(relay.Accept());
    Bytes stream = Frame(4063, {0xE8, 0x03, 0, 0, 0xD0, 0x07, 0, 0});
    // Neither these bytes nor the frames are lost to the view's header, which counts 3 bytes
    // skipped next to 2 frames.
    stream.insert(stream.end(), {9, 9, 9});
    const Bytes second = Frame(4062, {0x44, 0x00, 0xE8, 0x03, 0, 0, 0, 0});
    stream.insert(stream.end(), second.begin(), second.end());
    relay.Send(stream);
    const PseudoTerminal::Result result = terminal->Wait(10000);
    EXPECT_EQ(result.exitCode, 0);
    // The search covers all the output, so a text may come from any redraw. The first one is the
    // sequence that clears the screen and moves the cursor home. The last one shows that an id
    // without a frame still has its row.
    for (const char* text : {"\x1b[2J\x1b[H", "connected", "2 frames", "3 bytes skipped",
                             "e8 03 00 00 d0 07 00 00  speed 100.0 km/h  rpm 0 rpm  steering 0.000",
                             "air_pressure 6.8 bar", "4064       -         -  (not received yet)"}) {
        EXPECT_NE(result.output.find(text), std::string::npos) << text << "\n" << result.output;
    }
}

// The screen's lines after the last redraw began: from the last "home", escape sequences left out.
std::vector<std::string> LastScreen(const std::string& output) {
    // Earlier redraws are still in the captured output, so only the text from the last home
    // sequence on counts. Output without one is used whole.
    const size_t home = output.rfind("\x1b[H");
    std::string text = output.substr(home == std::string::npos ? 0 : home);
    // Each pass removes one sequence from its escape byte through its closing letter: ESC [ 2 J
    // goes as four characters. A sequence cut off at the end takes the rest of the text with it,
    // so the loop always ends.
    for (size_t escape; (escape = text.find('\x1b')) != std::string::npos;) {
        const size_t end = text.find_first_of("ABCDHJKlhm", escape + 1);
        text.erase(escape, end == std::string::npos ? std::string::npos : end + 1 - escape);
    }
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// On the usual 80 columns the lines of values are too long for one terminal line: kvmon breaks
// them between whole values instead of letting the terminal wrap them anywhere.
TEST(Kvmon, KeepsTheLiveViewWithinTheTerminalsWidth) {
    const TelemetryRecordBuilder record = TelemetryRecordBuilder()
                                              .Ready()
                                              .Set("speed", 27.7778f)
                                              .Set("water_temp", 26.0f)
                                              .Set("parking_brake", 1)
                                              .Set("cruise_control", 1)
                                              .Set("odometer", 3e9f);
    const Bytes stream = EncodedStream(record);
    LoopbackRelay relay;
    std::unique_ptr<PseudoTerminal> terminal = PseudoTerminal::StartProcess(KVMON_PATH, Kvmon(relay, {"--count", "6"}));
    ASSERT_TRUE(terminal);  // 80 columns
    ASSERT_TRUE(relay.Accept());
    relay.Send(stream);
    const PseudoTerminal::Result result = terminal->Wait(10000);
    EXPECT_EQ(result.exitCode, 0);
    const std::vector<std::string> screen = LastScreen(result.output);
    bool broken = false;
    for (const std::string& line : screen) {
        // Checks the length kvmon wrote, because a line wrapped by the terminal itself still
        // arrives as one long line in the output.
        EXPECT_LE(line.size(), 80u) << line;
        // Values start at column 49: 24 characters for the id and the two columns after it, 23 for
        // eight hex bytes and 2 spaces. A line that begins with 49 spaces therefore continues the
        // values of the row above.
        broken = broken || line.rfind(std::string(49, ' '), 0) == 0;  // a further line of values
    }
    // Without this the width check could pass on a view whose lines were short enough never to
    // need breaking.
    EXPECT_TRUE(broken) << result.output;
    for (const char* value : {"water_temp 26 C", "speed 100.0 km/h", "odometer 3000000000 km", "flags parking_brake"}) {
        bool whole = false;
        // Searching line by line, not in the joined text, is what catches a value that was split
        // between two lines.
        for (const std::string& line : screen) whole = whole || line.find(value) != std::string::npos;
        EXPECT_TRUE(whole) << value << "\n" << result.output;
    }
}

TEST(Kvmon, FailsClearlyWhenTheRelayCannotBeReached) {
    const uint16_t port = FreePort();
    const auto start = std::chrono::steady_clock::now();
    // Nothing listens on the port, so the connection is refused at once. Without --retry that has
    // to end the program with code 1.
    const ChildProcess::Result result = ChildProcess::Run(KVMON_PATH, {"--port", std::to_string(port), "--json"});
    EXPECT_EQ(result.exitCode, 1);
    // The reason goes to standard error, so a reader of the JSON stream never meets a line that is
    // not JSON.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(
        result.err.find("cannot connect to the relay at 127.0.0.1:" + std::to_string(port) + ": Connection refused"),
        std::string::npos)
        << result.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Kvmon, FailsWhenTheRelayClosesTheConnection) {
    LoopbackRelay relay;
    std::unique_ptr<ChildProcess> kvmon = ChildProcess::Start(KVMON_PATH, Kvmon(relay, {"--json"}));
    ASSERT_TRUE(kvmon);
    ASSERT_TRUE(relay.Accept());
    Bytes stream = Frame(4061, {1, 0, 0, 0, 0, 0, 0, 0});
    // These five bytes match the start of a frame that never completes. They must produce no line
    // and be counted as skipped when the stream ends.
    stream.insert(stream.end(), {0x44, 0x33, 0x22, 0x11, 0xDD});  // a frame cut short
    relay.Send(stream);
    // The end of the stream is queued behind the bytes already sent, so kvmon can still read the
    // whole frame first.
    relay.CloseClient();
    const ChildProcess::Result result = kvmon->Wait(10000);
    // The connection ended without --count or --seconds having asked for it, so this is a failure
    // even though a frame was printed.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(JsonLines(result.out).size(), 1u);
    EXPECT_NE(result.err.find("the relay closed the connection"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("1 frames, 5 bytes skipped"), std::string::npos) << result.err;
}

TEST(Kvmon, RetryWaitsForTheRelayAndReconnects) {
    const uint16_t port = FreePort();
    std::unique_ptr<ChildProcess> kvmon =
        ChildProcess::Start(KVMON_PATH, {"--port", std::to_string(port), "--retry", "--json", "--count", "2"});
    ASSERT_TRUE(kvmon);
    // Makes sure the first attempt has failed before the relay exists. Otherwise kvmon might
    // connect straight away and the retry would go untested.
    ASSERT_TRUE(kvmon->WaitForError("retrying every second", 10000)) << kvmon->Err();

    LoopbackRelay relay(port);
    // Port() is 0 when the constructor could not bind, so this stops the test before it waits for
    // a connection that cannot come.
    ASSERT_EQ(relay.Port(), port);
    ASSERT_TRUE(relay.Accept());
    relay.Send(Frame(4063, {1, 0, 0, 0, 0, 0, 0, 0}));
    // The first frame must be printed before the connection closes; the newline shows that its
    // line is complete.
    ASSERT_TRUE(kvmon->WaitForOutput("\n", 10000));
    relay.CloseClient();  // kvmon comes back
    // The listener stayed open, and the default 10 seconds leave ample room for a retry each
    // second.
    ASSERT_TRUE(relay.Accept());
    relay.Send(Frame(4063, {2, 0, 0, 0, 0, 0, 0, 0}));
    const ChildProcess::Result result = kvmon->Wait(10000);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<json> lines = JsonLines(result.out);
    // One frame came over each connection, so --count 2 must carry its count across the reconnect.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["data"], "0100000000000000");
    EXPECT_EQ(lines[1]["data"], "0200000000000000");
}

TEST(Kvmon, StopsAfterSecondsAndOnSignals) {
    LoopbackRelay relay;
    // Taken before the program starts, so launch time can only lengthen the measured span and
    // never make the lower bound fail.
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<ChildProcess> timed = ChildProcess::Start(KVMON_PATH, Kvmon(relay, {"--json", "--seconds", "0.5"}));
    ASSERT_TRUE(timed);
    ASSERT_TRUE(relay.Accept());
    const ChildProcess::Result result = timed->Wait(10000);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    // The same relay serves the second run, and Accept would otherwise drop the first descriptor
    // unclosed.
    relay.CloseClient();

    std::unique_ptr<ChildProcess> stopped = ChildProcess::Start(KVMON_PATH, Kvmon(relay, {"--raw"}));
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(relay.Accept());
    // A SIGINT that arrives before the program handles it would kill it by default, and there
    // would be no exit code 0 to check.
    ASSERT_TRUE(stopped->WaitForError("connected", 10000));
    ASSERT_TRUE(stopped->Signal(SIGINT));
    EXPECT_EQ(stopped->Wait(10000).exitCode, 0);
}

TEST(Kvmon, RefusesWrongUsageWithExitCode2) {
    struct Case {
        std::vector<std::string> arguments;
        const char* reason;
    };
    // Each reason is a fragment expected on standard error. For the ports, 65536 is one above the
    // largest 16-bit number, and 0 is refused too. "--port" at the end has no value at all, while
    // "--host=" has an empty one.
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--port", "http"}, "--port needs a port number"},
        {{"--port", "65536"}, "--port needs a port number"},
        {{"--port", "0"}, "--port needs a port number"},
        {{"--port"}, "needs a value"},
        {{"--raw", "--json"}, "cannot be used together"},
        {{"--count", "0"}, "--count needs"},
        {{"--seconds", "soon"}, "--seconds needs"},
        {{"--host="}, "--host needs"},
        {{"extra"}, "unexpected argument 'extra'"},
        {{"--retry=yes"}, "takes no value"},
    };
    for (const Case& c : cases) {
        // No relay runs here. Exit code 2 instead of the 1 of a failed connection shows that the
        // arguments are refused before kvmon tries to connect.
        const ChildProcess::Result result = ChildProcess::Run(KVMON_PATH, c.arguments);
        EXPECT_EQ(result.exitCode, 2) << c.reason;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    }
    const ChildProcess::Result help = ChildProcess::Run(KVMON_PATH, {"-h"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: kvmon"), std::string::npos);
    const ChildProcess::Result version = ChildProcess::Run(KVMON_PATH, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string("kvmon ") + KVRELAY_VERSION + "\n");
}

}  // namespace
