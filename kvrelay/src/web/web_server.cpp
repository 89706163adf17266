// The only translation unit of the relay that includes the HTTP and WebSocket library: it takes
// long to compile, so nothing else includes it (web_server.h hides it behind Impl).

#include "web/web_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/thread_checker.h"
#include "io/log_message.h"
#include "platform/host_name.h"
#include "platform/mutex.h"
#include "platform/socket.h"
#include "text/wide_string.h"
#include "web/http_handler.h"
#include "web/snapshot_json.h"
#include "web/snapshot_slot.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// How long a connection that is being closed after an error answer may still send (what it sent
// is read and dropped, so that closing does not reset the connection before the answer is read).
constexpr std::chrono::seconds kLingerTime{2};
// Connections turned away with 503 that may linger so; the ones beyond get the same answer in one
// write and are closed at once, so that a flood holds no memory and no descriptor.
constexpr size_t kMaxRefusing = 16;
constexpr size_t kMaxStreamMessageBytes = 4096;
// How much a request head's read asks the system for at a time.
constexpr size_t kReadChunk = 4096;
// The system's send buffer of a stream's socket: what a browser that stopped reading can hold
// up at most, and how soon its stall shows (the write then waits and times out).
constexpr int kStreamSendBufferBytes = 32 * 1024;

void LogText(int32_t level, int32_t line, const std::string& text) {
    Quibs::WideString message;
    message.AssignUtf8(text.c_str());
    Quibs::LogMessage(level, "web_server", line, Quibs::WideString(u"%s"), message);
}

class StreamSession;

// An error answer whole, as it goes on the wire with "Connection: close" (what the sessions'
// serializer makes of it; written out here so that the server needs no iostreams).
std::string WholeAnswer(const HttpReply& reply) {
    std::string text = "HTTP/1.1 " + std::to_string(reply.status) + ' ' + std::string(HttpReasonPhrase(reply.status));
    text += "\r\nContent-Type: " + reply.contentType;
    text += "\r\nContent-Length: " + std::to_string(reply.contentLength);
    text += "\r\nConnection: close\r\n\r\n";
    text += reply.body;
    return text;
}

// Everything the server's thread uses. Members touched by handlers are used on that thread only,
// except where noted.
struct ServerCore {
    ServerCore(SnapshotSlot& snapshotSlot, WebServer::Options serverOptions)
        : slot(snapshotSlot),
          options(std::move(serverOptions)),
          started(Clock::now()),
          refusal(WholeAnswer(HttpErrorReply(503))) {}

    // The responder's name for the computer (see WebServer::SetLocalName), for one request.
    std::string LocalName() QUIBS_EXCLUDES(localNameMutex) {
        Quibs::Platform::MutexLock hold(&localNameMutex);
        return localName;
    }

    RelayFacts Facts() const {
        RelayFacts facts;
        facts.version = options.version;
        facts.webPort = port.load();
        facts.dashboardPort = options.dashboardPort;
        facts.lanUrl = options.lanUrl;
        facts.uptimeMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        return facts;
    }

    // The stream message of snapshot: made once and shared by every stream that sends it. It is
    // made again when the uptime it gives has moved on by a second.
    std::shared_ptr<const std::string> StreamMessage(const RelaySnapshot& snapshot) {
        const RelayFacts facts = Facts();
        const int64_t uptimeSeconds = facts.uptimeMs / 1000;
        if (message == nullptr || messageSequence != snapshot.sequence || messageUptime != uptimeSeconds) {
            message = std::make_shared<const std::string>(StreamMessageJson(snapshot, facts));
            messageSequence = snapshot.sequence;
            messageUptime = uptimeSeconds;
        }
        return message;
    }

    void AddStream(StreamSession* stream) {
        streams.push_back(stream);
        streamCount.store(streams.size());
        // Publications are noted again now that someone reads them (see OnPublished).
        if (!paceArmed) notifyPending.store(false);
    }
    void RemoveStream(StreamSession* stream) {
        streams.erase(std::remove(streams.begin(), streams.end(), stream), streams.end());
        streamCount.store(streams.size());
        if (stopping && running && streams.empty())
            ioc.stop();  // every stream has said goodbye: no need to wait any longer
    }

