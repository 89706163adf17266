#include "relay/tcp_ip.h"

#include <string>
#include <vector>

#include "console/console_output.h"
#include "core/timing.h"
#include "relay/i_parser.h"
#include "relay/idle_notice.h"
#include "io/log_message.h"
#include "network/client.h"
#include "network/connection_types.h"
#include "platform/socket.h"
#include "platform/stop_request.h"
#include "text/format.h"
#include "text/narrow_text.h"

namespace {

// Pass pacing of Run.
constexpr uint32_t kPassWithClientsMs = 1;
constexpr uint32_t kPassWithoutClientsMs = 100;

// A dashboard's address for the log: "192.168.1.5:51234", or a note that it is not known.
Quibs::WideString DashboardName(const Quibs::WideString& peer) {
    return peer.CharCount() > 0 ? peer : Quibs::WideString(u"(address unknown)");
}

// A peer's host for the screen: the address without its port, or "?" when it is not known.
std::string HostForScreen(std::string host) {
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos) host.resize(colon);
    return host.empty() ? std::string("?") : host;
}

Quibs::WideString FromUtf8(const std::string& text) {
    Quibs::WideString wide;
    wide.AssignUtf8(text.c_str(), static_cast<int32_t>(text.size()));
    return wide;
}

// Logs how a dashboard's connection ended, at the level that says whether anything went wrong.
void LogDashboardEnd(const Quibs::Network::Client& client) {
    using Quibs::Network::ConnectionEnd;
    const Quibs::WideString name = DashboardName(client.PeerAddress());
    switch (client.End()) {
        case ConnectionEnd::ClosedByPeer:
            QUIBS_LOG(Quibs::LogLevel::Info, u"Dashboard %s disconnected: closed by the dashboard", name);
            return;
        case ConnectionEnd::Stalled:
            QUIBS_LOG(Quibs::LogLevel::Warning,
                      u"Dashboard %s dropped: it stopped taking data and the relay could not wait longer", name);
            return;
        case ConnectionEnd::Failed:
            if (client.EndError() != 0) {
                QUIBS_LOG(Quibs::LogLevel::Warning, u"Dashboard %s disconnected: the connection failed (%s)", name,
                          FromUtf8(Quibs::Platform::SocketErrorText(client.EndError())));
            } else {
                QUIBS_LOG(Quibs::LogLevel::Warning, u"Dashboard %s disconnected: the connection failed", name);
            }
            return;
        case ConnectionEnd::Stopped:
        case ConnectionEnd::None:
            break;
    }
    QUIBS_LOG(Quibs::LogLevel::Info, u"Dashboard %s disconnected: closed by the relay", name);
}

}  // namespace

TcpIp::TcpIp() {
    {
        Quibs::Platform::MutexLock hold(&receiveLock_);
        receiveBuffer_.SetLimit(ReceiveLimit);
    }
    app_ = std::make_unique<TcpIpApp>();
    app_->Init();  // nothing can fail in a headless relay; the result says nothing more
    server_ = std::make_unique<Quibs::Network::Server>();
}

TcpIp::~TcpIp() {
    QUIBS_CHECK_THREAD(mainThread_);
    {
        Quibs::Platform::MutexLock hold(&receiveLock_);
        receiveBuffer_.Release();
    }
    // The server goes first: it joins the workers that call OnClientData and the listen thread
    // that posts to the application, and purges its queued events from the application.
    server_.reset();
    app_.reset();
}

void TcpIp::Run(IParser& parser) {
    QUIBS_CHECK_THREAD(mainThread_);
    if (server_ != nullptr) {
        if (app_ != nullptr) {
            parser.Begin();
        }
        parser_ = &parser;
        // A stop request (Ctrl+C, the system ending the process, the console closing) ends the
        // loop after the pass under way, so the connections are closed in order.
        while (server_ != nullptr && app_ != nullptr && !Quibs::Platform::StopRequest::Requested()) {
            app_->Pump();
            ReportListenFailure();
            if (idleNotice_ != nullptr) idleNotice_->Tick(dashboardSeen_);

            // Moved out under the lock, parsed without it.
            Quibs::ByteBuffer received;
            {
                Quibs::Platform::MutexLock hold(&receiveLock_);
                received = receiveBuffer_.TakeAll();
            }
            if (received.Length() != 0 && !parser.Parse(received.Data(), received.Length())) {
                break;
            }

            if (server_->ClientCount() != 0 || pollWithoutClients_) {
                parser.Poll();
                Quibs::SleepMilliseconds(kPassWithClientsMs);
            } else {
                // A plain sleep: the stop request is seen at the next pass, and the relay keeps the
                // descriptors a wait on it would take (they count under a tight limit).
                Quibs::SleepMilliseconds(kPassWithoutClientsMs);
            }
        }
        parser_ = nullptr;
    }
    PrintLine("Closing connection                  ");
}

