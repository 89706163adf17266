// The Tls transport of the Windows build, which has no TLS library: the connection reaches the
// server and then ends as Failed, with a log line that says why; nothing is sent as plain text.

#include <gtest/gtest.h>

#include <string>

#include "network/client.h"
#include "support/debug_output_capture.h"
#include "support/headless_app.h"
#include "support/loopback_peer.h"

namespace Quibs::Network {
namespace {

constexpr int kWaitMs = 10000;

TEST(TlsWin32Test, TlsEndsAsFailedAndTheLogSaysThisBuildHasNoTls) {
    Testing::DebugOutputCapture log;  // before anything logs
    Testing::HeadlessApp app;
    Testing::LoopbackListener server;
    ASSERT_TRUE(server.IsOpen());
    Client client;
    ASSERT_TRUE(client.Connect(Transport::Tls, u"127.0.0.1", server.Port()));
    ASSERT_TRUE(app.PumpUntil([&] { return client.State() == ConnectionState::Failed; }, kWaitMs))
        << static_cast<int>(client.State());
    EXPECT_TRUE(client.Send("plain", 5) <= 0) << "nothing goes out without TLS";

    bool logged = false;
    for (const std::string& line : log.Lines()) {
        logged = logged || line.find("Tls connection failed: this build has no TLS") != std::string::npos;
    }
    EXPECT_TRUE(logged) << log.Text();
}

}  // namespace
}  // namespace Quibs::Network