    void Accept();
    void RefuseAtOnce(tcp::socket& socket);
    void OnPublished();
    void PushAll();
    void OnPaceTimer(beast::error_code ec);
    void BeginStop();

    SnapshotSlot& slot;
    const WebServer::Options options;
    const Clock::time_point started;
    const std::string refusal;  // the 503 answer, whole
    std::string hostName;       // set by Start before the thread runs
    // Set from any thread, read by the server's thread for each request.
    Quibs::Platform::Mutex localNameMutex;  // guards localName
    std::string localName QUIBS_GUARDED_BY(localNameMutex);
    std::atomic<int32_t> port{0};  // any thread
    // Any thread: true while a publication needs no post (one is posted and not yet seen, the
    // pace timer will look, or no stream reads them); the listener posts only when it was false.
    std::atomic<bool> notifyPending{false};
    std::atomic<size_t> streamCount{0};  // any thread: streams.size()
    size_t connections = 0;              // counted connections (at most MaxConnections)
    size_t refusing = 0;                 // connections being turned away
    // The open streams. A stream is added when its handshake is done and removes itself when it
    // is destroyed, which happens as soon as its connection has ended and its last handler has
    // run: the list never holds what is gone.
    std::vector<StreamSession*> streams;
    bool stopping = false;                       // Stop has begun: streams are closing, nothing new is taken
    bool running = true;                         // the thread runs the context; false once it was joined
    std::shared_ptr<const std::string> message;  // see StreamMessage
    uint64_t messageSequence = 0;
    int64_t messageUptime = 0;
    // The streams are sent the newest snapshot at most once per Options::streamInterval: the
    // sequence sent last, and whether paceTimer runs (until then publications post nothing).
    uint64_t pushedSequence = 0;
    bool paceArmed = false;
    // Declared after the state above, which the sessions' destructors touch when the context
    // destroys their pending handlers.
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    asio::steady_timer acceptRetry{ioc};
    asio::steady_timer stopWait{ioc};
    asio::steady_timer paceTimer{ioc};
};

// A place among the counted connections, given back when the last owner goes.
class ConnectionToken {
public:
    ConnectionToken() = default;
    explicit ConnectionToken(size_t* counter) : counter_(counter) { ++*counter_; }
    ConnectionToken(ConnectionToken&& other) noexcept : counter_(std::exchange(other.counter_, nullptr)) {}
    ConnectionToken& operator=(ConnectionToken&&) = delete;
    ~ConnectionToken() {
        if (counter_ != nullptr) --*counter_;
    }

private:
    size_t* counter_ = nullptr;
};

// A timer whose expiry runs an action unless it was restarted or stopped in the meantime. The
// wait holds owner (the session the timer belongs to), so an expiry that is already queued never
// finds the session gone.
class Deadline {
public:
    explicit Deadline(asio::io_context& ioc) : timer_(ioc) {}

    template <typename Action>
    void Start(std::shared_ptr<void> owner, std::chrono::steady_clock::duration after, Action action) {
        const unsigned generation = ++generation_;
        timer_.expires_after(after);
        timer_.async_wait([this, owner = std::move(owner), generation, action](beast::error_code ec) mutable {
            if (!ec && generation == generation_) action();
        });
    }
    void Stop() {
        ++generation_;
        timer_.cancel();
    }

private:
    asio::steady_timer timer_;
    unsigned generation_ = 0;
};

// One WebSocket client of the live stream: sends the newest snapshot whenever it changed and the
// previous message has gone; reads (and drops) what the client sends, answering its pings.
class StreamSession : public std::enable_shared_from_this<StreamSession> {
public:
    StreamSession(ServerCore& core, tcp::socket socket, ConnectionToken token)
        : core_(core), ws_(std::move(socket)), token_(std::move(token)), deadline_(core.ioc) {}

    ~StreamSession() {
        if (listed_) core_.RemoveStream(this);
    }

