// The socket layer's calls, as few and as small as the net module needs. One implementation per platform
// (socket_posix.cpp, socket_win32.cpp); everything above them has no platform code. Internal to the net
// module. Sockets are non-blocking from their creation: every wait is a poll with a time-out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/address.h"

namespace quillbox::binding {

using Handle = std::intptr_t;
constexpr Handle noHandle = -1;

// Starts the socket layer (Winsock 2.2 on Win32; nothing on POSIX). Harmless to call again.
void bindStartup();

// A non-blocking IPv4 stream socket; noHandle when the socket layer gives none.
Handle bindCreate();
// Puts a socket into non-blocking mode; false when the socket layer refuses.
bool bindSetNonBlocking(Handle socket);

enum class ConnectState { connected, failed, pending };
// Starts a connect to address. connected: done at once; failed: refused, unreachable or any other error;
// pending: still in progress.
ConnectState bindStartConnect(Handle socket, const ServerAddress& address);
enum class Ready { ready, timedOut, failed };
// One wait of at most timeoutMs until a read (or, forWrite, a write) would not block. A peer's close or a
// socket error counts as ready for reading, so the read that follows sees it; a connect that ended, well
// or not, as ready for writing.
Ready bindWait(Handle socket, bool forWrite, int timeoutMs);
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

// The platform's inet_addr of a NUL-terminated text, network order; text it rejects gives 0xFFFFFFFF.
std::uint32_t bindInetAddr(const char* text);
// The first IPv4 address (network order) the resolver finds for host; false when it finds none.
bool bindResolve(const char* host, std::uint32_t& address);

} // namespace quillbox::binding
