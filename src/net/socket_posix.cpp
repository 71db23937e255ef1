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

int fdOf(Handle socket) { return static_cast<int>(socket); }

bool isWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

} // namespace

void bindStartup() {}

bool bindSetNonBlocking(Handle socket) {
    int flags = fcntl(fdOf(socket), F_GETFL, 0);
    return flags >= 0 && fcntl(fdOf(socket), F_SETFL, flags | O_NONBLOCK) == 0;
}

Handle bindCreate() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return noHandle;
    if (!bindSetNonBlocking(fd)) {
        close(fd);
        return noHandle;
    }
    return fd;
}

ConnectState bindStartConnect(Handle socket, const ServerAddress& address) {
    if (socket == noHandle) return ConnectState::failed;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = address.port;
    target.sin_addr.s_addr = address.address;
    if (connect(fdOf(socket), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        return ConnectState::connected;
    }
    // An interrupted non-blocking connect goes on in the background, like one in progress.
    return (errno == EINPROGRESS || errno == EINTR) ? ConnectState::pending : ConnectState::failed;
}

bool bindConnected(Handle socket) {
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fdOf(socket), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

Ready bindWait(Handle socket, bool forWrite, int timeoutMs) {
    if (socket == noHandle) return Ready::failed;
    pollfd p{fdOf(socket), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    int ready = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (ready < 0) return errno == EINTR ? Ready::timedOut : Ready::failed;
    if (ready == 0) return Ready::timedOut;
    if (p.revents & POLLNVAL) return Ready::failed;
    return Ready::ready;
}

long bindRecv(Handle socket, char* buffer, std::size_t size) {
    if (socket == noHandle) return -1;
    ssize_t got;
    do {
        got = recv(fdOf(socket), buffer, size, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return isWouldBlock(errno) ? wouldBlock : -1;
    return static_cast<long>(got);
}

long bindSend(Handle socket, const char* bytes, std::size_t size) {
    if (socket == noHandle) return -1;
    ssize_t sent;
    do {
        sent = send(fdOf(socket), bytes, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return isWouldBlock(errno) ? wouldBlock : -1;
    return static_cast<long>(sent);
}

void bindClose(Handle socket) {
    if (socket != noHandle) close(fdOf(socket));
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
