// The built relay with --web on a LAN of its own, against a real multicast DNS responder
// (avahi-daemon on a system message bus of the test's own) or none: what the network lists, what
// the screen shows and what the log says. Each case runs in network, mount and host-name
// namespaces of its own (the host is "kvtest"), and is skipped where they cannot be made.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/local_responder.h"
#include "support/loopback_peer.h"
#include "support/network_namespace.h"
#include "support/relay_process.h"
#include "support/wait_until.h"

namespace {

using Quibs::Testing::LocalResponder;
using Quibs::Testing::RelayProcess;
using Quibs::Testing::WaitUntil;
using std::chrono::milliseconds;

const std::string kRelayProgram = std::string(KVRELAY_BINARY_DIR) + "/kvrelay/kvrelay";

// A LAN: the two ends of a virtual cable, multicast on, an address on one end.
constexpr const char* kLan =
    "ip link set lo up && "
    "ip link add kv0 type veth peer name kv1 && "
    "ip link set kv0 multicast on up && ip link set kv1 multicast on up && "
    "ip addr add 10.88.0.2/24 dev kv0";

// The web port the cases use: not the default, so that the announced port is seen to be it.
constexpr int kWebPort = 35123;

// The dashboard pages the network lists on the cable's addressed end over IPv4, as
// "name host port txt" lines, sorted.
std::string Listed() {
    std::set<std::string> seen;
    for (const LocalResponder::Service& s : LocalResponder::Browse("_http._tcp")) {
        if (s.interface == "kv0" && s.protocol == "IPv4") {
            seen.insert(s.name + " " + s.host + " " + std::to_string(s.port) + " " + s.txt);
        }
    }
    std::string text;
    for (const std::string& line : seen) {
        text += "  " + line + "\n";
    }
    return text.empty() ? "  (nothing)\n" : text;
}

std::string ListedOnceItIs(const std::string& expected) {
    std::string listed;
    WaitUntil(
        [&] {
            listed = Listed();
            return listed == expected;
        },
        milliseconds(Quibs::Testing::LoadedWaitMs), milliseconds(200));
    return listed;
}

// The lines of text that hold part, each once with its line feed.
std::string LinesWith(const std::string& text, const std::string& part) {
    std::istringstream lines(text);
    std::string line;
    std::string found;
    while (std::getline(lines, line)) {
        if (line.find(part) != std::string::npos) {
            found += line + "\n";
        }
    }
    return found;
}

// The screen's lines that give the page's address: the web line and the name line. The line
// that stands in for the QR code on a small terminal is the QR code's business, not this test's.
std::string AddressLines(const std::string& screen) {
    std::istringstream lines(LinesWith(screen, "http://"));
    std::string line;
    std::string found;
    while (std::getline(lines, line)) {
        if (line.rfind("QR code:", 0) != 0) {
            found += line + "\n";
        }
    }
    return found;
}

// The status line of the answer to a GET of the page with Host host, from the relay on loopback.
std::string PageStatus(const std::string& host) {
    Quibs::Testing::LoopbackPeer browser;
    if (!browser.ConnectWithin(kWebPort, 10000)) return "no connection";
    const std::string request = "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    if (!browser.SendAll(request.data(), static_cast<int>(request.size()))) return "not sent";
    const std::vector<uint8_t> head = browser.Receive(64, 10000);
    const std::string text(head.begin(), head.end());
    return text.substr(0, text.find("\r\n"));
}

// The screen's lines that name the page on the network: the first one and the ones that follow
// it, which come below the status area (after the sequence that clears the row).
std::string NameLines(const std::string& screen) {
    std::istringstream lines(screen);
    std::string line;
    std::string found;
    while (std::getline(lines, line)) {
        for (const char* lead : {"Or open ", "The web dashboard's "}) {
            const size_t at = line.find(lead);
            if (at != std::string::npos) {
                const std::string text = line.substr(at);
                found += text.substr(0, text.find_first_of("\r\x1b")) + "\n";
                break;
            }
        }
    }
    return found;
}

// The log line's message, after the level tag.
std::string Messages(const std::string& lines) {
    std::istringstream in(lines);
    std::string line;
    std::string out;
    while (std::getline(in, line)) {
        const size_t tag = line.find(" - ");
        out += "  " + (tag == std::string::npos ? line : line.substr(tag + 3)) + "\n";
    }
    return out;
}

TEST(WebAnnouncementTest, TheDashboardIsListedByNameWhileTheRelayRuns) {
    const Quibs::Testing::NamespaceRun run = Quibs::Testing::RunInNetworkNamespace(kLan, [] {
        LocalResponder responder;
        if (const std::string why = responder.Prepare("kvtest"); !why.empty()) return "SKIP " + why;
        if (const std::string error = responder.StartBus(); !error.empty()) return "responder: " + error;
        if (const std::string error = responder.StartDaemon(); !error.empty()) return "responder: " + error;
        std::ostringstream out;
        {
            RelayProcess relay(kRelayProgram, {"--web", std::to_string(kWebPort)});
            if (!relay.Started()) return std::string("relay not started");
            relay.WaitForOutput("Waiting for ETS2");
            const std::string screen = relay.Output();
            out << "screen:\n" << AddressLines(screen);
            out << "listed:\n" << ListedOnceItIs("  kvrelay on kvtest kvtest.local 35123 \"path=/\"\n");
            relay.WaitForLog("announced on the local network");
            out << "log:\n" << Messages(LinesWith(relay.Log(), "local network"));

            // An orderly stop takes it off the network before the relay ends.
            const Quibs::Testing::PseudoTerminal::Result end = relay.Stop(SIGTERM);
            out << "exit: " << end.exitCode << "\n";
            out << "listed after the stop:\n" << ListedOnceItIs("  (nothing)\n");
        }
        return out.str();
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.output,
              "screen:\n"
              "Web dashboard: open http://10.88.0.2:35123/ in a browser.\n"
              "Or open http://kvtest.local:35123/\n"
              "listed:\n"
              "  kvrelay on kvtest kvtest.local 35123 \"path=/\"\n"
              "log:\n"
              "  the web dashboard is announced on the local network as \"kvrelay on kvtest\" (kvtest.local, "
              "port 35123)\n"
              "exit: 0\n"
              "listed after the stop:\n"
              "  (nothing)\n");
}

// A daemon that is on the bus but answers nothing (here: stopped) does not hold up the relay's
// start, which would otherwise wait for the message bus's own time-out (25 s); once it answers
// again the page is announced.
TEST(WebAnnouncementTest, AResponderThatDoesNotAnswerHoldsUpNothing) {
    const Quibs::Testing::NamespaceRun run = Quibs::Testing::RunInNetworkNamespace(kLan, [] {
        LocalResponder responder;
        if (const std::string why = responder.Prepare("kvtest"); !why.empty()) return "SKIP " + why;
        if (const std::string error = responder.StartBus(); !error.empty()) return "responder: " + error;
        if (const std::string error = responder.StartDaemon(); !error.empty()) return "responder: " + error;
        if (!responder.PauseDaemon(true)) return std::string("the daemon cannot be stopped");
        std::ostringstream out;
        RelayProcess relay(kRelayProgram, {"--web", std::to_string(kWebPort)});
        if (!relay.Started()) return std::string("relay not started");
        const auto start = std::chrono::steady_clock::now();
        const bool started = relay.WaitForOutput("Waiting for ETS2", Quibs::Testing::LoadedWaitMs);
        const auto took = std::chrono::steady_clock::now() - start;
        out << "started: " << (started && took < std::chrono::seconds(15) ? "in time" : "late") << "\n";
        out << "screen:\n" << AddressLines(relay.Output());

        responder.PauseDaemon(false);
        relay.WaitForLog("announced on the local network", Quibs::Testing::LoadedWaitMs);
        out << "log:\n" << Messages(LinesWith(relay.Log(), "local network"));
        out << "listed:\n" << ListedOnceItIs("  kvrelay on kvtest kvtest.local 35123 \"path=/\"\n");
        out << "exit: " << relay.Stop(SIGTERM).exitCode << "\n";
        return out.str();
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.output,
              "started: in time\n"
              "screen:\n"
              "Web dashboard: open http://10.88.0.2:35123/ in a browser.\n"
              "log:\n"
              "  the web dashboard is announced on the local network as \"kvrelay on kvtest\" (kvtest.local, "
              "port 35123)\n"
              "listed:\n"
              "  kvrelay on kvtest kvtest.local 35123 \"path=/\"\n"
              "exit: 0\n");
}

// Without a responder the relay serves the page all the same: the screen says nothing of a
// name, and the log has one line with the reason.
TEST(WebAnnouncementTest, WithoutAResponderOnlyTheLogSaysWhy) {
    struct Case {
        const char* what;
        bool bus;  // a system message bus, without avahi-daemon on it
        const char* reason;
    };
    const Case cases[] = {
        {"no message bus", false, "no system message bus runs to reach avahi-daemon"},
        {"a bus without avahi-daemon", true, "avahi-daemon is not running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Quibs::Testing::NamespaceRun run = Quibs::Testing::RunInNetworkNamespace(kLan, [&c] {
            LocalResponder responder;
            if (const std::string why = responder.Prepare("kvtest"); !why.empty()) return "SKIP " + why;
            if (c.bus) {
                if (const std::string error = responder.StartBus(); !error.empty()) return "responder: " + error;
            }
            std::ostringstream out;
            RelayProcess relay(kRelayProgram, {"--web", std::to_string(kWebPort)});
            if (!relay.Started()) return std::string("relay not started");
            relay.WaitForOutput("Waiting for ETS2");
            relay.WaitForLog("not announced on the local network");
            out << "screen:\n" << AddressLines(relay.Output());
            out << "log:\n" << Messages(LinesWith(relay.Log(), "local network"));
            // Still serving the page.
            Quibs::Testing::LoopbackPeer browser;
            out << "page served: " << (browser.ConnectWithin(kWebPort, 10000) ? "yes" : "no") << "\n";
            out << "exit: " << relay.Stop(SIGTERM).exitCode << "\n";
            return out.str();
        });
        if (run.skipped) GTEST_SKIP() << run.reason;
        EXPECT_EQ(run.output, std::string("screen:\n"
                                          "Web dashboard: open http://10.88.0.2:35123/ in a browser.\n"
                                          "log:\n"
                                          "  the web dashboard is not announced on the local network: ") +
                                  c.reason +
                                  "\n"
                                  "page served: yes\n"
                                  "exit: 0\n");
    }
}

// With host-name= in its configuration the responder publishes another name for the computer
// than its host name: that name is the one offered, and a browser that opens it is answered. The
// computer's own name still is, and a name that nothing here holds still is not.
TEST(WebAnnouncementTest, TheNameTheResponderPublishesIsOfferedAndAnswered) {
    const Quibs::Testing::NamespaceRun run = Quibs::Testing::RunInNetworkNamespace(kLan, [] {
        LocalResponder responder;
        if (const std::string why = responder.Prepare("kvtest"); !why.empty()) return "SKIP " + why;
        if (const std::string error = responder.StartBus(); !error.empty()) return "responder: " + error;
        if (const std::string error = responder.StartDaemon("truck-pc-2"); !error.empty()) {
            return "responder: " + error;
        }
        std::ostringstream out;
        RelayProcess relay(kRelayProgram, {"--web", std::to_string(kWebPort)});
        if (!relay.Started()) return std::string("relay not started");
        relay.WaitForOutput("Waiting for ETS2");
        out << "screen:\n" << AddressLines(relay.Output());
        for (const char* host :
             {"truck-pc-2.local:35123", "TRUCK-PC-2.local.", "kvtest.local:35123", "truck-pc.local"}) {
            out << host << ": " << PageStatus(host) << "\n";
        }
        out << "exit: " << relay.Stop(SIGTERM).exitCode << "\n";
        return out.str();
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.output,
              "screen:\n"
              "Web dashboard: open http://10.88.0.2:35123/ in a browser.\n"
              "Or open http://truck-pc-2.local:35123/\n"
              "truck-pc-2.local:35123: HTTP/1.1 200 OK\n"
              "TRUCK-PC-2.local.: HTTP/1.1 200 OK\n"
              "kvtest.local:35123: HTTP/1.1 200 OK\n"
              "truck-pc.local: HTTP/1.1 403 Forbidden\n"
              "exit: 0\n");
}

// The responder's name for the computer changes while the relay runs: it renames itself (as it
// does when another computer holds the name), it goes away, it comes back under yet another
// name. Each time the screen and the log say so, and the Host check follows: the name the
// responder holds now is answered, one it gave up is not.
TEST(WebAnnouncementTest, TheNameIsFollowedWhileTheRelayRuns) {
    const Quibs::Testing::NamespaceRun run = Quibs::Testing::RunInNetworkNamespace(kLan, [] {
        LocalResponder responder;
        if (const std::string why = responder.Prepare("kvtest"); !why.empty()) return "SKIP " + why;
        if (const std::string error = responder.StartBus(); !error.empty()) return "responder: " + error;
        if (const std::string error = responder.StartDaemon(); !error.empty()) return "responder: " + error;
        std::ostringstream out;
        RelayProcess relay(kRelayProgram, {"--web", std::to_string(kWebPort)});
        if (!relay.Started()) return std::string("relay not started");
        relay.WaitForOutput("Waiting for ETS2");
        relay.WaitForLog("announced on the local network");
        out << "at the start: truck-pc-2.local " << PageStatus("truck-pc-2.local") << "\n";

        if (const std::string error = responder.RenameHost("truck-pc-2"); !error.empty()) return error;
        relay.WaitForOutput("now http://truck-pc-2.local:35123/", Quibs::Testing::LoadedWaitMs);
        relay.WaitForLog("(truck-pc-2.local, port 35123)", Quibs::Testing::LoadedWaitMs);
        out << "renamed: truck-pc-2.local " << PageStatus("truck-pc-2.local") << "\n";

        responder.StopDaemon();
        relay.WaitForOutput(".local name is gone", Quibs::Testing::LoadedWaitMs);
        out << "stopped: truck-pc-2.local " << PageStatus("truck-pc-2.local") << "\n";
        // The relay has looked for the daemon again and found none.
        relay.WaitForLog("avahi-daemon is not running", Quibs::Testing::LoadedWaitMs);

        if (const std::string error = responder.StartDaemon("truck-pc-3"); !error.empty()) {
            return "responder: " + error;
        }
        relay.WaitForOutput("now http://truck-pc-3.local:35123/", Quibs::Testing::LoadedWaitMs);
        relay.WaitForLog("(truck-pc-3.local, port 35123)", Quibs::Testing::LoadedWaitMs);
        out << "back: truck-pc-3.local " << PageStatus("truck-pc-3.local") << ", truck-pc-2.local "
            << PageStatus("truck-pc-2.local") << "\n";
        out << "screen:\n" << NameLines(relay.Output());
        out << "log:\n"
            << Messages(LinesWith(relay.Log(), "local network") + LinesWith(relay.Log(), "The web dashboard's"));
        out << "exit: " << relay.Stop(SIGTERM).exitCode << "\n";
        return out.str();
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.output,
              "at the start: truck-pc-2.local HTTP/1.1 403 Forbidden\n"
              "renamed: truck-pc-2.local HTTP/1.1 200 OK\n"
              "stopped: truck-pc-2.local HTTP/1.1 403 Forbidden\n"
              "back: truck-pc-3.local HTTP/1.1 200 OK, truck-pc-2.local HTTP/1.1 403 Forbidden\n"
              "screen:\n"
              "Or open http://kvtest.local:35123/\n"
              "The web dashboard's name on the network is now http://truck-pc-2.local:35123/\n"
              "The web dashboard's .local name is gone: the connection to avahi-daemon was lost; open "
              "http://10.88.0.2:35123/ instead\n"
              "The web dashboard's name on the network is now http://truck-pc-3.local:35123/\n"
              "log:\n"
              "  the web dashboard is announced on the local network as \"kvrelay on kvtest\" (kvtest.local, "
              "port 35123)\n"
              "  the web dashboard is announced on the local network as \"kvrelay on kvtest\" (truck-pc-2.local, "
              "port 35123)\n"
              "  the web dashboard is not announced on the local network: the connection to avahi-daemon was lost\n"
              "  the web dashboard is not announced on the local network: avahi-daemon is not running\n"
              "  the web dashboard is announced on the local network as \"kvrelay on kvtest\" (truck-pc-3.local, "
              "port 35123)\n"
              "  The web dashboard's name on the network is now http://truck-pc-2.local:35123/\n"
              "  The web dashboard's .local name is gone: the connection to avahi-daemon was lost; open "
              "http://10.88.0.2:35123/ instead\n"
              "  The web dashboard's name on the network is now http://truck-pc-3.local:35123/\n"
              "exit: 0\n");
}

// A responder that is on the bus but answers nothing (stopped with SIGSTOP), or a bus that
// answers nothing, never holds up the relay's end: an orderly stop ends at once whether a
// request was waiting for an answer or not, and the log says what did not answer where the
// relay asked something of it. While the relay runs, a request goes unanswered for at most 5 s.
TEST(WebAnnouncementTest, AStopNeverWaitsForAResponderThatDoesNotAnswer) {
    struct Case {
        const char* what;
        bool frozenAtStart;      // stopped before the relay starts, else once the page is announced
        bool busFrozen;          // the bus is stopped (before the relay starts), not the daemon
        const char* waitForLog;  // what the log says before the relay is stopped; "" for nothing
        const char* silent;      // what the log says, in the end, did not answer; "" for nothing
    };
    const Case cases[] = {
        {"stopped while the relay waits for its first answer", true, false, "", "avahi-daemon"},
        {"stopped once a request has gone unanswered for 5 s", true, false,
         "not announced on the local network: no answer from avahi-daemon within 5 s", "avahi-daemon"},
        {"stopped while nothing is asked of it", false, false, "", ""},
        {"the bus stopped while the relay greets it", true, true, "", "the system message bus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Quibs::Testing::NamespaceRun run = Quibs::Testing::RunInNetworkNamespace(kLan, [&c] {
            LocalResponder responder;
            if (const std::string why = responder.Prepare("kvtest"); !why.empty()) return "SKIP " + why;
            if (const std::string error = responder.StartBus(); !error.empty()) return "responder: " + error;
            if (const std::string error = responder.StartDaemon(); !error.empty()) return "responder: " + error;
            if (c.frozenAtStart && !(c.busFrozen ? responder.PauseBus(true) : responder.PauseDaemon(true))) {
                return std::string("the daemon cannot be stopped");
            }
            std::ostringstream out;
            RelayProcess relay(kRelayProgram, {"--web", std::to_string(kWebPort)});
            if (!relay.Started()) return std::string("relay not started");
            relay.WaitForOutput("Waiting for ETS2", Quibs::Testing::LoadedWaitMs);
            if (!c.frozenAtStart) {
                relay.WaitForLog("announced on the local network", Quibs::Testing::LoadedWaitMs);
                if (!responder.PauseDaemon(true)) return std::string("the daemon cannot be stopped");
            }
            if (*c.waitForLog != '\0') {
                out << "logged before the stop: "
                    << (relay.WaitForLog(c.waitForLog, Quibs::Testing::LoadedWaitMs) ? "yes" : "no") << "\n";
            }
            // Stop waits at most 5 s for the relay to end, then kills it.
            const Quibs::Testing::PseudoTerminal::Result end = relay.Stop(SIGTERM);
            out << "ended by itself: " << (end.timedOut ? "no" : "yes") << ", exit " << end.exitCode << "\n";
            const std::string log = relay.Log();
            const std::regex noAnswer(
                "not announced on the local network: no answer from ([a-z -]+) within [0-9]+(\\.[0-9])? s");
            std::smatch said;
            out << "log says no answer from: " << (std::regex_search(log, said, noAnswer) ? said[1].str() : "") << "\n";
            out << "log says not running: " << (log.find("is not running") != std::string::npos ? "yes" : "no") << "\n";
            return out.str();
        });
        if (run.skipped) GTEST_SKIP() << run.reason;
        EXPECT_EQ(run.output, std::string(*c.waitForLog != '\0' ? "logged before the stop: yes\n" : "") +
                                  "ended by itself: yes, exit 0\n"
                                  "log says no answer from: " +
                                  c.silent +
                                  "\n"
                                  "log says not running: no\n");
    }
}

}  // namespace
