// The socket layer calls of the POSIX build.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/socket_binding.h"

namespace quillbox::binding {

namespace {

int fdOf(TcpLink link) { return static_cast<int>(link); }

void setNonBlocking(TcpLink link, bool on) {
    int flags = fcntl(fdOf(link), F_GETFL, 0);
    if (flags < 0) return;
    fcntl(fdOf(link), F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

int receive(TcpLink link, char* buffer, int size, int flags) {
    if (link == noLink) return -1;
    ssize_t got;
    do {
        got = recv(fdOf(link), buffer, static_cast<size_t>(size), flags);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return -1;
    return static_cast<int>(got);
}

} // namespace

void bindStartup() {}

TcpLink bindCreate() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    return fd < 0 ? noLink : fd;
}

ConnectState bindStartConnect(TcpLink link, const ServerAddress& address) {
    if (link == noLink) return ConnectState::failed;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = address.port;
    target.sin_addr.s_addr = address.address;
    setNonBlocking(link, true);
    if (connect(fdOf(link), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        return ConnectState::connected;
    }
    // An interrupted non-blocking connect goes on in the background, like one in progress.
    return (errno == EINPROGRESS || errno == EINTR) ? ConnectState::pending : ConnectState::failed;
}

ConnectState bindPollConnect(TcpLink link, int timeoutMs) {
    pollfd p{fdOf(link), POLLOUT, 0};
    int ready = poll(&p, 1, timeoutMs);
    if (ready < 0) return errno == EINTR ? ConnectState::pending : ConnectState::failed;
    if (ready == 0) return ConnectState::pending;
    if (p.revents & POLLNVAL) return ConnectState::failed;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fdOf(link), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return ConnectState::failed;
    return error == 0 ? ConnectState::connected : ConnectState::failed;
}

void bindMakeBlocking(TcpLink link) {
    if (link != noLink) setNonBlocking(link, false);
}

int bindPeek(TcpLink link, char* buffer, int size) { return receive(link, buffer, size, MSG_PEEK); }

int bindRecv(TcpLink link, char* buffer, int size) { return receive(link, buffer, size, 0); }

void bindSend(TcpLink link, const char* bytes, int size) {
    if (link == noLink) return;
    ssize_t sent;
    do {
        sent = send(fdOf(link), bytes, static_cast<size_t>(size), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
}

bool bindPollReadable(TcpLink link, int timeoutMs) {
    if (link == noLink) return false;
    pollfd p{fdOf(link), POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0 && p.revents != 0;
}

void bindClose(TcpLink link) {
    if (link != noLink) close(fdOf(link));
}

std::uint32_t bindInetAddr(const char* text) { return inet_addr(text); }

bool bindResolve(const char* host, std::uint32_t& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    bool ok = false;
    if (found->ai_addr != nullptr && found->ai_addrlen >= sizeof(sockaddr_in)) {
        address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        ok = true;
    }
    freeaddrinfo(found);
    return ok;
}

} // namespace quillbox::binding