    void Accept(http::request<http::string_body> request) {
        request_ = std::move(request);
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = core_.options.headTimeout;
        timeouts.idle_timeout = core_.options.streamIdleTimeout;
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        ws_.read_message_max(kMaxStreamMessageBytes);
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).set_option(asio::socket_base::send_buffer_size(kStreamSendBufferBytes), ignored);
        ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) { self->OnAccepted(ec); });
    }

    // Sends the message of snapshot sequence unless it was sent already or a message is on its
    // way (that stream catches up when its message has gone).
    void Push(uint64_t sequence, std::shared_ptr<const std::string> message) {
        if (!open_ || writing_ || closing_) return;
        if (sentAny_ && sequence == sentSequence_) return;
        out_ = std::move(message);
        sentSequence_ = sequence;
        sentAny_ = true;
        writing_ = true;
        ws_.text(true);
        // A client that takes nothing (a stalled browser) is dropped, not waited for.
        deadline_.Start(shared_from_this(), core_.options.writeTimeout, [this] { Abort(); });
        ws_.async_write(asio::buffer(*out_),
                        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnWritten(ec); });
    }

    // The server stops: a close frame (going away) after the message on its way, if any; the
    // connection ends when the client has answered it (or when the server stops waiting).
    void GoAway() {
        if (!open_ || closing_) return;
        closing_ = true;
        ws_.async_close(websocket::close_reason(websocket::close_code::going_away),
                        [self = shared_from_this()](beast::error_code) { self->Close(); });
    }

    // For a client that stopped reading: a plain close would leave the unsent bytes (and the
    // connection) to the system until they could be delivered; a reset frees both at once.
    void Abort() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).set_option(asio::socket_base::linger(true, 0), ignored);
        Close();
    }

private:
    void OnAccepted(beast::error_code ec) {
        if (ec || core_.stopping) return;  // the socket goes with the session
        open_ = true;
        listed_ = true;
        core_.AddStream(this);
        // The newest at once, whatever the pace: a new page shows values without waiting.
        const std::shared_ptr<const RelaySnapshot> latest = core_.slot.Latest();
        Push(latest->sequence, core_.StreamMessage(*latest));
        Read();
    }

    void Read() {
        ws_.async_read(readBuffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) {
                self->Close();
                return;
            }
            self->readBuffer_.clear();
            self->Read();
        });
    }

    void OnWritten(beast::error_code ec) {
        writing_ = false;
        deadline_.Stop();
        if (ec) {
            Close();
            return;
        }
        // The newest message made, if it came while this one was on its way.
        if (core_.message != nullptr) Push(core_.messageSequence, core_.message);
    }

    void Close() {
        open_ = false;
        deadline_.Stop();
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).close(ignored);
    }

    ServerCore& core_;
    websocket::stream<tcp::socket> ws_;
    ConnectionToken token_;
    Deadline deadline_;
    http::request<http::string_body> request_;
    beast::flat_buffer readBuffer_;
    std::shared_ptr<const std::string> out_;  // the message on its way, shared with other streams
    bool open_ = false;
    bool listed_ = false;  // in core_.streams
    bool writing_ = false;
    bool closing_ = false;  // GoAway has sent (or queued) the close frame
    bool sentAny_ = false;
    uint64_t sentSequence_ = 0;
};

// One HTTP connection: reads request heads one after the other (keep-alive) and answers each,
// or hands the connection to a StreamSession. Errors in the request itself get their status and
// the connection is closed.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(ServerCore& core, tcp::socket socket, ConnectionToken token, bool refused)
        : core_(core),
          socket_(std::move(socket)),
          token_(std::move(token)),
          refused_(refused),
          buffer_(2 * WebServer::MaxHeadBytes),
          deadline_(core.ioc) {}

    ~HttpSession() {
        if (refused_) --core_.refusing;
    }

    void Start() {
        if (refused_) {
            Send(HttpErrorReply(503), false, 11);
        } else {
            ReadHead();
        }
    }

