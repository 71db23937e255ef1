#include "net/address.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "net/socket_binding.h"
#include "support/text.h"

namespace quillbox {

namespace {

// Four decimal fields 0-255, no leading zeros, nothing else.
std::optional<std::array<std::uint8_t, 4>> dottedQuad(std::string_view text) {
    std::array<std::uint8_t, 4> bytes{};
    std::size_t at = 0;
    for (std::size_t field = 0; field < bytes.size(); ++field) {
        if (field > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        const std::size_t start = at;
        int value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
            value = value * 10 + (text[at] - '0');
            ++at;
        }
        const std::size_t digits = at - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        bytes[field] = static_cast<std::uint8_t>(value);
    }
    if (at != text.size()) return std::nullopt;
    return bytes;
}

// RFC 4291 text: eight groups of 1-4 hex digits, one "::" for a run of zero groups, the last 32 bits
// optionally as a dotted quad.
std::optional<std::array<std::uint8_t, 16>> ipv6Text(std::string_view text) {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;         // bytes written so far
    std::optional<std::size_t> gap; // where "::" stands, in bytes
    std::size_t at = 0;
    if (text.substr(0, 2) == "::") {
        gap = 0;
        at = 2;
    } else if (!text.empty() && text[0] == ':') {
        return std::nullopt;
    }
    while (at < text.size()) {
        if (filled == 16) return std::nullopt;
        // A dotted quad as the last part, in the place of two groups.
        const std::size_t end = std::min(text.find(':', at), text.size());
        const std::string_view part = text.substr(at, end - at);
        if (part.find('.') != std::string_view::npos) {
            const auto quad = dottedQuad(part);
            if (!quad || end != text.size() || filled > 12) return std::nullopt;
            std::copy(quad->begin(), quad->end(), bytes.begin() + static_cast<std::ptrdiff_t>(filled));
            filled += 4;
            at = end;
            break;
        }
        if (part.empty() || part.size() > 4) return std::nullopt;
        unsigned value = 0;
        for (char c : part) {
            const int digit = hexDigitValue(c);
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        bytes[filled++] = static_cast<std::uint8_t>(value >> 8);
        bytes[filled++] = static_cast<std::uint8_t>(value);
        at = end;
        if (at == text.size()) break;
        ++at; // the colon
        if (at < text.size() && text[at] == ':') {
            if (gap) return std::nullopt; // a second "::"
            gap = filled;
            ++at;
        } else if (at == text.size()) {
            return std::nullopt; // a single colon at the end
        }
    }
    if (gap) {
        if (filled == 16) return std::nullopt; // "::" must stand for at least one group
        std::array<std::uint8_t, 16> spread{};
        std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(*gap), spread.begin());
        const std::size_t tail = filled - *gap;
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(*gap),
                  bytes.begin() + static_cast<std::ptrdiff_t>(filled),
                  spread.end() - static_cast<std::ptrdiff_t>(tail));
        return spread;
    }
    if (filled != 16) return std::nullopt;
    return bytes;
}

} // namespace

HostForm parseHost(std::string_view host) {
    HostForm form;
    if (const auto quad = dottedQuad(host)) {
        IpAddress address;
        std::copy(quad->begin(), quad->end(), address.bytes.begin());
        form.literal = address;
        form.name = std::string(host);
        return form;
    }
    std::string_view inside = host;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') inside = host.substr(1, host.size() - 2);
    if (const auto six = ipv6Text(inside)) {
        form.literal = IpAddress{IpAddress::Family::ipv6, *six};
        form.name = std::string(inside);
        return form;
    }
    form.name = std::string(host);
    return form;
}

void netStartup() { binding::bindStartup(); }

std::vector<IpAddress> connectOrder(const std::vector<IpAddress>& found) {
    std::vector<IpAddress> six, four;
    for (const IpAddress& address : found) {
        std::vector<IpAddress>& family = address.family == IpAddress::Family::ipv6 ? six : four;
        if (std::find(family.begin(), family.end(), address) == family.end()) family.push_back(address);
    }
    std::vector<IpAddress> order;
    for (std::size_t i = 0; i < std::max(six.size(), four.size()); ++i) {
        if (i < six.size()) order.push_back(six[i]);
        if (i < four.size()) order.push_back(four[i]);
    }
    return order;
}

bool resolveHost(const ShortText& host, ServerAddress& address) {
    address = ServerAddress{};
    const HostForm form = parseHost(host.view());
    if (form.literal) {
        address.addresses.push_back(*form.literal);
        return true;
    }
    // The resolver would read 010.0.0.1 or 1.2.3 as a number of its own: such a name is none.
    if (form.name.empty() || form.name.find('\0') != std::string::npos ||
        binding::bindIsNumericHost(form.name.c_str())) {
        return false;
    }
    std::vector<IpAddress> found;
    if (!binding::bindResolve(form.name.c_str(), found)) return false;
    address.addresses = connectOrder(found);
    return !address.addresses.empty();
}

LookUp resolveHost(const ShortText& host, ServerAddress& address, const WaitHook& hook) {
    // A literal needs no resolver, so nothing to wait for.
    if (parseHost(host.view()).literal) return resolveHost(host, address) ? LookUp::found : LookUp::notFound;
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
