#include "web/http_handler.h"

#include <optional>
#include <utility>

#include "web/dashboard_page.h"
#include "web/qr_code.h"
#include "web/qr_code_svg.h"

namespace {

HttpReply Reply(int status, std::string contentType, std::string body) {
    HttpReply reply;
    reply.status = status;
    reply.contentType = std::move(contentType);
    reply.contentLength = body.size();
    reply.body = std::move(body);
    return reply;
}

HttpReply Json(std::string body) {
    HttpReply reply = Reply(200, "application/json", std::move(body));
    // A snapshot is stale the moment it is sent.
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

}  // namespace

std::string_view HttpReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 426:
            return "Upgrade Required";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return "";
    }
}

HttpReply HttpErrorReply(int status) {
    std::string body = std::to_string(status);
    body += ' ';
    body += HttpReasonPhrase(status);
    body += '\n';
    HttpReply reply = Reply(status, "text/plain; charset=utf-8", std::move(body));
    if (status == 405) {
        reply.headers.emplace_back("Allow", "GET, HEAD");
    }
    return reply;
}

HttpReply HandleHttpRequest(const HttpRequestHead& request, const RelaySnapshot& snapshot,
                            const RelayFacts& facts) {
    const bool head = request.method == "HEAD";
    if (!head && request.method != "GET") {
        return HttpErrorReply(405);
    }
    const std::string_view target = request.target;
    const std::string_view path = target.substr(0, target.find('?'));

    HttpReply reply;
    if (path == "/") {
        reply = Reply(200, "text/html; charset=utf-8", std::string(DashboardPage()));
        reply.headers.emplace_back("Cache-Control", "no-cache");
    } else if (path == "/api/telemetry") {
        reply = Json(TelemetryJson(snapshot));
    } else if (path == "/api/status") {
        reply = Json(StatusJson(snapshot, facts));
    } else if (path == "/qr.svg" && request.fromThisComputer && !facts.lanUrl.empty()) {
        const std::optional<QrCode> code = QrCode::Encode(facts.lanUrl);
        reply = code ? Reply(200, "image/svg+xml", QrCodeSvg(*code)) : HttpErrorReply(404);
        reply.headers.emplace_back("Cache-Control", "no-cache");
    } else if (path == "/ws") {
        if (request.websocketUpgrade && !head) {
            reply.kind = HttpReply::Kind::kStream;
            return reply;
        }
        reply = HttpErrorReply(426);
        reply.headers.emplace_back("Upgrade", "websocket");
    } else {
        reply = HttpErrorReply(404);
    }
    if (head) {
        reply.body.clear();  // contentLength keeps what GET would send
    }
    return reply;
}
