/*
 * Ties the page server, its announcement on the local network and the relay's snapshots together.
 * Start brings up the server first and the announcement second, since the announcement passes
 * names to the server; Stop takes them down in reverse. Poll results reach the page through
 * snapshots_: the listener from Publisher writes to it and the server reads it. ShowCode depends
 * on a successful Start, which it recognises by server_ being set.
 */
#include "web/web_front_end.h"

#include <optional>
#include <utility>

#include "console/console_output.h"
#include "console/console_writer.h"
#include "kvrelay_version.h"
#include "platform/console.h"
#include "web/qr_code.h"
#include "web/qr_code_text.h"
#include "web/snapshot_publisher.h"
#include "web/web_announcement.h"
#include "web/web_server.h"

namespace {

// Rows the QR code leaves free below it: the status area's (the notice's rows the last), a line
// under the area (a dashboard coming or going) and the row the cursor then stands on.
constexpr int kRowsBelowCode = NoticeStatusRow + NoticeStatusRows + 2;

std::string PageUrl(const std::string& host, int32_t port) {
    return "http://" + host + ":" + std::to_string(port) + "/";
}

}  // namespace

// lanUrl_ is built from the member phoneAddress_, as the parameter has been moved from by then;
// this relies on phoneAddress_ being declared before lanUrl_.
WebFrontEnd::WebFrontEnd(int32_t webPort, int32_t dashboardPort, std::string phoneAddress)
    : webPort_(webPort),
      dashboardPort_(dashboardPort),
      phoneAddress_(std::move(phoneAddress)),
      lanUrl_(phoneAddress_.empty() ? std::string() : PageUrl(phoneAddress_, webPort_)) {}

WebFrontEnd::~WebFrontEnd() { Stop(); }

bool WebFrontEnd::Start() {
    WebServer::Options options(webPort_, dashboardPort_, KVRELAY_VERSION);
    options.lanUrl = lanUrl_;
    server_ = std::make_unique<WebServer>(snapshots_, std::move(options));
    std::string error;
    if (!server_->Start(&error)) {
        PrintLine("Could not serve the web dashboard on port %d: %s.", webPort_, error.c_str());
        // A null server_ is how ShowCode knows that no page is served.
        server_.reset();
        return false;
    }
    const std::string directUrl = PageUrl(phoneAddress_.empty() ? std::string("localhost") : phoneAddress_, webPort_);
    PrintLine("Web dashboard: open %s in a browser.", directUrl.c_str());
    WebAnnouncement::Hooks hooks;
    hooks.show = [](const std::string& line) { PrintLine("%s", line.c_str()); };
    // The raw pointer stays valid because Stop destroys announcement_, which holds this hook,
    // before server_.
    hooks.localName = [server = server_.get()](const std::string& name) { server->SetLocalName(name); };
    announcement_ = std::make_unique<WebAnnouncement>(webPort_, directUrl, std::move(hooks));
    announcement_->ShowLocalName(WebAnnouncement::LocalNameWaitMs);
    return true;
}

void WebFrontEnd::ShowCode() const {
    if (server_ == nullptr || lanUrl_.empty() || !Quibs::Platform::Console::IsTerminal()) {
        return;
    }
    const std::string page = PageUrl("localhost", webPort_);
    const std::optional<QrCode> code = QrCode::Encode(lanUrl_);
    // Without a code, or when the terminal refuses either mode, the plain line is printed instead.
    if (code && Quibs::Platform::Console::EnableEscapeSequences() && Quibs::Platform::Console::EnableUtf8()) {
        ProcessConsole().Picture(QrCodeText(*code), kRowsBelowCode,
                                 "QR code: open " + page + " on this computer, or enlarge the window.");
    } else {
        PrintLine("QR code: open %s on this computer.", page.c_str());
    }
}

IPollListener* WebFrontEnd::Publisher(std::function<std::vector<std::string>()> dashboards,
                                      std::function<int32_t()> framesSent) {
    // A second call would destroy the listener handed out before.
    publisher_ = std::make_unique<SnapshotPublisher>(snapshots_, std::move(dashboards), std::move(framesSent));
    return publisher_.get();
}

// publisher_ and snapshots_ stay, so a reader still polling keeps a valid listener.
void WebFrontEnd::Stop() {
    announcement_.reset();  // off the network before the page goes
    server_.reset();
}
