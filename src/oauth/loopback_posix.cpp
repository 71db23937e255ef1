#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "oauth/loopback.h"
#include "support/clock.h"

namespace quillbox::oauth::loopback {

namespace {

bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    int n = 0;
    do {
        n = ::poll(&p, 1, ms);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

} // namespace

Handle listenOnLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return noHandle;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return noHandle;
    }
    port = ntohs(address.sin_port);
    return fd;
}

Handle acceptWithin(Handle listener, int ms) {
    if (!readable(static_cast<int>(listener), ms)) return noHandle;
    const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? noHandle : fd;
}

bool readHead(Handle connection, std::string& head, std::size_t maxBytes, int ms) {
    const std::int64_t deadline = millisNow() + ms;
    char chunk[2048];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::int64_t left = deadline - millisNow();
        if (left <= 0 || head.size() >= maxBytes || !readable(static_cast<int>(connection), static_cast<int>(left))) {
            return false;
        }
        const ssize_t n = ::recv(static_cast<int>(connection), chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        head.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

void sendAll(Handle connection, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(static_cast<int>(connection), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void closeHandle(Handle handle) { ::close(static_cast<int>(handle)); }

} // namespace quillbox::oauth::loopback
