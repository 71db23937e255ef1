#include "net/certificate_names.h"

#include <algorithm>

namespace quillbox {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                               [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

} // namespace

bool isAddressHost(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

std::optional<std::array<std::uint8_t, 4>> addressBytes(std::string_view host) {
    std::array<std::uint8_t, 4> bytes{};
    std::size_t at = 0;
    for (std::size_t field = 0; field < bytes.size(); ++field) {
        if (field > 0) {
            if (at >= host.size() || host[at] != '.') return std::nullopt;
            ++at;
        }
        const std::size_t start = at;
        int value = 0;
        while (at < host.size() && host[at] >= '0' && host[at] <= '9' && at - start < 3) {
            value = value * 10 + (host[at] - '0');
            ++at;
        }
        const std::size_t digits = at - start;
        if (digits == 0 || value > 255 || (digits > 1 && host[start] == '0')) return std::nullopt;
        bytes[field] = static_cast<std::uint8_t>(value);
    }
    if (at != host.size()) return std::nullopt;
    return bytes;
}

bool dnsNameMatches(std::string_view pattern, std::string_view host) {
    if (host.empty() || host.find('*') != std::string_view::npos) return false;
    if (pattern.substr(0, 2) != "*.") {
        return pattern.find('*') == std::string_view::npos && equalIgnoringCase(pattern, host);
    }
    const std::string_view parent = pattern.substr(2); // what the wildcard's label hangs under
    const std::size_t firstDot = host.find('.');
    if (parent.empty() || parent.front() == '.' || parent.find('*') != std::string_view::npos ||
        parent.find('.') == std::string_view::npos || firstDot == 0 || firstDot == std::string_view::npos) {
        return false;
    }
    return equalIgnoringCase(parent, host.substr(firstDot + 1));
}

bool certificateIsForHost(const CertificateNames& names, std::string_view host) {
    if (isAddressHost(host)) {
        const auto bytes = addressBytes(host);
        return bytes && std::any_of(names.ipAddresses.begin(), names.ipAddresses.end(), [&](const auto& entry) {
                   return std::equal(entry.begin(), entry.end(), bytes->begin(), bytes->end());
               });
    }
    return std::any_of(names.dnsNames.begin(), names.dnsNames.end(),
                       [&](const std::string& pattern) { return dnsNameMatches(pattern, host); });
}

} // namespace quillbox
