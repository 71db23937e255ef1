#include <winsock2.h>
#include <ws2tcpip.h>

#include "oauth/loopback.h"
#include "support/clock.h"

namespace quillbox::oauth::loopback {

namespace {

bool readable(SOCKET s, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &wait) > 0;
}

} // namespace

Handle listenOnLoopback(std::uint16_t& port) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return noHandle; // counted: each start has its cleanup
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        WSACleanup();
        return noHandle;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 4) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closesocket(s);
        WSACleanup();
        return noHandle;
    }
    port = ntohs(address.sin_port);
    return static_cast<Handle>(s);
}

Handle acceptWithin(Handle listener, int ms) {
    const auto s = static_cast<SOCKET>(listener);
    if (!readable(s, ms)) return noHandle;
    const SOCKET client = accept(s, nullptr, nullptr);
    if (client == INVALID_SOCKET) return noHandle;
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data); // closeHandle ends every socket with a cleanup
    return static_cast<Handle>(client);
}

bool readHead(Handle connection, std::string& head, std::size_t maxBytes, int ms) {
    const auto s = static_cast<SOCKET>(connection);
    const std::int64_t deadline = millisNow() + ms;
    char chunk[2048];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::int64_t left = deadline - millisNow();
        if (left <= 0 || head.size() >= maxBytes || !readable(s, static_cast<int>(left))) return false;
        const int n = recv(s, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        head.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

void sendAll(Handle connection, std::string_view bytes) {
    const auto s = static_cast<SOCKET>(connection);
    while (!bytes.empty()) {
        const int n = send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void closeHandle(Handle handle) {
    closesocket(static_cast<SOCKET>(handle));
    WSACleanup();
}

} // namespace quillbox::oauth::loopback
