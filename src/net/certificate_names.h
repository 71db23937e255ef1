// Whether a certificate is for the host the user named, judged on its subject alternative names alone (the
// subject's common name is never consulted). For a TLS backend whose library gives the names but cannot be
// trusted to compare them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox {

struct CertificateNames {
    std::vector<std::string> dnsNames;                 // dNSName entries as they stand, "*.example.org" included
    std::vector<std::vector<std::uint8_t>> ipAddresses; // iPAddress entries: 4 bytes (IPv4) or 16 (IPv6)
};

// One dNSName against a DNS host: equal ignoring ASCII case, or a wildcard that is the whole leftmost
// label ("*.example.org") standing for exactly one non-empty label, with at least two labels after it.
bool dnsNameMatches(std::string_view pattern, std::string_view host);
// The host as parseHost reads it: an address matches only an iPAddress entry of the same bytes (4 for
// IPv4, 16 for IPv6), a name only a dNSName; a text of digits and dots that is no address matches nothing.
bool certificateIsForHost(const CertificateNames& names, std::string_view host);

} // namespace quillbox
