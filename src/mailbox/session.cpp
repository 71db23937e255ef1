#include "mailbox/session.h"

#include "support/text.h"

namespace quillbox {

namespace {

// CAPA lists a few lines; a list without end is a broken server, not a list to read for ever.
constexpr int capabilityLineLimit = 1000;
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

Reply Pop3Session::askCapabilities() {
    capabilities_ = Capabilities{};
    Reply reply = command("CAPA");
    if (!reply.ok()) return reply;
    Capabilities found;
    std::string line;
    std::string whole;
    for (int lines = 0; lines < capabilityLineLimit;) {
        LineRead got = readDataLine(line);
        if (got == LineRead::closed || got == LineRead::silent) return reply;
        whole += line;
        if (got == LineRead::piece) continue;
        ++lines;
        if (whole == ".") {
            found.known = true;
            capabilities_ = found;
            return reply;
        }
        ShortText name = ShortText(std::string_view(whole).substr(0, whole.find(' ')));
        found.stls = found.stls || sameText(name, "STLS");
        found.pipelining = found.pipelining || sameText(name, "PIPELINING");
        found.uidl = found.uidl || sameText(name, "UIDL");
        found.top = found.top || sameText(name, "TOP");
        whole.clear();
    }
    return reply; // no end in sight: the capabilities stay unknown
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
