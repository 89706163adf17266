// The Tls transport against a real TLS server (openssl s_server) on loopback, with a certificate
// authority made for the test and trusted through SSL_CERT_FILE.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "network/client.h"
#include "network/client_observer.h"
#include "platform/socket.h"
#include "support/child_process.h"
#include "support/headless_app.h"
#include "support/loopback_peer.h"
#include "support/temp_dir.h"

namespace Quibs::Network {
namespace {

using Testing::ChildProcess;
using Testing::HeadlessApp;
using Testing::LoopbackListener;
using Testing::TempDir;

// Upper limit in milliseconds for one wait. The waits stop as soon as their condition holds, so a
// passing run rarely takes this long.
constexpr int kWaitMs = 10000;
constexpr char kOpenSsl[] = "/usr/bin/openssl";

class Recorder : public Client::IObserver {
public:
    void OnStateChanged(Client* /*client*/, ConnectionState state) override { states.push_back(state); }
    // Bytes are appended because a reply may arrive in several pieces; the tests compare the whole
    // accumulated string, not a single call's data.
    void OnDataReceived(Client* /*client*/, const uint8_t* bytes, int count) override {
        received.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    }
    // Looks at the latest state only, so a connection that reached Connected and then dropped no
    // longer counts as Connected.
    bool Reached(ConnectionState state) const { return !states.empty() && states.back() == state; }
    // Connected counts as an end here so that a wait stops on success as well as on failure. The
    // tests must then call Reached to learn which of the two it was.
    bool Ended() const {
        return !states.empty() && (states.back() == ConnectionState::Connected || IsEndState(states.back()));
    }

    std::vector<ConnectionState> states;
    std::string received;
};

class TlsTest : public ::testing::Test {
protected:
    // One certificate authority and two server certificates for the whole suite: "good" for
    // localhost and 127.0.0.1, "other" for a name this computer does not have.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        // set -e turns any failing openssl step into a nonzero exit code, which the assertion
        // below catches. $K stays unquoted so that the shell splits it into separate options. The
        // subjects are only CN=good and CN=other, so a match with the host has to come from the
        // subjectAltName, which is passed at signing through -extfile.
        const std::string script =
            "set -e; cd '" + dir_->Path() +
            "'; "
            "K='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes'; "
            "openssl req -x509 $K -keyout ca.key -out ca.pem -days 2 -subj '/CN=Outbound Test CA' "
            "  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign; "
            "for n in good other; do "
            "  openssl req $K -keyout $n.key -out $n.csr -subj /CN=$n; done; "
            "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > good.ext; "
            "printf 'subjectAltName=DNS:elsewhere.test\\n' > other.ext; "
            "for n in good other; do "
            "  openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "    -extfile $n.ext -out $n.pem; done";
        const ChildProcess::Result made = ChildProcess::Run("/bin/sh", {"-c", script}, 60000);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        // TlsRefusedTest inherits this set-up and tear-down, and googletest runs them again for it
        // as a suite of its own, so the pointer is cleared between the two directories.
        dir_ = nullptr;
    }

    // Runs before each test body, so a test can still point the variable elsewhere before it
    // connects. The variable belongs to the whole process, hence the unset in TearDown.
    void SetUp() override { setenv("SSL_CERT_FILE", dir_->Path("ca.pem").c_str(), 1); }
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }

    // Starts s_server with the named certificate on a free loopback port; it answers each line
    // with the line reversed and prints the client's TLS extensions. Waits until it accepts.
    std::unique_ptr<ChildProcess> StartServer(const std::string& certificate, int32_t* port) {
        {
            // The inner scope ends the probe's life before s_server binds the same port.
            LoopbackListener probe;  // a port the system just handed out and is free again
            *port = probe.Port();
        }
        std::unique_ptr<ChildProcess> server =
            ChildProcess::Start(kOpenSsl, {"s_server", "-accept", "127.0.0.1:" + std::to_string(*port), "-cert",
                                           dir_->Path(certificate + ".pem"), "-key", dir_->Path(certificate + ".key"),
                                           "-rev", "-tlsextdebug"});
        if (server == nullptr || !server->WaitForOutput("ACCEPT", kWaitMs)) {
            // ASSERT macros need a function returning void, so this records the failure and
            // returns null; each caller stops on its own null check.
            ADD_FAILURE() << "s_server did not start: " << (server ? server->Err() : std::string());
            return nullptr;
        }
        return server;
    }

    static TempDir* dir_;
    HeadlessApp app;
    // The client is a local of each test body and is destroyed before the fixture's members, so
    // the observer it points to outlives it.
    Recorder recorder;
};

TempDir* TlsTest::dir_ = nullptr;

