#pragma once

#include <cstdint>
#include <string>

// The engine's view of IPv4 sockets: a thin layer over the system's socket calls, so that the
// network code above it holds no system header and no per-OS branch. Each call does one system
// call (or a fixed short sequence of them) and reports failure by its result; the reason is then
// read with LastSocketError() on the same thread and tested with the predicates at the end, which
// give the same answers on every OS.
//
// Thread rule: every function may be called from any thread; a socket is used by one thread at a
// time unless its owner says otherwise.

namespace Quibs::Platform {

// A socket: a descriptor on POSIX, a SOCKET on Windows. Both fit in intptr_t, and both use -1 for
// "no socket" (INVALID_SOCKET is ~0).
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle InvalidSocket = -1;

enum class SocketKind {
    Stream,    // TCP
    Datagram,  // UDP
};

// An IPv4 address and port, both in host byte order: 127.0.0.1 is 0x7F000001.
struct IPv4Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
};

inline constexpr uint32_t IPv4Any = 0;                 // every interface (bind)
inline constexpr uint32_t IPv4Loopback = 0x7F000001;   // 127.0.0.1
inline constexpr uint32_t IPv4Broadcast = 0xFFFFFFFF;  // limited broadcast

// Starts the system's socket library for the calling process (Winsock 2.2 on Windows; nothing
// on POSIX). Each successful StartSockets is matched by one StopSockets; sockets are made only
// while at least one start is in force. False when the library cannot start.
bool StartSockets();
void StopSockets();

// A new IPv4 socket of the given kind (TCP: protocol IPPROTO_TCP; UDP: protocol 0), in blocking
// mode and not inherited by child processes. InvalidSocket on failure.
SocketHandle OpenSocket(SocketKind kind);

// Closes the socket. Returns false when the system reports an error (the handle is gone all the
// same and must not be closed again). Closing InvalidSocket returns false and does nothing.
bool CloseSocket(SocketHandle socket);

// Shuts both directions of a connected socket down (shutdown): nothing more is sent or received
// on it, and a thread waiting on it wakes up. The handle stays open until CloseSocket; another
// thread may shut down a socket that its owner is using.
bool ShutdownSocket(SocketHandle socket);

// Shuts only the sending direction down (shutdown for writing): the peer reads the end of the
// stream, and bytes can still be received.
bool ShutdownSend(SocketHandle socket);

// Makes the next CloseSocket abort the connection (SO_LINGER with a zero time-out): the peer
// sees a reset instead of an orderly end.
bool SetAbortiveClose(SocketHandle socket);

// Switches the socket to non-blocking mode (or back). Non-blocking calls that cannot proceed fail
// with an error for which IsWouldBlock() holds (IsInProgress() for Connect).
bool SetNonBlocking(SocketHandle socket, bool nonBlocking = true);

// SO_REUSEADDR: lets a listening socket bind its port while connections of an earlier listener
// on it are still in TIME_WAIT. (On Windows the same request must not let another process take
// over a bound port; that side maps it accordingly.)
bool SetReuseAddress(SocketHandle socket);

// SO_BROADCAST: allows datagrams to the broadcast address.
bool SetBroadcast(SocketHandle socket);

// SO_RCVBUF: the size of the socket's receive buffer, in bytes (the system may adjust it).
bool SetReceiveBufferSize(SocketHandle socket, int bytes);

// Makes the system end a TCP connection whose peer has vanished (a phone gone from the network,
// a cable pulled) after about `seconds` without an answer from it: keepalive probes while the
// connection is idle, and a bound on how long sent bytes may stay unacknowledged (POSIX:
// SO_KEEPALIVE with TCP_KEEPIDLE, TCP_KEEPINTVL, TCP_KEEPCNT and TCP_USER_TIMEOUT; Windows:
// SO_KEEPALIVE with SIO_KEEPALIVE_VALS, TCP_KEEPCNT and TCP_MAXRT). The connection then fails:
// the next receive or send on it reports an error. False when the system refused any part; the
// parts it took stay in force.
bool SetDeadPeerTimeout(SocketHandle socket, int seconds);

bool Bind(SocketHandle socket, const IPv4Endpoint& local);
bool Listen(SocketHandle socket, int backlog);

