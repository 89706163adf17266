#pragma once

// Included by web_server.cpp and the request fuzz target only: it brings in the HTTP library's
// parser, which is slow to compile. Header-only for the same reason, so that the library is still
// compiled in one translation unit of the relay (web_server.cpp).

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "web/http_handler.h"
#include "web/web_server.h"

// One request of a connection as the web server reads it, from the bytes that arrive to what the
// handler is given: the head (request line, header lines and the empty line) held to
// WebServer::MaxHeadBytes in all however it arrives, a body (which no route takes, but which is
// read whole before the answer) to the same limit, the status a request that cannot be read gets,
// and the parts of a parsed head that the handler judges (HttpRequestHead). Its only I/O is what
// the caller gives it. One connection's thread.
class HttpRequestReader {
public:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

    enum class HeadState {
        kNeedMore,  // give it the next bytes that arrive, or ErrorAtEnd when the connection ends
        kComplete,  // the head is parsed; a body it announces is read with Parser()
        kFailed,    // Error() says why
    };

    // Begins the next request of the connection (the first, or the next one kept alive): a fresh
    // parser with the limits, nothing of the head counted yet.
    void Begin() {
        parser_.emplace();
        parser_->header_limit(static_cast<uint32_t>(WebServer::MaxHeadBytes));
        parser_->body_limit(WebServer::MaxHeadBytes);
        headBytes_ = 0;
        state_ = HeadState::kNeedMore;
        error_ = {};
    }

    // Gives the parser what has arrived of the head (data: the bytes it has not taken yet), never
    // more than what is left of MaxHeadBytes for it, and returns how many it took: the caller
    // drops those and keeps the rest (the start of a body, or of the next request). Counting here
    // (not only in the parser, whose limit leaves out the request line) holds the whole head to
    // MaxHeadBytes. State() then says what comes next.
    size_t PutHead(const char* data, size_t size) {
        namespace http = boost::beast::http;
        size_t taken = 0;
        for (;;) {
            const size_t room = WebServer::MaxHeadBytes - headBytes_;
            const size_t offered = std::min(room, size - taken);
            if (offered == 0 && room > 0) return taken;
            boost::beast::error_code ec;
            const size_t used = parser_->put(boost::asio::buffer(data + taken, offered), ec);
            taken += used;
            headBytes_ += used;
            if (!ec) {
                state_ = HeadState::kComplete;
                return taken;
            }
            if (ec != http::error::need_more) {
                Fail(ec);
                return taken;
            }
            if (offered == room) {
                Fail(http::error::header_limit);  // all it may have seen, and no end in it
                return taken;
            }
            if (used == 0) return taken;
        }
    }

    HeadState State() const { return state_; }
    boost::beast::error_code Error() const { return error_; }
    // Bytes of the head the parser has taken so far (never more than MaxHeadBytes).
    size_t HeadBytes() const { return headBytes_; }

    // The error of a connection that ended while the head was incomplete, unread bytes (given or
    // not yet given to PutHead) left: a connection that sent nothing of a request just ended, one
    // that ended within a head broke it off.
    boost::beast::error_code ErrorAtEnd(size_t unread) const {
        namespace http = boost::beast::http;
        return headBytes_ == 0 && unread == 0 ? http::error::end_of_stream : http::error::partial_message;
    }

    // The status the error of a request's read gets: 431 for a head over the limit, 413 for a
    // body over it, 400 for anything else that is no request; 0 when the connection ended or the
    // read was cancelled, which gets no answer.
    static int ErrorStatus(const boost::beast::error_code& ec) {
        namespace asio = boost::asio;
        namespace http = boost::beast::http;
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == asio::error::operation_aborted) {
            return 0;
        }
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return 431;
        if (ec == http::error::body_limit) return 413;
        return 400;
    }

    // The parser, for reading the body of a complete head (limits set) and for what the request
    // is made of (its version, keep-alive, the message a WebSocket accept takes).
    RequestParser& Parser() { return *parser_; }
    const Request& Parsed() const { return parser_->get(); }

    // What the handler judges of the parsed request; fromThisComputer is the connection's to set.
    HttpRequestHead Head() const {
        namespace http = boost::beast::http;
        const Request& request = parser_->get();
        HttpRequestHead head;
        head.method = std::string(request.method_string());
        head.target = std::string(request.target());
        head.websocketUpgrade = boost::beast::websocket::is_upgrade(request);
        for (const auto& field : request) {
            if (field.name() == http::field::host)
                head.hosts.emplace_back(field.value());
            else if (field.name() == http::field::origin)
                head.origins.emplace_back(field.value());
        }
        return head;
    }

private:
    void Fail(boost::beast::error_code ec) {
        state_ = HeadState::kFailed;
        error_ = ec;
    }

    std::optional<RequestParser> parser_;
    size_t headBytes_ = 0;  // of the head being read, given to the parser so far
    HeadState state_ = HeadState::kNeedMore;
    boost::beast::error_code error_;
};
