/*
 * Maps one parsed request to one reply. Answer checks the Host, then the method, then the path,
 * and the first check that fails settles the status; HandleHttpRequest then strips the body for
 * HEAD. Replies with a body are built through Reply, which takes contentLength from that body,
 * while the stream reply carries just its kind.
 */
#include "web/http_handler.h"

#include <optional>
#include <utility>

#include "web/dashboard_page.h"
#include "web/host_check.h"
#include "web/qr_code.h"
#include "web/qr_code_svg.h"

namespace {

HttpReply Reply(int status, std::string contentType, std::string body) {
    HttpReply reply;
    reply.status = status;
    reply.contentType = std::move(contentType);
    // Measured before the move below, which leaves body's contents unspecified.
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
        case 403:
            return "Forbidden";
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

// For 404 the body is "404 Not Found" and a newline, 14 bytes; a status without a phrase still
// gets its number.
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

namespace {

// The answer as GET would have it (HEAD only changes what the caller does with the body).
HttpReply Answer(const HttpRequestHead& request, const RelaySnapshot& snapshot, const RelayFacts& facts,
                 std::string_view hostName, std::string_view localName) {
    if (request.hosts.size() > 1) {
        return HttpErrorReply(400);
    }
    // A missing Host becomes the empty value, which JudgeHost takes as own. The view points into
    // request, which outlives this call.
    const std::string_view host = request.hosts.empty() ? std::string_view() : request.hosts.front();
    switch (JudgeHost(host, hostName, localName)) {
        case HostVerdict::kOwn:
            break;
        case HostVerdict::kForeign:
            return HttpErrorReply(403);
        case HostVerdict::kMalformed:
            return HttpErrorReply(400);
    }
    const bool head = request.method == "HEAD";
    // Because the Host is judged first, a DELETE with a foreign Host gets 403, not 405.
    if (!head && request.method != "GET") {
        return HttpErrorReply(405);
    }
    const std::string_view target = request.target;
    // "/api/status?x=1" becomes "/api/status"; without a query, find returns npos and substr keeps
    // the whole target.
    const std::string_view path = target.substr(0, target.find('?'));

    if (path == "/") {
        HttpReply reply = Reply(200, "text/html; charset=utf-8", std::string(DashboardPage()));
        reply.headers.emplace_back("Cache-Control", "no-cache");
        return reply;
    }
    if (path == "/api/telemetry") {
        return Json(TelemetryJson(snapshot));
    }
    if (path == "/api/status") {
        return Json(StatusJson(snapshot, facts));
    }
    // When a condition after the path fails, control falls through to the 404 at the end, the same
    // answer as for an unknown path.
    if (path == "/qr.svg" && request.fromThisComputer && !facts.lanUrl.empty()) {
        const std::optional<QrCode> code = QrCode::Encode(facts.lanUrl);
        HttpReply reply = code ? Reply(200, "image/svg+xml", QrCodeSvg(*code)) : HttpErrorReply(404);
        reply.headers.emplace_back("Cache-Control", "no-cache");
        return reply;
    }
    if (path == "/ws") {
        // A HEAD request does not open the stream: even with the upgrade asked for, it gets the
        // 426 below.
        if (request.websocketUpgrade && !head) {
            // No Origin passes, a single one must match the Host judged above, and two or more are
            // refused without being compared.
            if (request.origins.size() > 1 ||
                (request.origins.size() == 1 && !IsOwnOrigin(request.origins.front(), host))) {
                return HttpErrorReply(403);
            }
            HttpReply reply;
            // The status stays at its default of 200 here, so the caller has to look at kind
            // first.
            reply.kind = HttpReply::Kind::kStream;
            return reply;
        }
        HttpReply reply = HttpErrorReply(426);
        reply.headers.emplace_back("Upgrade", "websocket");
        return reply;
    }
    return HttpErrorReply(404);
}

}  // namespace

HttpReply HandleHttpRequest(const HttpRequestHead& request, const RelaySnapshot& snapshot, const RelayFacts& facts,
                            std::string_view hostName, std::string_view localName) {
    HttpReply reply = Answer(request, snapshot, facts, hostName, localName);
    if (request.method == "HEAD") {
        reply.body.clear();  // contentLength keeps what GET would send, errors included
    }
    return reply;
}
