// SHA-256 through the platform's own cryptography: OpenSSL's libcrypto (digest_openssl.cpp), CNG's BCrypt
// on Win32 (digest_bcrypt.cpp). For a certificate's fingerprint and OAuth2's code challenge.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quillbox {

using Sha256 = std::array<std::uint8_t, 32>;

// The digest of bytes. The libraries fail only when out of memory; all zero bytes then, which matches no
// certificate and no challenge.
Sha256 sha256(std::string_view bytes);

} // namespace quillbox