// Accepts one connection from a listening socket. Returns the connected socket, in blocking mode
// whatever the listener's mode, and stores the peer in *peer when peer is not null; InvalidSocket
// on failure (IsWouldBlock() when a non-blocking listener has nothing waiting).
SocketHandle Accept(SocketHandle listener, IPv4Endpoint* peer = nullptr);

// Starts or makes a connection. True when connected at once. A non-blocking socket normally
// fails with IsInProgress(); the connection is then made when WaitWritable() reports the socket
// ready and GetPeerEndpoint() succeeds (it fails when the attempt failed).
bool Connect(SocketHandle socket, const IPv4Endpoint& peer);

// The connected peer (getpeername); false when the socket is not connected.
bool GetPeerEndpoint(SocketHandle socket, IPv4Endpoint* peer);
// The local address and port the socket is bound to (getsockname), e.g. the port the system
// chose for a bind to port 0.
bool GetLocalEndpoint(SocketHandle socket, IPv4Endpoint* local);

// Sends up to count bytes; returns the bytes accepted (possibly fewer than count), or -1 on
// error. Writing to a connection the peer has closed fails with an error; it never raises a
// signal, so a peer that goes away cannot end the process.
int Send(SocketHandle socket, const void* bytes, int count);

// Receives up to capacity bytes; returns the bytes read, 0 when the peer closed the connection
// in order (stream) or sent an empty datagram, -1 on error.
int Receive(SocketHandle socket, void* buffer, int capacity);

// Datagram forms of Send and Receive. ReceiveFrom stores the sender in *from when from is not
// null.
int SendTo(SocketHandle socket, const void* bytes, int count, const IPv4Endpoint& to);
int ReceiveFrom(SocketHandle socket, void* buffer, int capacity, IPv4Endpoint* from = nullptr);

// Waits at most timeoutMs milliseconds (negative: without bound) until the socket is readable
// (bytes waiting, the peer closed, a pending error, or a connection to accept) or writable (room
// to send, a connect attempt finished, or a pending error). Returns 1 when ready, 0 on time-out,
// -1 on error (IsInterrupted() when a signal cut the wait short). Works for any handle value.
int WaitReadable(SocketHandle socket, int timeoutMs);
int WaitWritable(SocketHandle socket, int timeoutMs);

// Waits at most timeoutMs milliseconds (negative: without bound) until at least one of the count
// sockets (count >= 1) is writable as WaitWritable sees it: room to send, or an error or hang-up
// that the next call on it reports. A handle that is not open counts as ready at once. Returns
// how many are ready, 0 on time-out, -1 on error (IsInterrupted() when a signal cut the wait
// short). For a sender that serves several connections in one wait.
int WaitAnyWritable(const SocketHandle* sockets, int count, int timeoutMs);

// Resolves a host name or dotted IPv4 text to its first IPv4 address (host byte order) for the
// given kind of socket. False when it does not resolve; the reason is not kept in
// LastSocketError().
bool ResolveIPv4(const char* host, SocketKind kind, uint32_t* address);

// The error a non-blocking connect ended with (SO_ERROR): 0 when it succeeded or is still under
// way, the system's code otherwise (as LastSocketError gives it). -1 when it cannot be read.
int PendingSocketError(SocketHandle socket);

// The system's text for a socket error code (strerror; the system message on Windows).
std::string SocketErrorText(int error);

// The error of the calling thread's last failed socket call: the system's own code (errno on
// POSIX, WSAGetLastError() on Windows). Compare it only through the predicates below.
int LastSocketError();

// The call could not proceed without blocking; try again later (EAGAIN / EWOULDBLOCK;
// WSAEWOULDBLOCK).
bool IsWouldBlock(int error);
// A non-blocking connect is under way (EINPROGRESS, also EAGAIN / EWOULDBLOCK; WSAEWOULDBLOCK,
// WSAEINPROGRESS).
bool IsInProgress(int error);
// A signal interrupted the call (EINTR; WSAEINTR).
bool IsInterrupted(int error);
// The address (and port) is taken by another socket (EADDRINUSE; WSAEADDRINUSE).
bool IsAddressInUse(int error);
// The process or the system ran out of descriptors or buffer memory (EMFILE, ENFILE, ENOBUFS,
// ENOMEM; WSAEMFILE, WSAENOBUFS): the call will fail again until something is freed.
bool IsResourceShortage(int error);

}  // namespace Quibs::Platform
