// The socket layer calls of the Win32 build (Winsock).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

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

Handle bindCreate() {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return noHandle;
    if (!bindSetNonBlocking(static_cast<Handle>(s))) {
        closesocket(s);
        return noHandle;
    }
    return static_cast<Handle>(s);
}

ConnectState bindStartConnect(Handle socket, const ServerAddress& address) {
    if (socket == noHandle) return ConnectState::failed;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = address.port;
    target.sin_addr.s_addr = address.address;
    if (connect(socketOf(socket), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        return ConnectState::connected;
    }
    return WSAGetLastError() == WSAEWOULDBLOCK ? ConnectState::pending : ConnectState::failed;
}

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

std::uint32_t bindInetAddr(const char* text) { return inet_addr(text); }

bool bindResolve(const char* host, std::uint32_t& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    bool ok = false;
    if (found->ai_addr != nullptr && found->ai_addrlen >= static_cast<int>(sizeof(sockaddr_in))) {
        address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        ok = true;
    }
    freeaddrinfo(found);
    return ok;
}

} // namespace quillbox::binding