private:
    void ReadHead() {
        parser_.emplace();
        parser_->header_limit(static_cast<uint32_t>(WebServer::MaxHeadBytes));
        parser_->body_limit(WebServer::MaxHeadBytes);
        headBytes_ = 0;
        timedOut_ = false;
        deadline_.Start(shared_from_this(), core_.options.headTimeout, [this] {
            timedOut_ = true;
            beast::error_code ignored;
            socket_.cancel(ignored);
        });
        ParseHead();
    }

    // Gives the parser what has arrived of the head, never more than what is left of
    // MaxHeadBytes for it, and reads more while it is incomplete. Counting here (not only in the
    // parser, whose limit leaves out the request line) holds the whole head to MaxHeadBytes.
    void ParseHead() {
        for (;;) {
            const size_t room = WebServer::MaxHeadBytes - headBytes_;
            const size_t offered = std::min(room, buffer_.size());
            if (offered == 0 && room > 0) break;
            beast::error_code ec;
            const size_t used = parser_->put(asio::buffer(buffer_.data().data(), offered), ec);
            buffer_.consume(used);
            headBytes_ += used;
            if (!ec) {
                ReadBody();
                return;
            }
            if (ec != http::error::need_more) {
                OnHead(ec);
                return;
            }
            if (offered == room) {
                OnHead(http::error::header_limit);  // all it may have seen, and no end in it
                return;
            }
            if (used == 0) break;
        }
        socket_.async_read_some(buffer_.prepare(kReadChunk),
                                [self = shared_from_this()](beast::error_code ec, size_t n) {
                                    self->buffer_.commit(n);
                                    if (!ec) {
                                        self->ParseHead();
                                    } else if (ec == asio::error::eof) {
                                        const bool none = self->headBytes_ == 0 && self->buffer_.size() == 0;
                                        self->OnHead(none ? http::error::end_of_stream : http::error::partial_message);
                                    } else {
                                        self->OnHead(ec);
                                    }
                                });
    }

    // The head is complete: the body that it announces, if any, is read whole (a request with a
    // body is refused, but only once it has been read).
    void ReadBody() {
        if (parser_->is_done()) {
            OnHead({});
            return;
        }
        http::async_read(socket_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
    }

    void OnHead(beast::error_code ec) {
        deadline_.Stop();
        if (timedOut_) {
            SendError(408);
            return;
        }
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == asio::error::operation_aborted) {
            Close();
            return;
        }
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            SendError(431);
            return;
        }
        if (ec == http::error::body_limit) {
            SendError(413);
            return;
        }
        if (ec) {
            SendError(400);
            return;
        }

        const http::request<http::string_body>& request = parser_->get();
        HttpRequestHead head;
        head.method = std::string(request.method_string());
        head.target = std::string(request.target());
        head.websocketUpgrade = websocket::is_upgrade(request);
        for (const auto& field : request) {
            if (field.name() == http::field::host)
                head.hosts.emplace_back(field.value());
            else if (field.name() == http::field::origin)
                head.origins.emplace_back(field.value());
        }
        head.fromThisComputer = FromThisComputer();
        const HttpReply reply =
            HandleHttpRequest(head, *core_.slot.Latest(), core_.Facts(), core_.hostName, core_.LocalName());
        if (reply.kind == HttpReply::Kind::kStream) {
            auto stream = std::make_shared<StreamSession>(core_, std::move(socket_), std::move(token_));
            stream->Accept(parser_->release());
            return;
        }
        Send(reply, request.keep_alive() && reply.status < 400, request.version());
    }

    // A browser on this computer: its connection comes over loopback, or from the very address it
    // reached (a connection to one of the computer's own addresses is looped back from it). One
    // from another device always comes from an address other than the one it reached.
    bool FromThisComputer() const {
        beast::error_code peerError;
        beast::error_code localError;
        const asio::ip::address peer = socket_.remote_endpoint(peerError).address();
        const asio::ip::address local = socket_.local_endpoint(localError).address();
        return !peerError && !localError && (peer.is_loopback() || peer == local);
    }

    void SendError(int status) { Send(HttpErrorReply(status), false, 11); }

    void Send(const HttpReply& reply, bool keepAlive, unsigned version) {
        response_ = {};
        response_.version(version == 10 ? 10 : 11);
        response_.result(static_cast<unsigned>(reply.status));
        response_.set(http::field::content_type, reply.contentType);
        for (const auto& [name, value] : reply.headers) {
            response_.set(name, value);
        }
        response_.body() = reply.body;
        response_.content_length(reply.contentLength);
        response_.keep_alive(keepAlive);
        deadline_.Start(shared_from_this(), core_.options.writeTimeout, [this] { Abort(); });
        http::async_write(socket_, response_, [self = shared_from_this(), keepAlive](beast::error_code ec, size_t) {
            self->OnSent(ec, keepAlive);
        });
    }

    void OnSent(beast::error_code ec, bool keepAlive) {
        deadline_.Stop();
        if (ec) {
            Close();
        } else if (keepAlive) {
            ReadHead();
        } else {
            Linger();
        }
    }

    // Ends the sending side and drops what the client still sends, for a short while, so that
    // the answer is read before the connection goes.
    void Linger() {
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        deadline_.Start(shared_from_this(), kLingerTime, [this] { Close(); });
        Drain();
    }

    void Drain() {
        socket_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) {
                self->Close();
                return;
            }
            self->Drain();
        });
    }

    void Close() {
        deadline_.Stop();
        beast::error_code ignored;
        socket_.close(ignored);
    }

    // A client that does not take its answer: reset, so that nothing of it stays behind.
    void Abort() {
        beast::error_code ignored;
        socket_.set_option(asio::socket_base::linger(true, 0), ignored);
        Close();
    }

    ServerCore& core_;
    tcp::socket socket_;
    ConnectionToken token_;
    const bool refused_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
    Deadline deadline_;
    size_t headBytes_ = 0;  // of the head being read, given to the parser so far
    bool timedOut_ = false;
    char drain_[512];
};

