#include "platform/service_announcer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/local_responder.h"
#include "support/network_namespace.h"
#include "support/wait_until.h"

// The announcer against a real avahi-daemon on a system message bus of the test's own, in
// namespaces of its own (network, mount, host name): a LAN of one virtual cable with multicast,
// the host named "kvtest". Each case runs in a forked child and reports what it saw as text,
// which the test compares whole. Skipped where the namespaces cannot be made (not root).

namespace Quibs::Platform {
namespace {

using std::chrono::milliseconds;
using Testing::LocalResponder;
using Testing::WaitUntil;

// A LAN: the two ends of a virtual cable, multicast on, an address on one end.
constexpr const char* kLan =
    "ip link set lo up && "
    "ip link add kv0 type veth peer name kv1 && "
    "ip link set kv0 multicast on up && ip link set kv1 multicast on up && "
    "ip addr add 10.88.0.2/24 dev kv0";

constexpr const char* kType = "_http._tcp";

const char* StateName(ServiceAnnouncer::State state) {
    switch (state) {
        case ServiceAnnouncer::State::Idle:
            return "Idle";
        case ServiceAnnouncer::State::Registering:
            return "Registering";
        case ServiceAnnouncer::State::Announced:
            return "Announced";
        case ServiceAnnouncer::State::Unavailable:
            return "Unavailable";
        case ServiceAnnouncer::State::Failed:
            return "Failed";
    }
    return "?";
}

bool Reaches(const ServiceAnnouncer& announcer, ServiceAnnouncer::State state) {
    return WaitUntil([&] { return announcer.Current().state == state; }, milliseconds(Testing::LoadedWaitMs),
                     milliseconds(10));
}

std::string Describe(const ServiceAnnouncer::Status& status) {
    return std::string(StateName(status.state)) + " \"" + status.name + "\" " + status.hostName +
           (status.reason.empty() ? "" : " (" + status.reason + ")");
}

// What the network shows of the type on the cable's addressed end over IPv4: "name port txt"
// lines, sorted.
std::string Listed() {
    std::set<std::string> seen;
    for (const LocalResponder::Service& s : LocalResponder::Browse(kType)) {
        if (s.interface == "kv0" && s.protocol == "IPv4") {
            seen.insert(s.name + " " + s.host + " " + std::to_string(s.port) + " " + s.txt);
        }
    }
    std::string text;
    for (const std::string& line : seen) {
        text += "  " + line + "\n";
    }
    return text;
}

// Waits until the network shows exactly `expected` (as Listed gives it); returns what it shows.
std::string ListedOnceItIs(const std::string& expected) {
    std::string listed;
    WaitUntil(
        [&] {
            listed = Listed();
            return listed == expected;
        },
        milliseconds(Testing::LoadedWaitMs), milliseconds(200));
    return listed;
}

// Every state the listener heard, with repeats of the same state in a row left out.
class Heard {
public:
    ServiceAnnouncer::Listener Listener() {
        return [this](const ServiceAnnouncer::Status& status) {
            std::lock_guard<std::mutex> hold(mutex_);
            if (states_.empty() || states_.back() != StateName(status.state)) {
                states_.push_back(StateName(status.state));
            }
        };
    }
    std::string Text() {
        std::lock_guard<std::mutex> hold(mutex_);
        std::string text;
        for (const std::string& state : states_) {
            text += (text.empty() ? "" : " ") + state;
        }
        return text;
    }

private:
    std::mutex mutex_;  // guards states_
    std::vector<std::string> states_;
};

TEST(ServiceAnnouncerTest, AnnouncesUntilWithdrawnAndASecondOfTheSameNameGetsTheNextName) {
    const Testing::NamespaceRun run = Testing::RunInNetworkNamespace(kLan, [] {
        LocalResponder responder;
        if (const std::string why = responder.Prepare("kvtest"); !why.empty()) return "SKIP " + why;
        std::ostringstream out;
        if (const std::string error = responder.StartBus(); !error.empty()) return "responder: " + error;
        if (const std::string error = responder.StartDaemon(); !error.empty()) return "responder: " + error;
        ServiceAnnouncer first;
        const ServiceAnnouncer::Status asked = first.Announce("kvrelay on kvtest", kType, 35080, {"path=/"});
        out << "asked: " << StateName(asked.state) << "\n";
        Reaches(first, ServiceAnnouncer::State::Announced);
        out << "first: " << Describe(first.Current()) << "\n";

        // The same name again on this computer: the responder's alternative.
        ServiceAnnouncer second;
        second.Announce("kvrelay on kvtest", kType, 35081, {"path=/", "note=two words"});
        Reaches(second, ServiceAnnouncer::State::Announced);
        out << "second: " << Describe(second.Current()) << "\n";
        out << "listed:\n"
            << ListedOnceItIs(
                   "  kvrelay on kvtest #2 kvtest.local 35081 \"note=two words\" \"path=/\"\n"
                   "  kvrelay on kvtest kvtest.local 35080 \"path=/\"\n");

        first.Withdraw();
        first.Withdraw();  // again: nothing more
        out << "first after withdrawing: " << Describe(first.Current()) << "\n";
        out << "listed:\n"
            << ListedOnceItIs("  kvrelay on kvtest #2 kvtest.local 35081 \"note=two words\" \"path=/\"\n");
        return out.str();
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.output,
              "asked: Registering\n"
              "first: Announced \"kvrelay on kvtest\" kvtest.local\n"
              "second: Announced \"kvrelay on kvtest #2\" kvtest.local\n"
              "listed:\n"
              "  kvrelay on kvtest #2 kvtest.local 35081 \"note=two words\" \"path=/\"\n"
              "  kvrelay on kvtest kvtest.local 35080 \"path=/\"\n"
              "first after withdrawing: Idle \"kvrelay on kvtest\" \n"
              "listed:\n"
              "  kvrelay on kvtest #2 kvtest.local 35081 \"note=two words\" \"path=/\"\n");
}

// A daemon that goes away leaves the service unannounced, without a crash; when it is back the
// service is published again, as it is when the daemon starts only after the announcement.
TEST(ServiceAnnouncerTest, FollowsTheDaemonAwayAndBack) {
    const Testing::NamespaceRun run = Testing::RunInNetworkNamespace(kLan, [] {
        LocalResponder responder;
        if (const std::string why = responder.Prepare("kvtest"); !why.empty()) return "SKIP " + why;
        std::ostringstream out;
        if (const std::string error = responder.StartBus(); !error.empty()) return "responder: " + error;
        Heard heard;
        ServiceAnnouncer announcer(heard.Listener());
        announcer.Announce("kvrelay on kvtest", kType, 35080, {"path=/"});
        out << "without a daemon: " << Describe(announcer.WaitForHostName(Testing::LoadedWaitMs)) << "\n";
        if (const std::string error = responder.StartDaemon(); !error.empty()) return "responder: " + error;
        Reaches(announcer, ServiceAnnouncer::State::Announced);
        out << "daemon started: " << Describe(announcer.Current()) << "\n";
        out << "listed:\n" << ListedOnceItIs("  kvrelay on kvtest kvtest.local 35080 \"path=/\"\n");

        responder.StopDaemon();
        Reaches(announcer, ServiceAnnouncer::State::Unavailable);
        out << "daemon stopped: " << StateName(announcer.Current().state) << "\n";

        if (const std::string error = responder.StartDaemon(); !error.empty()) return "responder: " + error;
        Reaches(announcer, ServiceAnnouncer::State::Announced);
        out << "daemon back: " << Describe(announcer.Current()) << "\n";
        out << "listed:\n" << ListedOnceItIs("  kvrelay on kvtest kvtest.local 35080 \"path=/\"\n");
        announcer.Withdraw();
        out << "heard: " << heard.Text() << "\n";
        return out.str();
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.output,
              "without a daemon: Unavailable \"kvrelay on kvtest\"  (avahi-daemon is not running)\n"
              "daemon started: Announced \"kvrelay on kvtest\" kvtest.local\n"
              "listed:\n"
              "  kvrelay on kvtest kvtest.local 35080 \"path=/\"\n"
              "daemon stopped: Unavailable\n"
              "daemon back: Announced \"kvrelay on kvtest\" kvtest.local\n"
              "listed:\n"
              "  kvrelay on kvtest kvtest.local 35080 \"path=/\"\n"
              "heard: Registering Unavailable Registering Announced Unavailable Registering Announced\n");
}

// A daemon that is on the bus but answers nothing (stopped with SIGSTOP) is given up after 5 s
// and asked again until it answers; one that stops answering once the service is announced
// holds up no Withdraw, and takes the service off the network as soon as it runs again (it sees
// the connection gone).
TEST(ServiceAnnouncerTest, ADaemonThatDoesNotAnswerIsGivenUpAndHoldsUpNoWithdraw) {
    const Testing::NamespaceRun run = Testing::RunInNetworkNamespace(kLan, [] {
        LocalResponder responder;
        if (const std::string why = responder.Prepare("kvtest"); !why.empty()) return "SKIP " + why;
        std::ostringstream out;
        if (const std::string error = responder.StartBus(); !error.empty()) return "responder: " + error;
        if (const std::string error = responder.StartDaemon(); !error.empty()) return "responder: " + error;
        if (!responder.PauseDaemon(true)) return std::string("the daemon cannot be stopped");
        Heard heard;
        ServiceAnnouncer announcer(heard.Listener());
        announcer.Announce("kvrelay on kvtest", kType, 35080, {"path=/"});
        Reaches(announcer, ServiceAnnouncer::State::Unavailable);
        out << "not answering: " << Describe(announcer.Current()) << "\n";

        responder.PauseDaemon(false);
        Reaches(announcer, ServiceAnnouncer::State::Announced);
        out << "answering again: " << Describe(announcer.Current()) << "\n";
        out << "listed:\n" << ListedOnceItIs("  kvrelay on kvtest kvtest.local 35080 \"path=/\"\n");

        responder.PauseDaemon(true);
        const auto start = std::chrono::steady_clock::now();
        announcer.Withdraw();
        // The bound is generous for a loaded machine: what it catches is a wait for the bus's own
        // time-out (25 s).
        out << "withdrawn in time: "
            << (std::chrono::steady_clock::now() - start < std::chrono::seconds(5) ? "yes" : "no") << "\n";
        out << "heard: " << heard.Text() << "\n";
        responder.PauseDaemon(false);
        out << "listed once it runs again:\n" << ListedOnceItIs("");
        return out.str();
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.output,
              "not answering: Unavailable \"kvrelay on kvtest\"  (no answer from avahi-daemon within 5 s)\n"
              "answering again: Announced \"kvrelay on kvtest\" kvtest.local\n"
              "listed:\n"
              "  kvrelay on kvtest kvtest.local 35080 \"path=/\"\n"
              "withdrawn in time: yes\n"
              "heard: Registering Unavailable Registering Announced\n"
              "listed once it runs again:\n");
}

// A system message bus that takes the connection and answers nothing (stopped with SIGSTOP)
// holds the announcer for 5 s at most, with the reason told, and holds up no Withdraw while the
// announcer waits for its answer.
TEST(ServiceAnnouncerTest, ABusThatDoesNotAnswerIsGivenUpAndHoldsUpNoWithdraw) {
    const Testing::NamespaceRun run = Testing::RunInNetworkNamespace(kLan, [] {
        LocalResponder responder;
        if (const std::string why = responder.Prepare("kvtest"); !why.empty()) return "SKIP " + why;
        std::ostringstream out;
        if (const std::string error = responder.StartBus(); !error.empty()) return "responder: " + error;
        if (const std::string error = responder.StartDaemon(); !error.empty()) return "responder: " + error;
        if (!responder.PauseBus(true)) return std::string("the bus cannot be stopped");
        {
            ServiceAnnouncer announcer(nullptr);
            announcer.Announce("kvrelay on kvtest", kType, 35080, {"path=/"});
            Reaches(announcer, ServiceAnnouncer::State::Unavailable);
            out << "not answering: " << Describe(announcer.Current()) << "\n";
        }
        ServiceAnnouncer announcer(nullptr);
        announcer.Announce("kvrelay on kvtest", kType, 35080, {"path=/"});
        announcer.WaitForHostName(100);  // the announcer is asking the bus by now
        const auto start = std::chrono::steady_clock::now();
        announcer.Withdraw();
        // Generous for a loaded machine: what it catches is a wait for the bus library's 25 s.
        out << "withdrawn in time: "
            << (std::chrono::steady_clock::now() - start < std::chrono::seconds(5) ? "yes" : "no") << "\n";
        responder.PauseBus(false);
        return out.str();
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.output,
              "not answering: Unavailable \"kvrelay on kvtest\"  (no answer from the system message bus within 5 s)\n"
              "withdrawn in time: yes\n");
}

// Without a system message bus nothing can be announced: the reason is told as soon as that is
// found, and the host name is not waited for.
TEST(ServiceAnnouncerTest, WithoutABusTheReasonIsToldAtOnce) {
    const Testing::NamespaceRun run = Testing::RunInNetworkNamespace(kLan, [] {
        LocalResponder responder;
        if (const std::string why = responder.Prepare("kvtest"); !why.empty()) return "SKIP " + why;
        std::ostringstream out;
        Heard heard;
        ServiceAnnouncer announcer(heard.Listener());
        out << "asked: " << Describe(announcer.Announce("kvrelay on kvtest", kType, 35080, {"path=/"})) << "\n";
        const auto start = std::chrono::steady_clock::now();
        const ServiceAnnouncer::Status waited = announcer.WaitForHostName(60000);
        out << "waited: " << Describe(waited) << "\n";
        out << "at once: " << (std::chrono::steady_clock::now() - start < std::chrono::seconds(30) ? "yes" : "no")
            << "\n";
        announcer.Withdraw();
        out << "heard: " << heard.Text() << "\n";
        return out.str();
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.output,
              "asked: Registering \"kvrelay on kvtest\" \n"
              "waited: Unavailable \"kvrelay on kvtest\"  (no system message bus runs to reach avahi-daemon)\n"
              "at once: yes\n"
              "heard: Registering Unavailable\n");
}

}  // namespace
}  // namespace Quibs::Platform
