#include "net/certificate_names.h"

#include <algorithm>

#include "net/address.h"

namespace quillbox {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                               [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

} // namespace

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
    const HostForm form = parseHost(host);
    if (form.literal) {
        const auto bytes = form.literal->bytes.begin();
        const auto size = static_cast<std::ptrdiff_t>(form.literal->size());
        return std::any_of(names.ipAddresses.begin(), names.ipAddresses.end(), [&](const auto& entry) {
            return std::equal(entry.begin(), entry.end(), bytes, bytes + size);
        });
    }
    // No top-level domain is all digits: such a text (127.0.0.05) is a mistyped address, never a name.
    if (std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); })) return false;
    return std::any_of(names.dnsNames.begin(), names.dnsNames.end(),
                       [&](const std::string& pattern) { return dnsNameMatches(pattern, host); });
}

} // namespace quillbox
