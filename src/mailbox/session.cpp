#include "mailbox/session.h"

#include "support/text.h"

namespace quillbox {

namespace {

// CAPA lists a few lines; a list without end is a broken server, not a list to read for ever.
constexpr int capabilityLineLimit = 1000;
// A mailbox of more messages than this is no mailbox a console user looks after.
constexpr std::size_t uidLineLimit = 4000000;
// Commands in flight stay within what the kernels' socket buffers hold on their own, so a send never
// waits on a server that is itself waiting for its replies to be read.
constexpr std::size_t pipelineBytes = 16384;

std::string commandLine(std::string_view text) {
    std::string bytes(text.substr(0, ShortText::maxLength - 2));
    bytes += "\r\n";
    return bytes;
}

} // namespace

ShortText Reply::text() const {
    std::string_view bytes(line);
    return ShortText(bytes.substr(0, bytes.find('\0')));
}

ShortText Reply::secondWord() const {
    ShortText words = text();
    splitToken(words, ' ');
    return splitToken(words, ' ');
}

Reply Pop3Session::readReply() {
    Reply reply;
    std::string piece;
    for (;;) {
        // CR bytes are dropped and do not count towards the line's limit.
        LineRead got = connection_.readLine(piece, statusLineLimit - reply.line.size());
        for (char c : piece) {
            if (c != '\r') reply.line += c;
        }
        if (got == LineRead::closed || got == LineRead::silent) return reply; // status stays "000"
        if (got == LineRead::line || reply.line.size() >= statusLineLimit) break;
    }
    reply.complete = true;
    std::string status = reply.line.substr(0, 3);
    status.resize(3, '\0');
    reply.status = ShortText(status);
    return reply;
}

bool Pop3Session::send(std::string_view text) {
    queue(text);
    return flushQueue();
}

void Pop3Session::queue(std::string_view text) { queued_ += commandLine(text); }

bool Pop3Session::flushQueue() {
    if (queued_.empty()) return true;
    std::string bytes;
    bytes.swap(queued_);
    return connection_.send(bytes);
}

CommandRun::CommandRun(Pop3Session& session, bool pipelined, std::size_t count,
                       std::function<std::string(std::size_t)> commandAt)
    : session_(session), pipelined_(pipelined), count_(count), commandAt_(std::move(commandAt)) {}

Reply CommandRun::reply(std::size_t i) {
    if (!pipelined_) return session_.command(commandAt_(i));
    // The reply to the oldest command in flight is about to be read: it leaves the window.
    if (answered_ < sizes_.size() && answered_ < i) {
        bytesInFlight_ -= sizes_[answered_];
        ++answered_;
    }
    while (sent_ < count_ && (sent_ <= i || bytesInFlight_ < pipelineBytes)) {
        const std::string text = commandAt_(sent_++);
        const std::size_t bytes = std::min(text.size(), ShortText::maxLength - 2) + 2;
        session_.queue(text);
        sizes_.push_back(bytes);
        bytesInFlight_ += bytes;
    }
    session_.flushQueue(); // a failed send ends the connection, and the read gives "000"
    return session_.readReply();
}

Reply Pop3Session::command(std::string_view text) {
    send(text); // a failed send ends the connection, and the read below then gives "000"
    return readReply();
}

LineRead Pop3Session::readDataLine(std::string& line) { return connection_.readLine(line, dataPieceLimit); }

bool Pop3Session::readList(std::vector<std::string>& lines, std::size_t maxLines) {
    lines.clear();
    std::string piece;
    std::string whole;
    while (lines.size() <= maxLines) {
        LineRead got = readDataLine(piece);
        if (got == LineRead::closed || got == LineRead::silent) return false;
        whole += piece;
        if (got == LineRead::piece) continue;
        if (whole == ".") return true;
        lines.push_back(whole.starts_with('.') ? whole.substr(1) : whole);
        whole.clear();
    }
    return false;
}

Reply Pop3Session::askCapabilities() {
    capabilities_ = Capabilities{};
    Reply reply = command("CAPA");
    std::vector<std::string> lines;
    if (!reply.ok() || !readList(lines, capabilityLineLimit)) return reply;
    Capabilities found;
    for (const std::string& line : lines) {
        ShortText name = ShortText(std::string_view(line).substr(0, line.find(' ')));
        found.stls = found.stls || sameText(name, "STLS");
        found.pipelining = found.pipelining || sameText(name, "PIPELINING");
        found.uidl = found.uidl || sameText(name, "UIDL");
        found.top = found.top || sameText(name, "TOP");
    }
    found.known = true;
    capabilities_ = found;
    return reply;
}

bool Pop3Session::askUniqueIds(std::size_t count, std::map<std::size_t, std::string>& ids) {
    ids.clear();
    if (!command("UIDL").ok()) return false;
    // Every line is read to the list's end, so the replies after it stay in step; only the ids of
    // messages 1 to count are kept.
    std::string piece;
    std::string line;
    for (std::size_t lines = 0; lines < uidLineLimit;) {
        const LineRead got = readDataLine(piece);
        if (got == LineRead::closed || got == LineRead::silent) break;
        if (line.size() < dataPieceLimit) line += piece;
        if (got == LineRead::piece) continue;
        ++lines;
        if (line == ".") return true;
        // "n id": the id is 1 to 70 printable characters (RFC 1939); anything else names no message.
        const std::size_t space = line.find(' ');
        std::size_t n = 0;
        bool number = space != std::string::npos && space > 0 && space <= 9;
        for (std::size_t i = 0; number && i < space; ++i) {
            number = line[i] >= '0' && line[i] <= '9';
            n = n * 10 + static_cast<std::size_t>(line[i] - '0');
        }
        const std::string_view id = number ? std::string_view(line).substr(space + 1) : std::string_view();
        if (n >= 1 && n <= count && !id.empty() && id.size() <= 70) ids[n] = std::string(id);
        line.clear();
    }
    ids.clear();
    return false;
}

TlsStart Pop3Session::startTls(const TlsPolicy& policy, Reply& reply, TlsOutcome& outcome) {
    outcome = TlsOutcome{};
    reply = command("STLS");
    if (!reply.ok()) return TlsStart::refused;
    capabilities_ = Capabilities{};
    if (connection_.buffered() != 0) {
        connection_.useStream(nullptr);
        return TlsStart::injected;
    }
    return secureConnection(connection_, policy, outcome) ? TlsStart::secured : TlsStart::failed;
}

bool secureConnection(Connection& connection, const TlsPolicy& policy, TlsOutcome& outcome) {
    outcome = TlsOutcome{};
    std::unique_ptr<ByteStream> plain = connection.takeStream();
    if (!plain) {
        connection.useStream(nullptr);
        return false;
    }
    std::unique_ptr<ByteStream> secured = startTls(std::move(plain), policy, connection.silenceMs(), outcome);
    const bool ok = secured != nullptr;
    connection.useStream(std::move(secured));
    return ok;
}

} // namespace quillbox
