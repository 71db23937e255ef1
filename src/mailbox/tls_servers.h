// The servers known to speak TLS: once a server offered STLS (or spoke POP3S) on a port, a login under
// popsecurity auto never again goes to it in plain text, so a man in the middle who strips STLS from the
// CAPA answer gets a refusal rather than the password. Kept in a small text file beside quillbox.cfg,
// one "server port" line each; it holds no secret.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillbox {

constexpr const char* tlsServersFileName = "quillbox.sts";

// The server (as popserver names it, letter case ignored) on port spoke TLS in an earlier login. A file
// that is absent or cannot be read knows no server.
bool knownToSpeakTls(const std::string& path, std::string_view server, std::uint16_t port);

// Adds the server and port to the file (nothing when it is there already): a new owner-only file written
// beside it and moved over it. False, with the system's words in why, when that fails; the old file stays.
bool rememberSpeaksTls(const std::string& path, std::string_view server, std::uint16_t port, std::string& why);

} // namespace quillbox
