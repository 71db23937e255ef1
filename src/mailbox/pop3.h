// The POP3 dialogue shared by the three mailbox operations: reply reading, commands, login and logoff.
#pragma once

#include <cstdint>

#include "net/tcp.h"
#include "support/short_text.h"

namespace quillbox {

constexpr int replyBufferSize = 4097;
constexpr int replyLineLimit = 512;

// Program-wide: the server's address (filled at start-up; View and the deferred deletion resolve again),
// the last reply line without CR LF followed by zero bytes, its length, and whether the server closed.
extern ServerAddress serverAddress;
extern char replyBuffer[replyBufferSize];
extern std::int32_t replyLength;
extern bool linkClosed;

// Takes one status line byte by byte (never past its LF, at most 512 characters); false when nothing waits.
bool readReplyLine(bool& closed, TcpLink link);
// The first three bytes of the next reply line on the running operation's link; "000" when the connection
// closed, failed, or stayed silent for `timeout` seconds before a line was complete.
ShortText readStatus();
// Exactly "+OK"; case matters.
bool replyOk(const ShortText& status);

} // namespace quillbox
