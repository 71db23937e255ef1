// Proof Key for Code Exchange (RFC 7636, S256); its SHA-256 is the platform's (support/digest.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillbox::oauth {

// Base64 with the URL's alphabet ("-", "_") and no padding (RFC 4648 section 5).
std::string base64Url(std::string_view bytes);
// The code challenge of a verifier: base64url(SHA-256(verifier)).
std::string s256Challenge(std::string_view verifier);
// A new random value of base64url text from byteCount random bytes (a verifier: 32 bytes, 43 characters);
// empty when the system gives no random bytes.
std::string randomToken(std::size_t byteCount);

} // namespace quillbox::oauth
