// The server's address: the name look-up and the socket layer's start-up. Knows nothing of POP3.
#pragma once

#include <cstdint>

#include "net/wait.h"
#include "support/short_text.h"

namespace quillbox {

// The socket layer's sockaddr_in, 16 bytes; port and address in network byte order.
struct ServerAddress {
    std::uint16_t family = 0;
    std::uint16_t port = 0;
    std::uint32_t address = 0;
    std::uint8_t zero[8] = {};
};
static_assert(sizeof(ServerAddress) == 16);

constexpr std::uint16_t pop3Port = 110;
constexpr std::uint16_t pop3sPort = 995;

// Makes the socket layer usable; harmless to call again; never undone.
void netStartup();
// Three dots and four whole-number fields (no range check).
bool isDottedAddress(const ShortText& host);
// Clears address and sets family 2; dotted text through inet_addr (300.1.1.1 gives 255.255.255.255),
// otherwise a resolver look-up for an IPv4 address. False when neither gives one.
bool resolveHost(const ShortText& host, ServerAddress& address);
enum class LookUp { found, notFound, calledOff };
// The same, with the resolver's wait watched by hook (runWatched): a look-up called off is abandoned and
// leaves address as it was.
LookUp resolveHost(const ShortText& host, ServerAddress& address, const WaitHook& hook);
// Host order to network order.
std::uint16_t portToNetwork(std::uint16_t port);

} // namespace quillbox
