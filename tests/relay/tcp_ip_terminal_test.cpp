#include "relay/tcp_ip.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "network/server.h"
#include "support/loopback_peer.h"
#include "support/pseudo_terminal.h"
#include "support/scripted_parser.h"

// The relay's loop in a child process on a pseudo-terminal, where the console is what the user
// sees. The test itself builds no relay: no thread may run when the child is forked.

namespace {

using Quibs::Network::SendMode;
using Quibs::Testing::LoopbackListener;
using Quibs::Testing::PseudoTerminal;
using Quibs::Testing::ScriptedParser;

// Port taken: the server's listen thread gives up and the relay runs on; the user is told
// once on the console, from the loop, which port and why.
TEST(TcpIpTerminalTest, APortThatCannotBeOpenedIsReportedOnceOnTheConsole) {
    LoopbackListener taken;
    ASSERT_TRUE(taken.IsOpen());
    const int32_t port = taken.Port();

    auto child = PseudoTerminal::StartFunction([port] {
        TcpIp relay;
        relay.GetServer()->Start(SendMode::Direct, port, 8);
        relay.GetServer()->Observers().Add(&relay);
        ScriptedParser parser(&relay);
        relay.Run(parser);  // never returns: no client can connect
        return 1;
    });
    ASSERT_NE(child, nullptr);
    const std::string message =
        "Could not listen on port " + std::to_string(port) + ": Address already in use. Is another kvrelay running?\n";
    EXPECT_TRUE(child->WaitForOutput(message, 5000)) << child->Output();
    child->WaitForOutput("never printed", 700);  // many more passes
    EXPECT_EQ(child->Output(), message);
}

}  // namespace