bool TcpIp::SendText(const Quibs::WideString& text, bool echo) {
    QUIBS_CHECK_THREAD(mainThread_);
    if (server_ == nullptr) {
        return false;
    }
    const std::string narrow = Quibs::NarrowText(text);
    const int sent = server_->Send(narrow.data(), text.CharCount());
    if (echo) {
        PrintEscapedLine(Quibs::Format(u"SEND: %s", text));
    }
    return sent > 0;
}

bool TcpIp::Send(const uint8_t* data, int32_t length) {
    QUIBS_CHECK_THREAD(mainThread_);
    if (server_ == nullptr || data == nullptr || length <= 0) {
        return false;
    }
    return server_->Send(data, length) > 0;
}

bool TcpIp::HasClients() {
    QUIBS_CHECK_THREAD(mainThread_);
    return server_ != nullptr && server_->ClientCount() != 0;
}

void TcpIp::OnServerStatus(Quibs::Network::Server*, int32_t) {}

void TcpIp::OnClientData(Quibs::Network::Server*, Quibs::Network::Client*, const uint8_t* bytes, int count) {
    bool kept = false;
    {
        Quibs::Platform::MutexLock hold(&receiveLock_);
        kept = receiveBuffer_.Append(bytes, count);
    }
    if (!kept && count > 0) {
        droppedBytes_.fetch_add(count);
    }
}

void TcpIp::OnServerNotice(Quibs::Network::Server*) {}

void TcpIp::OnClientConnected(Quibs::Network::Server*, Quibs::Network::Client* client) {
    QUIBS_CHECK_THREAD(mainThread_);
    PrintLine("Client connected                      ");
    dashboardSeen_ = true;
    QUIBS_LOG(Quibs::LogLevel::Info, u"Dashboard %s connected", DashboardName(client->PeerAddress()));
    dashboards_.push_back({client, Quibs::NarrowText(client->PeerAddress())});
    ShowDashboardsNow();
    // The parser sends only what changed; without this a dashboard that joins while the
    // telemetry stands still would receive nothing until a value changes.
    if (parser_ != nullptr) {
        parser_->OnClientAnnounced();
    }
}

void TcpIp::OnClientDisconnected(Quibs::Network::Server*, Quibs::Network::Client* client) {
    QUIBS_CHECK_THREAD(mainThread_);
    PrintLine("Client disconnected                   ");
    LogDashboardEnd(*client);
    const size_t before = dashboards_.size();
    std::erase_if(dashboards_, [client](const Dashboard& entry) { return entry.client == client; });
    if (dashboards_.size() != before) ShowDashboardsNow();
    if (before > 0 && dashboards_.empty() && parser_ != nullptr) {
        parser_->OnLastClientGone();
    }
}

void TcpIp::ShowDashboardsNow() {
    std::vector<std::string> hosts;
    hosts.reserve(dashboards_.size());
    for (const Dashboard& entry : dashboards_) hosts.push_back(HostForScreen(entry.address));
    ShowDashboards(hosts);
}

std::vector<std::string> TcpIp::DashboardAddresses() const {
    QUIBS_CHECK_THREAD(mainThread_);
    std::vector<std::string> addresses;
    addresses.reserve(dashboards_.size());
    for (const Dashboard& entry : dashboards_) addresses.push_back(entry.address);
    return addresses;
}

void TcpIp::OnClientRefused(Quibs::Network::Server* server, const Quibs::WideString& peer,
                            Quibs::Network::RefusalReason reason) {
    QUIBS_CHECK_THREAD(mainThread_);
    if (reason == Quibs::Network::RefusalReason::ClientLimit) {
        QUIBS_LOG(Quibs::LogLevel::Warning,
                  u"Dashboard %s refused: %u dashboards are connected, the most the relay takes", DashboardName(peer),
                  server->MaxClients());
        ShowDashboardTurnedAway(HostForScreen(Quibs::NarrowText(peer)), static_cast<int>(server->MaxClients()));
    } else {
        QUIBS_LOG(Quibs::LogLevel::Warning, u"Dashboard %s refused", DashboardName(peer));
    }
}

void TcpIp::EmptyReceiveBuffer() {
    Quibs::Platform::MutexLock hold(&receiveLock_);
    receiveBuffer_.Empty();
}

void TcpIp::ReportListenFailure() {
    if (listenFailureShown_ || server_ == nullptr) {
        return;
    }
    const int32_t error = server_->ListenError();
    if (error == 0) {
        return;
    }
    listenFailureShown_ = true;
    // The code is the system's own (errno, or a Winsock code on Windows): its text and meaning
    // come from the platform seam, which knows both kinds.
    const std::string reason = Quibs::Platform::SocketErrorText(error);
    QUIBS_LOG(Quibs::LogLevel::Error, u"Could not listen on port %d: %s", server_->Port(), FromUtf8(reason));
    if (Quibs::Platform::IsAddressInUse(error)) {
        PrintLine("Could not listen on port %d: %s. Is another kvrelay running?", server_->Port(), reason.c_str());
    } else {
        PrintLine("Could not listen on port %d: %s.", server_->Port(), reason.c_str());
    }
}