void ServerCore::Accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors, for example: try again shortly rather than spin.
            acceptRetry.expires_after(std::chrono::milliseconds(100));
            acceptRetry.async_wait([this](beast::error_code retry) {
                if (!retry) Accept();
            });
            return;
        }
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        if (connections < WebServer::MaxConnections) {
            std::make_shared<HttpSession>(*this, std::move(socket), ConnectionToken(&connections), false)->Start();
        } else if (refusing < kMaxRefusing) {
            ++refusing;
            std::make_shared<HttpSession>(*this, std::move(socket), ConnectionToken(), true)->Start();
        } else {
            RefuseAtOnce(socket);
        }
        Accept();
    });
}

void ServerCore::RefuseAtOnce(tcp::socket& socket) {
    beast::error_code ignored;
    socket.non_blocking(true, ignored);
    // A new connection's send buffer takes the short answer whole; when it does not, the client
    // gets nothing, as it would from a full accept queue.
    asio::write(socket, asio::buffer(refusal), ignored);
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    // What the client has sent already is dropped: closing a socket with unread bytes resets the
    // connection, which can destroy the answer before the client reads it. The loop is bounded
    // so that a client that sends without end cannot hold the thread.
    char sink[2048];
    for (int i = 0; i < 8; ++i) {
        beast::error_code ec;
        socket.read_some(asio::buffer(sink), ec);
        if (ec) break;
    }
    socket.close(ignored);
}

// A publication was posted. With no stream, notifyPending stays set: nothing is posted until a
// stream opens (AddStream). Within an interval of the last push the pace timer will look.
void ServerCore::OnPublished() {
    if (paceArmed || stopping || streams.empty()) return;
    PushAll();
}

// Sends every stream the newest snapshot (each one that is not still writing its previous
// message), then lets publications wait for the pace timer: the relay's loop posts nothing and
// this thread wakes at most once per interval however often the block changes.
void ServerCore::PushAll() {
    notifyPending.store(true);
    const std::shared_ptr<const RelaySnapshot> latest = slot.Latest();
    pushedSequence = latest->sequence;
    const std::shared_ptr<const std::string> text = StreamMessage(*latest);
    // A stream's Push never ends it on the spot (its end comes in a handler), so the list stays as
    // it is while it is walked.
    for (StreamSession* stream : streams) {
        stream->Push(pushedSequence, text);
    }
    paceArmed = true;
    paceTimer.expires_after(options.streamInterval);
    paceTimer.async_wait([this](beast::error_code ec) { OnPaceTimer(ec); });
}

