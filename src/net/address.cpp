#include "net/address.h"

#include <cstring>
#include <memory>

#include "net/socket_binding.h"
#include "support/text.h"

namespace quillbox {

void netStartup() { binding::bindStartup(); }

bool isDottedAddress(const ShortText& host) {
    int dots = 0;
    for (std::size_t i = 0; i < host.length(); ++i) {
        if (host[i] == '.') ++dots;
    }
    if (dots != 3) return false;
    ShortText rest = host;
    for (int field = 0; field < 4; ++field) {
        ShortText text = field < 3 ? splitToken(rest, '.') : rest;
        std::int32_t value = 0;
        if (!parseWholeNumber(text, value)) return false;
    }
    return true;
}

bool resolveHost(const ShortText& host, ServerAddress& address) {
    address = ServerAddress{};
    address.family = 2;
    if (isDottedAddress(host)) {
        // Whatever the converter makes of it, rejected text included (all ones), is the address.
        address.address = binding::bindInetAddr(host.c_str());
        return true;
    }
    std::uint32_t found = 0;
    if (!binding::bindResolve(host.c_str(), found)) return false;
    address.address = found;
    return true;
}

LookUp resolveHost(const ShortText& host, ServerAddress& address, const WaitHook& hook) {
    if (isDottedAddress(host)) return resolveHost(host, address) ? LookUp::found : LookUp::notFound;
    struct Found {
        bool ok = false;
        ServerAddress address;
    };
    auto found = std::make_shared<Found>();
    if (!runWatched([found, host] { found->ok = resolveHost(host, found->address); }, hook)) return LookUp::calledOff;
    address = found->address;
    return found->ok ? LookUp::found : LookUp::notFound;
}

std::uint16_t portToNetwork(std::uint16_t port) {
    // Lay the bytes out high byte first, whatever the host's own order.
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
    std::uint16_t network = 0;
    std::memcpy(&network, bytes, sizeof network);
    return network;
}

} // namespace quillbox
