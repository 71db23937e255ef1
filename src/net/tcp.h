// The TCP client: the program's only contact with the socket layer. Knows nothing of POP3.
// Platform calls live in tcp_posix.cpp / tcp_win32.cpp behind this header.
#pragma once

#include <cstdint>

#include "support/short_text.h"

namespace quillbox {

// One IPv4 stream socket handle of the socket layer; noLink when there is none.
using TcpLink = std::intptr_t;
constexpr TcpLink noLink = -1;

// The socket layer's sockaddr_in, 16 bytes; port and address in network byte order.
struct ServerAddress {
    std::uint16_t family = 0;
    std::uint16_t port = 0;
    std::uint32_t address = 0;
    std::uint8_t zero[8] = {};
};
static_assert(sizeof(ServerAddress) == 16);

constexpr std::uint16_t pop3Port = 110;

// Makes the socket layer usable; harmless to call again; never undone.
void netStartup();
// Three dots and four whole-number fields (no range check).
bool isDottedAddress(const ShortText& host);
// Clears address and sets family 2; dotted text through inet_addr (300.1.1.1 gives 255.255.255.255),
// otherwise a resolver look-up for an IPv4 address. False when neither gives one.
bool resolveHost(const ShortText& host, ServerAddress& address);
// Host order to network order.
std::uint16_t portToNetwork(std::uint16_t port);

// A new IPv4 stream socket; noLink when the socket layer gives none.
TcpLink createLink();
// Connects within timeLimit seconds (timeLimitPassed): 0 connected; -1 refused or unreachable (at once,
// link left open) or time limit passed (link closed, also when the connect completed in that same poll).
int openLink(TcpLink& link, const ServerAddress& address, std::int32_t timeLimit);
// Hands the text's bytes to the socket layer as they stand; a failure is not reported.
void sendText(TcpLink link, const ShortText& text);
// True when a read returns at once: bytes waiting, the peer closed, the socket in error, or noLink.
// Never waits.
bool dataWaiting(TcpLink link);
// Waits at most timeoutMs for dataWaiting to become true, ending as soon as it does; gives its answer.
bool waitForData(TcpLink link, int timeoutMs);
// Takes one byte, waiting for it: 1 taken, 0 the peer closed, -1 receive error (or noLink).
int receiveByte(TcpLink link, std::uint8_t& byte);
// Copies up to size waiting bytes into buffer without taking them, waiting when none waits: the count
// (> 0), 0 when the peer closed, -1 on a receive error (or noLink).
std::int32_t peekBytes(TcpLink link, char* buffer, std::int32_t size);
// Takes exactly count bytes that peekBytes has seen; false when the link failed meanwhile.
bool takeBytes(TcpLink link, char* buffer, std::int32_t count);

// What receiveLine took, for callers that need more than its true/false.
struct LineInfo {
    std::int32_t length = 0;  // bytes of the line (or piece) in the buffer; NUL bytes in it are data
    bool wholeLine = false;   // the piece ended with its line end (false: a piece of a longer line)
};
// Takes one line off the link into buffer as NUL-terminated text without its line end, looking at no more
// than size - 1 waiting bytes. The first LF ends the line (a CR just before it is removed; a CR elsewhere
// stays); without an LF a lone CR ends it, and when that CR was the last byte seen an LF right behind it
// is taken too, never any other byte. NUL bytes are data (info->length counts them). size - 1 bytes with
// no CR or LF come as a piece of the line (info->wholeLine false; join pieces up to a whole one).
// False, nothing taken: no line end has arrived yet; the buffer then shows the bytes seen (or its old
// contents when nothing waits; closed is then untouched). False with closed set: the peer closed, the
// link failed (a reset, any receive error) or there is no link. An unfinished line before the peer's
// close is not reported as closed while its bytes wait; the caller's own time limit ends that wait.
// info, when given, is filled only on true. A size below 2 gives false and touches nothing.
bool receiveLine(TcpLink link, char* buffer, std::int32_t size, bool& closed, LineInfo* info = nullptr);
// Releases the socket and sets link to noLink; harmless on noLink.
void closeLink(TcpLink& link);

} // namespace quillbox
