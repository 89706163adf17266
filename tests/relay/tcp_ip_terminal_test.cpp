#include "relay/tcp_ip.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/i_runnable.h"
#include "network/server.h"
#include "platform/stop_request.h"
#include "support/loopback_peer.h"
#include "support/manual_clock.h"
#include "support/pseudo_terminal.h"
#include "support/scripted_parser.h"

// The relay's loop in a child process on a pseudo-terminal, where the console is what the user
// sees. The test itself builds no relay: no thread may run when the child is forked.

namespace {

using Quibs::Network::SendMode;
using Quibs::Testing::LoopbackListener;
using Quibs::Testing::ManualClock;
using Quibs::Testing::PseudoTerminal;
using Quibs::Testing::ScriptedParser;

// Counts the loop's passes after the server's listen thread has given up, and ends the loop once
// there have been PassesAfterFailure of them.
class PassesAfterListenFailure : public Quibs::IRunnable {
public:
    static constexpr int PassesAfterFailure = 10;

    explicit PassesAfterListenFailure(const Quibs::Network::Server* server) : server_(server) {}
    void Update(float) override {
        if (server_->ListenError() == 0) return;
        if (++passes_ == PassesAfterFailure) Quibs::Platform::StopRequest::Request();
    }

private:
    const Quibs::Network::Server* server_;
    int passes_ = 0;
};

// Port taken: the server's listen thread gives up and the relay runs on; the user is told
// once on the console, from the loop, which port and why, and not again in the passes after it
// (which the child's own clock makes take no time).
TEST(TcpIpTerminalTest, APortThatCannotBeOpenedIsReportedOnceOnTheConsole) {
    LoopbackListener taken;
    ASSERT_TRUE(taken.IsOpen());
    const int32_t port = taken.Port();

    auto child = PseudoTerminal::StartFunction([port] {
        ManualClock clock;
        TcpIp relay(&clock);
        relay.GetServer()->Start(SendMode::Direct, port, 8);
        relay.GetServer()->Observers().Add(&relay);
        PassesAfterListenFailure passes(relay.GetServer());  // goes before the relay: off its list then
        relay.GetApp()->Register(&passes);
        ScriptedParser parser(&relay);
        relay.Run(parser);  // no client can connect: the loop ends on the stop request only
        return parser.polls.load() == 0 ? 0 : 1;
    });
    ASSERT_NE(child, nullptr);
    const std::string message =
        "Could not listen on port " + std::to_string(port) + ": Address already in use. Is another kvrelay running?\n";
    EXPECT_TRUE(child->WaitForOutput(message, 5000)) << child->Output();
    const PseudoTerminal::Result result = child->Wait(10000);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, message + "Closing connection                  \n");
}

}  // namespace
