// The only test source that includes the HTTP and WebSocket library (it takes long to compile):
// the suites reach it through web_client.h.

#include "support/web_client.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>

namespace Quibs::Testing {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

tcp::endpoint Loopback(int32_t port) { return {asio::ip::address_v4::loopback(), static_cast<uint16_t>(port)}; }

}  // namespace

class WebClient::Stream {
public:
    bool Open(int32_t port) {
        bool done = false;
        // The handshake starts inside the connect handler, so one Run bounds both steps together,
        // and done stays false if either fails.
        beast::get_lowest_layer(ws_).async_connect(Loopback(port), [&](beast::error_code ec) {
            if (ec) return;
            ws_.async_handshake("127.0.0.1", "/ws", [&](beast::error_code hec) { done = !hec; });
        });
        Run();
        return done;
    }

    std::optional<nlohmann::json> Next() {
        std::optional<nlohmann::json> message;
        // async_read appends to the buffer, so without this the previous message would be parsed
        // together with the new one.
        buffer_.clear();
        ws_.async_read(buffer_, [&](beast::error_code ec, size_t) {
            if (!ec) message = nlohmann::json::parse(beast::buffers_to_string(buffer_.data()));
        });
        // A wait that times out closes the socket in Run, so later calls on this stream get
        // nothing either.
        Run();
        return message;
    }

    std::optional<uint16_t> ReadUntilClosed() {
        std::optional<uint16_t> code;
        // Each completed read starts the next, so the whole chain runs under one Run and kWait
        // bounds the total, not each message. It is a std::function so that the handler can call
        // it again.
        std::function<void()> read = [&] {
            buffer_.clear();
            ws_.async_read(buffer_, [&](beast::error_code ec, size_t) {
                if (!ec) {
                    read();
                } else if (ws_.reason().code != websocket::close_code::none) {
                    code = static_cast<uint16_t>(ws_.reason().code);
                }
            });
        };
        read();
        Run();
        return code;
    }

    bool Close() {
        bool done = false;
        ws_.async_close(websocket::close_code::normal, [&](beast::error_code ec) { done = !ec; });
        Run();
        return done;
    }

private:
    // Runs what is pending for at most kWait; what is still pending then is abandoned.
    void Run() {
        // A context that ran out of work stays stopped, and run_for would then return at once.
        ioc_.restart();
        ioc_.run_for(kWait);
        // Not stopped means that a handler is pending which refers to the caller's locals. Closing
        // the socket makes its operation complete with an error, and the short second run delivers
        // that while those locals still exist.
        if (!ioc_.stopped()) {
            beast::error_code ignored;
            beast::get_lowest_layer(ws_).close(ignored);
            ioc_.restart();
            ioc_.run_for(std::chrono::seconds(1));
        }
    }

    // ws_ is built on this context, so it must be declared after it and destroyed before it.
    asio::io_context ioc_;
    websocket::stream<tcp::socket> ws_{ioc_};
    beast::flat_buffer buffer_;
};

WebClient::WebClient(int32_t port) : port_(port) {}

WebClient::~WebClient() = default;

WebClient::Answer WebClient::Request(const std::string& method, const std::string& target) const {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    request.method_string(method);
    request.target(target);
    request.version(11);
    request.set(http::field::host, "127.0.0.1");
    request.keep_alive(false);
    http::response_parser<http::string_body> parser;
    // An answer to HEAD may announce a Content-Length but carries no body; without skip the parser
    // would wait for one.
    parser.skip(request.method() == http::verb::head);
    Answer answer;
    socket.async_connect(Loopback(port_), [&](beast::error_code ec) {
        if (ec) return;
        http::async_write(socket, request, [&](beast::error_code wec, size_t) {
            if (wec) return;
            http::async_read(socket, buffer, parser, [&](beast::error_code rec, size_t) { answer.ok = !rec; });
        });
    });
    // No second run follows here: handlers still pending are destroyed with ioc and not called, so
    // ok stays false.
    ioc.run_for(kWait);
    if (answer.ok) {
        const auto& response = parser.get();
        answer.status = response.result_int();
        answer.body = response.body();
        answer.contentType = std::string(response[http::field::content_type]);
        answer.contentLength = std::string(response[http::field::content_length]);
        answer.allow = std::string(response[http::field::allow]);
    }
    return answer;
}

bool WebClient::OpenStream() {
    // An earlier stream is dropped here without a close frame.
    stream_ = std::make_unique<Stream>();
    return stream_->Open(port_);
}

std::optional<nlohmann::json> WebClient::Next() { return stream_ ? stream_->Next() : std::nullopt; }

std::optional<uint16_t> WebClient::ReadUntilClosed() { return stream_ ? stream_->ReadUntilClosed() : std::nullopt; }

bool WebClient::CloseStream() { return stream_ && stream_->Close(); }

}  // namespace Quibs::Testing
