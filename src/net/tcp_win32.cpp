// The socket layer calls of the Win32 build (Winsock).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "net/socket_binding.h"

namespace quillbox::binding {

namespace {

// INVALID_SOCKET is all ones, which is noLink (-1) as a signed handle.
SOCKET socketOf(TcpLink link) { return static_cast<SOCKET>(link); }

void setNonBlocking(TcpLink link, bool on) {
    u_long mode = on ? 1 : 0;
    ioctlsocket(socketOf(link), FIONBIO, &mode);
}

int receive(TcpLink link, char* buffer, int size, int flags) {
    if (link == noLink) return -1;
    int got = recv(socketOf(link), buffer, size, flags);
    return got == SOCKET_ERROR ? -1 : got;
}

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

TcpLink bindCreate() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    return s == INVALID_SOCKET ? noLink : static_cast<TcpLink>(s);
}

ConnectState bindStartConnect(TcpLink link, const ServerAddress& address) {
    if (link == noLink) return ConnectState::failed;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = address.port;
    target.sin_addr.s_addr = address.address;
    setNonBlocking(link, true);
    if (connect(socketOf(link), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        return ConnectState::connected;
    }
    return WSAGetLastError() == WSAEWOULDBLOCK ? ConnectState::pending : ConnectState::failed;
}

ConnectState bindPollConnect(TcpLink link, int timeoutMs) {
    if (link == noLink) return ConnectState::failed;
    // Winsock reports a finished connect as writable and a failed one in the exception set.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socketOf(link), &writable);
    FD_SET(socketOf(link), &failed);
    timeval wait = millisecondsAsTimeval(timeoutMs < 0 ? 0 : timeoutMs);
    int ready = select(0, nullptr, &writable, &failed, timeoutMs < 0 ? nullptr : &wait);
    if (ready == SOCKET_ERROR) return ConnectState::failed;
    if (ready == 0) return ConnectState::pending;
    if (FD_ISSET(socketOf(link), &failed)) return ConnectState::failed;
    int error = 0;
    int length = sizeof error;
    if (getsockopt(socketOf(link), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
        return ConnectState::failed;
    }
    return error == 0 ? ConnectState::connected : ConnectState::failed;
}

void bindMakeBlocking(TcpLink link) {
    if (link != noLink) setNonBlocking(link, false);
}

int bindPeek(TcpLink link, char* buffer, int size) { return receive(link, buffer, size, MSG_PEEK); }

int bindRecv(TcpLink link, char* buffer, int size) { return receive(link, buffer, size, 0); }

void bindSend(TcpLink link, const char* bytes, int size) {
    if (link == noLink) return;
    send(socketOf(link), bytes, size, 0); // Winsock raises no signal on a closed peer
}

bool bindPollReadable(TcpLink link, int timeoutMs) {
    if (link == noLink) return false;
    // A closed or reset connection counts as readable, as does one in error (the exception set).
    fd_set readable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&failed);
    FD_SET(socketOf(link), &readable);
    FD_SET(socketOf(link), &failed);
    timeval wait = millisecondsAsTimeval(timeoutMs < 0 ? 0 : timeoutMs);
    return select(0, &readable, nullptr, &failed, timeoutMs < 0 ? nullptr : &wait) > 0;
}

void bindClose(TcpLink link) {
    if (link != noLink) closesocket(socketOf(link));
}

std::uint32_t bindInetAddr(const char* text) { return inet_addr(text); }

bool bindResolve(const char* host, std::uint32_t& address) {
    const hostent* entry = gethostbyname(host);
    if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_length != 4 ||
        entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
        return false;
    }
    std::memcpy(&address, entry->h_addr_list[0], 4);
    return true;
}

} // namespace quillbox::binding
