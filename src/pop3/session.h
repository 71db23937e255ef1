// A POP3 session over a connection: commands and their replies as values, multi-line replies, the
// server's capabilities (CAPA) and the STLS upgrade. No screen, no settings, no program-wide state.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>
#include <string>
#include <string_view>

#include "net/connection.h"
#include "net/tls.h"
#include "support/short_text.h"

namespace quillbox {

constexpr std::size_t statusLineLimit = 512; // longer status lines are cut; their rest is read and dropped
constexpr std::size_t dataPieceLimit = 4096; // lines of a multi-line reply come in pieces of this size
// RFC 1939 allows 70 bytes; servers that give longer ids exist, so ids are taken up to this length.
constexpr std::size_t uniqueIdLimit = 512;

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
    // The wait for it was called off (the connection's wait hook): no answer, and the link has ended.
    bool calledOff = false;
};

struct Capabilities {
    bool known = false; // CAPA was answered with +OK and its list ended
    bool stls = false;
    bool pipelining = false;
    bool uidl = false;
    bool top = false;
    std::vector<std::string> sasl; // the mechanisms of its SASL line, in capitals, as listed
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

    // The next status line (the greeting, or the reply to a command sent before), read to its line end:
    // of a longer line the first statusLineLimit bytes are kept and the rest dropped, so the next reply
    // is the next line; a line that does not end within 64 KiB ends the connection.
    Reply readReply();
    // Sends text and CR LF (text cut at 253 bytes, so a command never exceeds 255 with its line end), then
    // reads the status line of the reply.
    Reply command(std::string_view text);
    // Sends text and CR LF without reading anything.
    bool send(std::string_view text);
    // Adds text and CR LF to what goes out with the next send or command (pipelining: the replies come
    // in order later); gives the bytes queued.
    std::size_t queue(std::string_view text);
    // Sends what was queued, if anything; ahead: without waiting for room (Connection::sendAhead).
    bool flushQueue(bool ahead = false);
    // The next line of a multi-line reply exactly as received, or the next piece of a line longer than
    // dataPieceLimit; closed and silent end the reply (with the bytes of an unfinished line in line).
    LineRead readDataLine(std::string& line);

    // Hands each line of a multi-line reply whose status line has been read to take, up to its closing
    // ".", dot-stuffing undone, a line cut at dataPieceLimit (the rest of it read and dropped); false when
    // the link ended first, or more than maxLines lines or maxBytes bytes (line ends included) came: the
    // list is then broken, and the connection is ended, since what follows it would be out of step.
    bool readList(std::size_t maxLines, std::size_t maxBytes, const std::function<void(std::string_view)>& take);
    // CAPA, and its list read to its end. An answer other than +OK leaves the capabilities unknown.
    Reply askCapabilities();
    // UIDL: the unique ids of messages 1 to count by number, as the list names them: 1 to
    // uniqueIdLimit bytes (a longer one is kept for no message: it names none). repeated gets
    // the numbers (1 to count) whose id the list gives to another message too, at any number: such an
    // id tells no message apart. False, with both empty, when the server refuses it or its list ends
    // early or is broken. statCount, when given (above 0), is the mailbox's STAT count: a list of more
    // lines than that and a small margin is broken.
    bool askUniqueIds(std::size_t count, std::map<std::size_t, std::string>& ids,
                      std::set<std::size_t>* repeated = nullptr, std::size_t statCount = 0);
    // askUniqueIds for a UIDL sent before (queued and sent with other commands): its reply is read now.
    bool readUniqueIds(std::size_t count, std::map<std::size_t, std::string>& ids,
                       std::set<std::size_t>* repeated = nullptr, std::size_t statCount = 0);
    const Capabilities& capabilities() const { return capabilities_; }
    // A list ran past its bounds (readList), which ended the connection.
    bool listBroken() const { return listBroken_; }

    // STLS, then TLS over the connection as policy says; the capabilities are forgotten after a handshake.
    TlsStart startTls(const TlsPolicy& policy, Reply& reply, TlsOutcome& outcome);

    Connection& connection() { return connection_; }

private:
    void dropRestOfLine();

    Connection& connection_;
    Capabilities capabilities_;
    std::string queued_;
    bool listBroken_ = false;
};

// A run of commands whose replies are read in order: sent ahead of their replies, a bounded window in
// flight, when the server allows pipelining; one at a time, each sent when its reply is wanted, when
// not. Either way the same replies come to the same calls, so what the caller makes of them is the same.
class CommandRun {
public:
    // commandAt(i) is the text of command i (0-based) of count.
    CommandRun(Pop3Session& session, bool pipelined, std::size_t count,
               std::function<std::string(std::size_t)> commandAt);
    // The reply to command i; called for i = 0, 1, 2, ... in order, with any multi-line data of the one
    // before read to its end.
    Reply reply(std::size_t i);
    // Pipelined: sends the first window now, with whatever the session has queued ahead of it, so the
    // replies to what was queued can be read before the first reply(). One at a time: sends only what
    // was queued.
    void start();

private:
    // Queues commands while the window has room (and command i at least); sent ahead, never waiting.
    void fill(std::size_t i);

    Pop3Session& session_;
    bool pipelined_;
    std::size_t count_;
    std::function<std::string(std::size_t)> commandAt_;
    std::size_t sent_ = 0;
    std::vector<std::size_t> sizes_; // bytes of each command sent and not yet answered, oldest first
    std::size_t answered_ = 0;
    std::size_t bytesInFlight_ = 0;
};


} // namespace quillbox
