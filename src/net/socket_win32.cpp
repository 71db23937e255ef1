// The socket layer calls of the Win32 build (Winsock).
#include <winsock2.h>
#include <ws2tcpip.h>

#include "net/socket_binding.h"

namespace quillbox::binding {

namespace {

// INVALID_SOCKET is all ones, which is noHandle (-1) as a signed handle.
SOCKET socketOf(Handle socket) { return static_cast<SOCKET>(socket); }

timeval millisecondsAsTimeval(int ms) {
    timeval t{};
    t.tv_sec = ms / 1000;
    t.tv_usec = (ms % 1000) * 1000;
    return t;
}

} // namespace

void bindStartup() {
    // Version 1.1 covers every call used here; the answer changes nothing, a later call fails on its own.
    WSADATA data;
    WSAStartup(0x0101, &data);
}

bool bindSetNonBlocking(Handle socket) {
    u_long nonBlocking = 1;
    return ioctlsocket(socketOf(socket), FIONBIO, &nonBlocking) == 0;
}

Handle bindCreate(IpAddress::Family family) {
    SOCKET s = ::socket(family == IpAddress::Family::ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return noHandle;
    if (!bindSetNonBlocking(static_cast<Handle>(s))) {
        closesocket(s);
        return noHandle;
    }
    return static_cast<Handle>(s);
}

bool bindConnectGoesOn() { return WSAGetLastError() == WSAEWOULDBLOCK; }

bool bindConnected(Handle socket) {
    int error = 0;
    int length = sizeof error;
    return getsockopt(socketOf(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 &&
           error == 0;
}

Ready bindWait(Handle socket, bool forWrite, int timeoutMs) {
    if (socket == noHandle) return Ready::failed;
    // A closed or reset connection counts as readable, as does one in error (the exception set, where
    // Winsock also reports a connect that failed).
    fd_set wanted, failed;
    FD_ZERO(&wanted);
    FD_ZERO(&failed);
    FD_SET(socketOf(socket), &wanted);
    FD_SET(socketOf(socket), &failed);
    timeval wait = millisecondsAsTimeval(timeoutMs < 0 ? 0 : timeoutMs);
    int ready = forWrite ? select(0, nullptr, &wanted, &failed, &wait) : select(0, &wanted, nullptr, &failed, &wait);
    if (ready == SOCKET_ERROR) return Ready::failed;
    return ready == 0 ? Ready::timedOut : Ready::ready;
}

Ready bindWaitEither(Handle socket, bool& readable, bool& writable, int timeoutMs) {
    readable = writable = false;
    if (socket == noHandle) return Ready::failed;
    fd_set reads, writes, failed;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_ZERO(&failed);
    FD_SET(socketOf(socket), &reads);
    FD_SET(socketOf(socket), &writes);
    FD_SET(socketOf(socket), &failed);
    timeval wait = millisecondsAsTimeval(timeoutMs < 0 ? 0 : timeoutMs);
    int ready = select(0, &reads, &writes, &failed, &wait);
    if (ready == SOCKET_ERROR) return Ready::failed;
    if (ready == 0) return Ready::timedOut;
    readable = FD_ISSET(socketOf(socket), &reads) != 0 || FD_ISSET(socketOf(socket), &failed) != 0;
    writable = FD_ISSET(socketOf(socket), &writes) != 0;
    return Ready::ready;
}

bool bindSetNoDelay(Handle socket) {
    BOOL on = TRUE;
    return setsockopt(socketOf(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

bool bindNoDelay(Handle socket) {
    BOOL on = FALSE;
    int length = sizeof on;
    return getsockopt(socketOf(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&on), &length) == 0 &&
           on != FALSE;
}

void bindAckAtOnce(Handle /*socket*/) {}

Ready bindWaitConnects(const Handle* sockets, bool* ended, std::size_t count, int timeoutMs) {
    // Winsock reports a connect that went through as writable and one that failed in the exception set.
    fd_set done, failed;
    FD_ZERO(&done);
    FD_ZERO(&failed);
    for (std::size_t i = 0; i < count && i < FD_SETSIZE; ++i) {
        FD_SET(socketOf(sockets[i]), &done);
        FD_SET(socketOf(sockets[i]), &failed);
        ended[i] = false;
    }
    timeval wait = millisecondsAsTimeval(timeoutMs < 0 ? 0 : timeoutMs);
    int ready = select(0, nullptr, &done, &failed, &wait);
    if (ready == SOCKET_ERROR) return Ready::failed;
    if (ready == 0) return Ready::timedOut;
    for (std::size_t i = 0; i < count && i < FD_SETSIZE; ++i) {
        ended[i] = FD_ISSET(socketOf(sockets[i]), &done) || FD_ISSET(socketOf(sockets[i]), &failed);
    }
    return Ready::ready;
}

long bindRecv(Handle socket, char* buffer, std::size_t size) {
    if (socket == noHandle) return -1;
    int got = recv(socketOf(socket), buffer, static_cast<int>(size), 0);
    if (got == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? wouldBlock : -1;
    return got;
}

long bindSend(Handle socket, const char* bytes, std::size_t size) {
    if (socket == noHandle) return -1;
    int sent = send(socketOf(socket), bytes, static_cast<int>(size), 0); // Winsock raises no signal
    if (sent == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? wouldBlock : -1;
    return sent;
}

void bindClose(Handle socket) {
    if (socket != noHandle) closesocket(socketOf(socket));
}

} // namespace quillbox::binding
