// A POP3 session over a connection: commands and their replies as values, multi-line replies, the
// server's capabilities (CAPA) and the STLS upgrade. No screen, no settings, no program-wide state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/connection.h"
#include "net/tls.h"
#include "support/short_text.h"

namespace quillbox {

constexpr std::size_t statusLineLimit = 512; // longer status lines go on as the next reply
constexpr std::size_t dataPieceLimit = 4096; // lines of a multi-line reply come in pieces of this size

struct Reply {
    // The first three bytes of the status line (zero bytes where it is shorter), or "000" when the
    // connection closed, failed or fell silent before the line was complete.
    ShortText status = ShortText("000");
    // The status line without its line end and without any CR, at most statusLineLimit bytes; for "000"
    // whatever came of it.
    std::string line;

    // Exactly "+OK"; case matters.
    bool ok() const { return status == "+OK"; }
    // The line up to its first NUL byte, cut at 255 bytes.
    ShortText text() const;
    // The second word of text() (a STAT reply's count), split at spaces; empty when there is none.
    ShortText secondWord() const;

    // A whole line came: the server answered, whatever it said (even a "000" of its own).
    bool complete = false;
};

struct Capabilities {
    bool known = false; // CAPA was answered with +OK and its list ended
    bool stls = false;
    bool pipelining = false;
    bool uidl = false;
    bool top = false;
};

enum class TlsStart {
    secured,  // the handshake and the certificate check passed
    refused,  // STLS answered with anything but +OK (the reply tells what)
    injected, // bytes followed the +OK of STLS before the handshake: the connection is dropped
    failed    // the handshake or the check failed (the outcome tells why), or the link ended
};

class Pop3Session {
public:
    explicit Pop3Session(Connection& connection) : connection_(connection) {}

    // The next status line (the greeting, or the reply to a command sent before).
    Reply readReply();
    // Sends text and CR LF (text cut at 253 bytes, so a command never exceeds 255 with its line end), then
    // reads the status line of the reply.
    Reply command(std::string_view text);
    // Sends text and CR LF without reading anything.
    bool send(std::string_view text);
    // The next line of a multi-line reply exactly as received, or the next piece of a line longer than
    // dataPieceLimit; closed and silent end the reply (with the bytes of an unfinished line in line).
    LineRead readDataLine(std::string& line);

    // CAPA, and its list read to its end. An answer other than +OK leaves the capabilities unknown.
    Reply askCapabilities();
    const Capabilities& capabilities() const { return capabilities_; }

    // STLS, then TLS over the connection as policy says; the capabilities are forgotten after a handshake.
    TlsStart startTls(const TlsPolicy& policy, Reply& reply, TlsOutcome& outcome);

    Connection& connection() { return connection_; }

private:
    Connection& connection_;
    Capabilities capabilities_;
};

// TLS laid over the connection from where it stands (POP3S before the greeting, or after STLS's +OK):
// false when bytes wait unread (they would be taken as replies after the handshake) or the TLS start
// failed; the connection has ended then.
bool secureConnection(Connection& connection, const TlsPolicy& policy, TlsOutcome& outcome);

} // namespace quillbox
