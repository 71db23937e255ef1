// The socket layer calls that POSIX and Winsock spell alike (the Berkeley sockets API), written once. The
// platform's headers come in through QB_SOCKET_SYSTEM, which CMake sets to socket_system_posix.h or
// socket_system_win32.h; what the two systems do differently stays in socket_posix.cpp and socket_win32.cpp.
#include QB_SOCKET_SYSTEM

#include <cstring>
#include <vector>

#include "net/socket_binding.h"

namespace quillbox::binding {

namespace {

// The system's connect() of socket to address; its result, with the reason in the system's last error.
int connectTo(Handle socket, const IpAddress& address, std::uint16_t networkPort) {
    const auto s = static_cast<SystemSocket>(socket);
    if (address.family == IpAddress::Family::ipv6) {
        sockaddr_in6 six{};
        six.sin6_family = AF_INET6;
        six.sin6_port = networkPort;
        std::memcpy(&six.sin6_addr, address.bytes.data(), 16);
        return connect(s, reinterpret_cast<const sockaddr*>(&six), sizeof six);
    }
    sockaddr_in four{};
    four.sin_family = AF_INET;
    four.sin_port = networkPort;
    std::memcpy(&four.sin_addr, address.bytes.data(), 4);
    return connect(s, reinterpret_cast<const sockaddr*>(&four), sizeof four);
}

} // namespace

ConnectState bindStartConnect(Handle socket, const IpAddress& address, std::uint16_t networkPort) {
    if (socket == noHandle) return ConnectState::failed;
    if (connectTo(socket, address, networkPort) == 0) return ConnectState::connected;
    return bindConnectGoesOn() ? ConnectState::pending : ConnectState::failed;
}

bool bindIsNumericHost(const char* host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    const bool numeric = getaddrinfo(host, nullptr, &hints, &found) == 0;
    if (found != nullptr) freeaddrinfo(found);
    return numeric;
}

bool bindResolve(const char* host, std::vector<IpAddress>& addresses) {
    addresses.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addr == nullptr) continue;
        IpAddress address;
        if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
            address.family = IpAddress::Family::ipv6;
            std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr, 16);
        } else if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, 4);
        } else {
            continue;
        }
        addresses.push_back(address);
    }
    freeaddrinfo(found);
    return !addresses.empty();
}

} // namespace quillbox::binding
