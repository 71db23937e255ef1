// Whether a certificate is for the host the user named, judged on its subject alternative names alone (the
// subject's common name is never consulted). For a TLS backend whose library gives the names but cannot be
// trusted to compare them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox {

struct CertificateNames {
    std::vector<std::string> dnsNames;                 // dNSName entries as they stand, "*.example.org" included
    std::vector<std::vector<std::uint8_t>> ipAddresses; // iPAddress entries: 4 bytes (IPv4) or 16 (IPv6)
};

// A host of digits and dots only is an address, never a DNS name (no top-level domain is all digits).
bool isAddressHost(std::string_view host);
// The four bytes of a dotted address in decimal, each field 0-255 without leading zeros (which some
// converters read as octal); nothing for any other text.
std::optional<std::array<std::uint8_t, 4>> addressBytes(std::string_view host);
// One dNSName against a DNS host: equal ignoring ASCII case, or a wildcard that is the whole leftmost
// label ("*.example.org") standing for exactly one non-empty label, with at least two labels after it.
bool dnsNameMatches(std::string_view pattern, std::string_view host);
// An address host matches only an iPAddress entry of the same four bytes; a DNS host only a dNSName.
bool certificateIsForHost(const CertificateNames& names, std::string_view host);

} // namespace quillbox
