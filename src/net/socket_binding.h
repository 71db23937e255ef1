// The socket layer's calls, as few and as small as the net module needs. One implementation per platform
// (socket_posix.cpp, socket_win32.cpp), and socket_bsd.cpp for the calls the two systems spell alike;
// everything above them has no platform code. Internal to the net module. Sockets are non-blocking from
// their creation: every wait is a poll with a time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/address.h"

namespace quillbox::binding {

using Handle = std::intptr_t;
constexpr Handle noHandle = -1;

// Starts the socket layer (Winsock 2.2 on Win32; nothing on POSIX). Harmless to call again.
void bindStartup();

// A non-blocking stream socket of the family; noHandle when the socket layer gives none.
Handle bindCreate(IpAddress::Family family);
// Puts a socket into non-blocking mode; false when the socket layer refuses.
bool bindSetNonBlocking(Handle socket);

enum class ConnectState { connected, failed, pending };
// Starts a connect to address. connected: done at once; failed: refused, unreachable or any other error;
// pending: still in progress.
ConnectState bindStartConnect(Handle socket, const IpAddress& address, std::uint16_t networkPort);
// For bindStartConnect, right after a connect call that did not connect at once: whether the system's last
// error says the connect goes on in the background.
bool bindConnectGoesOn();
enum class Ready { ready, timedOut, failed };
// One wait of at most timeoutMs until a read (or, forWrite, a write) would not block. A peer's close or a
// socket error counts as ready for reading, so the read that follows sees it; a connect that ended, well
// or not, as ready for writing.
Ready bindWait(Handle socket, bool forWrite, int timeoutMs);
// One wait of at most timeoutMs until a read, or a write, would not block; readable and writable tell
// which (a close or an error counts as readable).
Ready bindWaitEither(Handle socket, bool& readable, bool& writable, int timeoutMs);
// Turns Nagle's algorithm off (TCP_NODELAY): a command goes out as it is sent, never held back for the
// acknowledgement of the one before. False when the socket refuses (no TCP socket).
bool bindSetNoDelay(Handle socket);
// Whether TCP_NODELAY is set on the socket.
bool bindNoDelay(Handle socket);
// Asks that what arrives next be acknowledged at once, not after the delayed-acknowledgement timer: a
// server whose socket holds back a reply behind an earlier unacknowledged one (Nagle's algorithm on its
// side) would otherwise wait that timer out (40 ms on Linux). Nothing where the system has no such call.
void bindAckAtOnce(Handle socket);
// One wait of at most timeoutMs until at least one of count connecting sockets has ended its connect,
// well or not; ended[i] tells which. timedOut: none has yet.
Ready bindWaitConnects(const Handle* sockets, bool* ended, std::size_t count, int timeoutMs);
// Whether the connect that a wait for writing saw end went through: true when the socket holds no error.
bool bindConnected(Handle socket);

constexpr long wouldBlock = -2;
// Takes up to size waiting bytes without waiting: the count (> 0), 0 when the peer closed, -1 on an
// error, wouldBlock when nothing waits.
long bindRecv(Handle socket, char* buffer, std::size_t size);
// Hands up to size bytes to the socket without waiting; never raises SIGPIPE. The count taken (> 0),
// -1 on an error, wouldBlock when there is no room.
long bindSend(Handle socket, const char* bytes, std::size_t size);
// Releases the socket. Harmless on noHandle.
void bindClose(Handle socket);

// Whether the platform's resolver reads host as a numeric address of any form (010.0.0.1, 1.2.3, 0x7f.1,
// fe80::1%lo), asking no name server.
bool bindIsNumericHost(const char* host);
// Every IPv6 and IPv4 address the resolver finds for host, in its order; false when it finds none.
bool bindResolve(const char* host, std::vector<IpAddress>& addresses);

} // namespace quillbox::binding
