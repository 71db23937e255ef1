// The text forms of OAuth2's requests and redirects: form bodies and query strings.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillbox::oauth {

// Percent-encodes every byte but RFC 3986's unreserved characters (A-Z a-z 0-9 - . _ ~).
std::string percentEncode(std::string_view text);
// Undoes percent-encoding and "+" as a space; a "%" without two hex digits stays as it is.
std::string percentDecode(std::string_view text);
// name=value pairs joined by "&", both sides percent-encoded; pairs with an empty value are left out.
std::string formOf(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);
// The decoded value of name in a query ("a=1&b=2"); nullopt when the name is absent.
std::optional<std::string> queryValue(std::string_view query, std::string_view name);

} // namespace quillbox::oauth
