// The socket layer calls of the POSIX build.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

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

Handle bindCreate(IpAddress::Family family) {
    int fd = ::socket(family == IpAddress::Family::ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return noHandle;
    if (!bindSetNonBlocking(fd)) {
        close(fd);
        return noHandle;
    }
    return fd;
}

bool bindConnectGoesOn() {
    // An interrupted non-blocking connect goes on in the background, like one in progress.
    return errno == EINPROGRESS || errno == EINTR;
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

Ready bindWaitEither(Handle socket, bool& readable, bool& writable, int timeoutMs) {
    readable = writable = false;
    if (socket == noHandle) return Ready::failed;
    pollfd p{fdOf(socket), static_cast<short>(POLLIN | POLLOUT), 0};
    int ready = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (ready < 0) return errno == EINTR ? Ready::timedOut : Ready::failed;
    if (ready == 0) return Ready::timedOut;
    if (p.revents & POLLNVAL) return Ready::failed;
    readable = (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    writable = (p.revents & POLLOUT) != 0;
    return Ready::ready;
}

bool bindSetNoDelay(Handle socket) {
    int on = 1;
    return setsockopt(fdOf(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool bindNoDelay(Handle socket) {
    int on = 0;
    socklen_t length = sizeof on;
    return getsockopt(fdOf(socket), IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on != 0;
}

void bindAckAtOnce(Handle socket) {
    // Linux leaves quick-acknowledgement mode on its own, so it is asked for again before each wait.
    int on = 1;
    setsockopt(fdOf(socket), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

Ready bindWaitConnects(const Handle* sockets, bool* ended, std::size_t count, int timeoutMs) {
    std::vector<pollfd> polls(count);
    for (std::size_t i = 0; i < count; ++i) {
        polls[i] = pollfd{fdOf(sockets[i]), POLLOUT, 0};
        ended[i] = false;
    }
    int ready = poll(polls.data(), static_cast<nfds_t>(count), timeoutMs < 0 ? 0 : timeoutMs);
    if (ready < 0) return errno == EINTR ? Ready::timedOut : Ready::failed;
    if (ready == 0) return Ready::timedOut;
    for (std::size_t i = 0; i < count; ++i) ended[i] = polls[i].revents != 0;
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

} // namespace quillbox::binding
