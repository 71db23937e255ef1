// The socket layer's calls, as few and as small as the TCP client needs. One implementation per platform
// (tcp_posix.cpp, tcp_win32.cpp); everything above them is in tcp.cpp and has no platform code.
// Internal to the net module.
#pragma once

#include <cstdint>

#include "net/tcp.h"

namespace quillbox::binding {

// Starts the socket layer (Winsock 1.1 on Win32; nothing on POSIX). Harmless to call again.
void bindStartup();

// socket(AF_INET, SOCK_STREAM, 0); noLink when the socket layer gives none.
TcpLink bindCreate();

enum class ConnectState { connected, failed, pending };
// Puts link into non-blocking mode and starts a connect to address. connected: done at once; failed:
// refused, unreachable or any other error (the link stays open); pending: still in progress.
ConnectState bindStartConnect(TcpLink link, const ServerAddress& address);
// Waits at most timeoutMs for a started connect to end, returning as soon as it does. pending: still in
// progress after timeoutMs; failed: the connect (or the wait) failed.
ConnectState bindPollConnect(TcpLink link, int timeoutMs);
// Puts link back into blocking mode.
void bindMakeBlocking(TcpLink link);

// Copies up to size waiting bytes into buffer without taking them. Gives the count (> 0), 0 when the peer
// has closed, -1 on a receive error. Blocks when nothing is waiting (callers check first).
int bindPeek(TcpLink link, char* buffer, int size);
// Takes up to size bytes into buffer; results as bindPeek. Blocks until a byte, the close or an error.
int bindRecv(TcpLink link, char* buffer, int size);
// Hands size bytes to one send call; never raises SIGPIPE; a failure is not reported.
void bindSend(TcpLink link, const char* bytes, int size);
// True when a read on link returns at once (bytes, the peer's close, an error), waiting at most timeoutMs
// (0: never waits). False on noLink.
bool bindPollReadable(TcpLink link, int timeoutMs);
// Releases the socket. Harmless on noLink.
void bindClose(TcpLink link);

// The platform's inet_addr of a NUL-terminated text, network order; text it rejects gives 0xFFFFFFFF.
std::uint32_t bindInetAddr(const char* text);
// The first IPv4 address (network order) the resolver finds for host; false when it finds none.
bool bindResolve(const char* host, std::uint32_t& address);

} // namespace quillbox::binding
