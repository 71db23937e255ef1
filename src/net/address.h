// The server's address: popserver parsed once into what the program connects to, the name look-up and
// the socket layer's start-up. Knows nothing of POP3.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/wait.h"
#include "support/short_text.h"

namespace quillbox {

// One IP address, network byte order: 4 bytes for IPv4, 16 for IPv6.
struct IpAddress {
    enum class Family : std::uint8_t { ipv4, ipv6 };
    Family family = Family::ipv4;
    std::array<std::uint8_t, 16> bytes{}; // IPv4 uses the first 4
    std::size_t size() const { return family == Family::ipv4 ? 4 : 16; }
    bool operator==(const IpAddress&) const = default;
};

// popserver as the program reads it, the one parse that the connect, the SNI and the certificate's
// name or address check all use. Only strict forms are addresses: a dotted quad of four decimal fields
// 0-255 without leading zeros, and an IPv6 literal (with or without brackets, no zone). Anything else is
// a name - 010.0.0.1 and 1.2.3 too, which some converters would read as other addresses.
struct HostForm {
    std::optional<IpAddress> literal; // set: the text is this address
    std::string name;                 // the text to look up, or the literal as written (brackets removed)
    bool isAddress() const { return literal.has_value(); }
};
HostForm parseHost(std::string_view host);

// Where an operation connects: the addresses in the order to try them, and the port.
struct ServerAddress {
    std::vector<IpAddress> addresses; // IPv6 first, then the families taking turns (RFC 8305)
    std::uint16_t port = 0;           // network byte order
};

constexpr std::uint16_t pop3Port = 110;
constexpr std::uint16_t pop3sPort = 995;

// Makes the socket layer usable; harmless to call again; never undone.
void netStartup();
// Clears address (port 0); an address literal is the one address, a name is looked up for its IPv6 and
// IPv4 addresses. False when there is none: an unknown name, or one that the resolver would read as a
// number in a form that parseHost does not take (such a name is never handed to the resolver).
bool resolveHost(const ShortText& host, ServerAddress& address);
enum class LookUp { found, notFound, calledOff };
// The same, with the resolver's wait watched by hook (runWatched): a look-up called off is abandoned and
// leaves address as it was.
LookUp resolveHost(const ShortText& host, ServerAddress& address, const WaitHook& hook);
// The resolver's addresses put in the order to try: IPv6 first, then the families taking turns, each
// family in the resolver's order, repeats dropped.
std::vector<IpAddress> connectOrder(const std::vector<IpAddress>& found);
// Host order to network order.
std::uint16_t portToNetwork(std::uint16_t port);

} // namespace quillbox