TEST_F(TlsTest, VerifiedHandshakeCarriesBytesBothWaysWithTheServerName) {
    int32_t port = 0;
    std::unique_ptr<ChildProcess> server = StartServer("good", &port);
    ASSERT_NE(server, nullptr);
    Client client;
    client.AddObserver(&recorder);
    ASSERT_TRUE(client.Connect(Transport::Tls, u"localhost", port));
    ASSERT_TRUE(app.PumpUntil([&] { return recorder.Ended(); }, kWaitMs));
    ASSERT_TRUE(recorder.Reached(ConnectionState::Connected));
    EXPECT_EQ(client.Send("hello\n", 6), 6);
    EXPECT_TRUE(app.PumpUntil([&] { return recorder.received == "olleh\n"; }, kWaitMs)) << recorder.received;
    // localhost is a DNS name, so the client hello carries the server name extension, which
    // -tlsextdebug makes the server print.
    EXPECT_TRUE(server->WaitForOutput("\"server name\"", kWaitMs)) << server->Out();
}

TEST_F(TlsTest, DottedAddressIsVerifiedByAddressAndSendsNoServerName) {
    int32_t port = 0;
    std::unique_ptr<ChildProcess> server = StartServer("good", &port);
    ASSERT_NE(server, nullptr);
    Client client;
    client.AddObserver(&recorder);
    ASSERT_TRUE(client.Connect(Transport::Tls, u"127.0.0.1", port));
    ASSERT_TRUE(app.PumpUntil([&] { return recorder.Ended(); }, kWaitMs));
    ASSERT_TRUE(recorder.Reached(ConnectionState::Connected));
    EXPECT_EQ(client.Send("abc\n", 4), 4);
    ASSERT_TRUE(app.PumpUntil([&] { return recorder.received == "cba\n"; }, kWaitMs)) << recorder.received;
    // The server has printed the client's extensions by the time it answered.
    EXPECT_TRUE(server->WaitForOutput("TLS client extension", kWaitMs));
    EXPECT_EQ(server->Out().find("\"server name\""), std::string::npos) << server->Out();
}

// One connection that must be refused. The name becomes part of the test's name, so it has to be
// unique and made of letters, digits or underscores.
struct RefusedCase {
    const char* name;
    const char* certificate;
    const char16_t* host;
    bool trustAuthority;
};

class TlsRefusedTest : public TlsTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(TlsRefusedTest, CertificateThatDoesNotVerifyFails) {
    const RefusedCase& c = GetParam();
    // Replaces the path set by SetUp, and has to happen before Connect so that the test authority
    // is not in the trust store.
    if (!c.trustAuthority) {
        setenv("SSL_CERT_FILE", "/nonexistent-trust-store.pem", 1);
    }
    int32_t port = 0;
    std::unique_ptr<ChildProcess> server = StartServer(c.certificate, &port);
    ASSERT_NE(server, nullptr);
    Client client;
    client.AddObserver(&recorder);
    ASSERT_TRUE(client.Connect(Transport::Tls, c.host, port));
    ASSERT_TRUE(app.PumpUntil([&] { return recorder.Ended(); }, kWaitMs));
    // Ended is also true for Connected, so this line is what catches a certificate accepted by
    // mistake.
    EXPECT_TRUE(recorder.Reached(ConnectionState::Failed));
    EXPECT_EQ(client.Send("x", 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsRefusedTest,
                         ::testing::Values(RefusedCase{"WrongName", "other", u"localhost", true},
                                           RefusedCase{"WrongAddress", "other", u"127.0.0.1", true},
                                           RefusedCase{"UntrustedAuthority", "good", u"localhost", false}),
                         [](const ::testing::TestParamInfo<RefusedCase>& param) { return param.param.name; });

TEST_F(TlsTest, ServerThatNeverAnswersTheHandshakeFailsWithinTheBudget) {
    LoopbackListener silent;  // accepts and stays silent
    ASSERT_TRUE(silent.IsOpen());
    Client client;
    client.AddObserver(&recorder);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.Connect(Transport::Tls, u"localhost", silent.Port(), -1, 1));
    // Accepting completes the TCP side, so what remains pending is the handshake and not the
    // connect.
    const Platform::SocketHandle accepted = silent.Accept(kWaitMs);
    ASSERT_NE(accepted, Platform::InvalidSocket);
    // A handshake budget of 2 s (one more than the connect's); the bound leaves room for a slow
    // machine.
    ASSERT_TRUE(app.PumpUntil([&] { return recorder.Ended(); }, kWaitMs));
    EXPECT_TRUE(recorder.Reached(ConnectionState::Failed));
    // The lower bound shows that the budget ran out, not that the connection was refused at once;
    // 1500 ms leaves slack below the 2 s budget.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    // Closed only after the result is in: an earlier close would end the handshake by a disconnect
    // instead of by the time limit.
    Platform::CloseSocket(accepted);
}

}  // namespace
}  // namespace Quibs::Network
