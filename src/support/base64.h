// Base64 (RFC 4648, the standard alphabet) both ways.
#pragma once

#include <string>
#include <string_view>

namespace quillbox {

// The bytes as base64 with padding, on one line.
std::string encodeBase64(std::string_view bytes);
// Base64 to bytes, lines joined: other characters are skipped, "=" ends a group, an unfinished group at
// the end gives its whole bytes. Mail is decoded as it comes, so nothing here is an error.
std::string decodeBase64(std::string_view text);

} // namespace quillbox