// An interval has passed since the last push: the newest goes out if it is newer, else the next
// publication is posted again. A publication between the two steps is either seen here or posted.
void ServerCore::OnPaceTimer(beast::error_code ec) {
    paceArmed = false;
    if (ec || stopping) return;
    notifyPending.store(false);
    if (!streams.empty() && slot.Latest()->sequence != pushedSequence) PushAll();
}

void ServerCore::BeginStop() {
    stopping = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
    paceTimer.cancel();
    if (streams.empty()) {
        ioc.stop();
        return;
    }
    // GoAway ends no stream on the spot either.
    for (StreamSession* stream : streams) {
        stream->GoAway();
    }
    // A client that does not answer (or take) the close must not hold up the relay's exit; its
    // connection is reset, so that nothing of it is left to the system.
    stopWait.expires_after(WebServer::MaxStopWait);
    stopWait.async_wait([this](beast::error_code ec) {
        if (ec) return;
        for (StreamSession* stream : streams) {
            stream->Abort();
        }
        ioc.stop();
    });
}

}  // namespace

class WebServer::Impl {
public:
    Impl(SnapshotSlot& slot, Options options) : core(slot, std::move(options)) {}

    [[no_unique_address]] Quibs::ThreadChecker owner;  // Start, Stop and destruction (the thread rule)
    ServerCore core;
    std::thread thread QUIBS_GUARDED_BY(owner);
};

WebServer::WebServer(SnapshotSlot& slot, Options options) : impl_(std::make_unique<Impl>(slot, std::move(options))) {}

WebServer::~WebServer() {
    QUIBS_CHECK_THREAD(impl_->owner);
    Stop();
}

bool WebServer::Start(std::string* error) {
    QUIBS_CHECK_THREAD(impl_->owner);
    ServerCore& core = impl_->core;
    if (impl_->thread.joinable()) return true;
    core.hostName = core.options.hostName ? *core.options.hostName : Quibs::Platform::HostName();
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<uint16_t>(core.options.port));
    core.acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        // A restarted relay can take its port back at once (POSIX); no other program can share
        // it (Windows).
        Quibs::Platform::SetReuseAddress(static_cast<Quibs::Platform::SocketHandle>(core.acceptor.native_handle()));
        core.acceptor.bind(endpoint, ec);
    }
    if (!ec) core.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
        const tcp::endpoint local = core.acceptor.local_endpoint(ec);
        if (!ec) core.port.store(local.port());
    }
    if (ec) {
        if (error != nullptr) *error = ec.message();
        beast::error_code ignored;
        core.acceptor.close(ignored);
        LogText(Quibs::LogLevel::Error, __LINE__,
                "cannot serve the web front end on port " + std::to_string(core.options.port) + ": " + ec.message());
        return false;
    }

    core.slot.SetListener([&core] {
        if (!core.notifyPending.exchange(true)) {
            asio::post(core.ioc, [&core] { core.OnPublished(); });
        }
    });
    core.Accept();
    impl_->thread = std::thread([&core] {
        for (;;) {
            try {
                core.ioc.run();
                return;
            } catch (const std::exception& e) {
                // One connection's failure (out of memory, say) must not end the others.
                LogText(Quibs::LogLevel::Error, __LINE__, std::string("web front end: ") + e.what());
            }
        }
    });
    LogText(Quibs::LogLevel::Info, __LINE__, "web front end on port " + std::to_string(core.port.load()));
    return true;
}

void WebServer::Stop() {
    QUIBS_CHECK_THREAD(impl_->owner);
    if (!impl_->thread.joinable()) return;
    ServerCore& core = impl_->core;
    core.slot.SetListener(nullptr);  // no post after this returns
    // The thread closes the streams and stops its context once they are done (or at the latest
    // after MaxStopWait).
    asio::post(core.ioc, [&core] { core.BeginStop(); });
    impl_->thread.join();
    core.running = false;
    // The connections go with the context, when the server is destroyed.
}

int32_t WebServer::Port() const { return impl_->core.port.load(); }

size_t WebServer::StreamCount() const { return impl_->core.streamCount.load(); }

void WebServer::SetLocalName(const std::string& name) {
    ServerCore& core = impl_->core;
    Quibs::Platform::MutexLock hold(&core.localNameMutex);
    core.localName = name;
}
