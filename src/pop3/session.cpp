#include "pop3/session.h"

#include <algorithm>
#include <iterator>

#include "support/text.h"

namespace quillbox {

namespace {

// CAPA lists a few lines; a list without end is a broken server, not a list to read for ever.
constexpr std::size_t capabilityLineLimit = 1000;
constexpr std::size_t capabilityByteLimit = std::size_t{64} * 1024;
// A mailbox of more messages than this is no mailbox a console user looks after.
constexpr std::size_t uidLineLimit = 4000000;
// A UIDL line is a number, a space and an id of at most uniqueIdLimit bytes (RFC 1939 says 70, but longer
// ones are met); a list is bounded by what its lines can be.
constexpr std::size_t uidLineBytes = uniqueIdLimit + 16;
// Messages that arrive between STAT and UIDL make the list a little longer than the count.
constexpr std::size_t uidLineMargin = 16;
// Commands in flight: over a stream that sends ahead (never waiting for room, the rest going out as the
// replies are read) a window that covers a long round trip, so the server has the next commands before
// it is done with those it has; otherwise within what the kernels' socket buffers hold on their own, so
// a send never waits on a server that is itself waiting for its replies to be read.
constexpr std::size_t pipelineBytesAhead = std::size_t{64} * 1024;
constexpr std::size_t pipelineBytes = 16384;
// What is read and dropped of a status line beyond statusLineLimit before the server is given up on.
constexpr std::size_t overlongStatusLimit = 65536;

// The words after "SASL" of a CAPA line, each in capitals, none twice.
void addSaslMechanisms(std::string_view line, std::vector<std::string>& mechanisms) {
    std::size_t at = line.find(' ');
    while (at != std::string_view::npos && at < line.size()) {
        const std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        at = line.find(' ', start);
        std::string word(line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        for (char& c : word) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (std::find(mechanisms.begin(), mechanisms.end(), word) == mechanisms.end()) mechanisms.push_back(word);
    }
}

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
    std::size_t read = 0;
    for (;;) {
        // CR bytes are dropped and do not count towards the line's limit; they count towards the bound of
        // a line that will not end, so a run of them cannot hold the program.
        LineRead got = connection_.readLine(piece, statusLineLimit - reply.line.size());
        read += piece.size();
        std::remove_copy(piece.begin(), piece.end(), std::back_inserter(reply.line), '\r');
        if (got == LineRead::closed || got == LineRead::silent || got == LineRead::calledOff) {
            reply.calledOff = got == LineRead::calledOff;
            return reply; // status stays "000"
        }
        if (got == LineRead::line) break;
        if (read > overlongStatusLimit) {
            connection_.drop();
            return reply;
        }
        if (reply.line.size() >= statusLineLimit) {
            dropRestOfLine();
            break;
        }
    }
    reply.complete = true;
    std::string status = reply.line.substr(0, 3);
    status.resize(3, '\0');
    reply.status = ShortText(status);
    return reply;
}

void Pop3Session::dropRestOfLine() {
    // The rest belongs to this reply, not to the next: read as the next reply it would put every later
    // reply beside the wrong command. A line that will not end is a broken server, and the link ends.
    std::string piece;
    for (std::size_t dropped = 0; dropped <= overlongStatusLimit; dropped += piece.size()) {
        const LineRead got = connection_.readLine(piece, dataPieceLimit);
        if (got != LineRead::piece) return; // its end, or the link's, which the next read reports
    }
    connection_.drop();
}

bool Pop3Session::send(std::string_view text) {
    queue(text);
    return flushQueue();
}

std::size_t Pop3Session::queue(std::string_view text) {
    const std::string bytes = commandLine(text);
    queued_ += bytes;
    return bytes.size();
}

bool Pop3Session::flushQueue(bool ahead) {
    if (queued_.empty()) return true;
    std::string bytes;
    bytes.swap(queued_);
    return ahead ? connection_.sendAhead(bytes) : connection_.send(bytes);
}

CommandRun::CommandRun(Pop3Session& session, bool pipelined, std::size_t count,
                       std::function<std::string(std::size_t)> commandAt)
    : session_(session), pipelined_(pipelined), count_(count), commandAt_(std::move(commandAt)) {}

void CommandRun::fill(std::size_t i) {
    const std::size_t window = session_.connection().sendsAhead() ? pipelineBytesAhead : pipelineBytes;
    while (sent_ < count_ && (sent_ <= i || bytesInFlight_ < window)) {
        const std::size_t bytes = session_.queue(commandAt_(sent_++));
        sizes_.push_back(bytes);
        bytesInFlight_ += bytes;
    }
    session_.flushQueue(true); // a failed send ends the connection, and the read gives "000"
}

void CommandRun::start() {
    if (pipelined_ && count_ > 0) fill(0);
    else session_.flushQueue();
}

Reply CommandRun::reply(std::size_t i) {
    if (!pipelined_) return session_.command(commandAt_(i));
    // The reply to the oldest command in flight is about to be read: it leaves the window.
    if (answered_ < sizes_.size() && answered_ < i) {
        bytesInFlight_ -= sizes_[answered_];
        ++answered_;
    }
    fill(i);
    return session_.readReply();
}

Reply Pop3Session::command(std::string_view text) {
    send(text); // a failed send ends the connection, and the read below then gives "000"
    return readReply();
}

LineRead Pop3Session::readDataLine(std::string& line) { return connection_.readLine(line, dataPieceLimit); }

bool Pop3Session::readList(std::size_t maxLines, std::size_t maxBytes,
                           const std::function<void(std::string_view)>& take) {
    std::string piece;
    std::string line;
    std::size_t bytes = 0;
    for (std::size_t lines = 0; lines <= maxLines;) {
        const LineRead got = readDataLine(piece);
        if (got != LineRead::line && got != LineRead::piece) return false;
        // A line without end is read only so far: it would otherwise hold the program for ever.
        bytes += piece.size() + (got == LineRead::line ? 2 : 0);
        if (bytes > maxBytes) break;
        line.append(piece, 0, dataPieceLimit - std::min(line.size(), dataPieceLimit));
        if (got == LineRead::piece) continue;
        if (line == ".") return true;
        ++lines;
        take(line.starts_with('.') ? std::string_view(line).substr(1) : std::string_view(line));
        line.clear();
    }
    // Broken: the rest of the list would be read as replies, so nothing more is read at all.
    listBroken_ = true;
    connection_.drop();
    return false;
}

Reply Pop3Session::askCapabilities() {
    capabilities_ = Capabilities{};
    Reply reply = command("CAPA");
    Capabilities found;
    const bool listed = reply.ok() && readList(capabilityLineLimit, capabilityByteLimit, [&found](std::string_view line) {
        const ShortText name(line.substr(0, line.find(' ')));
        found.stls = found.stls || sameText(name, "STLS");
        found.pipelining = found.pipelining || sameText(name, "PIPELINING");
        found.uidl = found.uidl || sameText(name, "UIDL");
        found.top = found.top || sameText(name, "TOP");
        if (sameText(name, "SASL")) addSaslMechanisms(line, found.sasl);
    });
    if (!listed) return reply;
    found.known = true;
    capabilities_ = found;
    return reply;
}

bool Pop3Session::askUniqueIds(std::size_t count, std::map<std::size_t, std::string>& ids,
                               std::set<std::size_t>* repeated, std::size_t statCount) {
    send("UIDL");
    return readUniqueIds(count, ids, repeated, statCount);
}

bool Pop3Session::readUniqueIds(std::size_t count, std::map<std::size_t, std::string>& ids,
                                std::set<std::size_t>* repeated, std::size_t statCount) {
    ids.clear();
    if (repeated != nullptr) repeated->clear();
    if (!readReply().ok()) return false;
    // Every line is read to the list's end, so the replies after it stay in step; only the ids of
    // messages 1 to count are kept. Of the others only a hash is kept, enough to see an id given twice
    // (a hash shared by chance makes a message look repeated: it is then left alone, never mistaken).
    std::vector<std::size_t> hashes;
    const std::size_t maxLines = statCount > 0 ? std::min(statCount + uidLineMargin, uidLineLimit) : uidLineLimit;
    const bool listed = readList(maxLines, maxLines * uidLineBytes, [&ids, &hashes, count](std::string_view line) {
        // "n id": the id is the rest of the line; a line without a number names no message.
        const std::size_t space = line.find(' ');
        std::size_t n = 0;
        bool number = space != std::string_view::npos && space > 0 && space <= 9;
        for (std::size_t i = 0; number && i < space; ++i) {
            number = line[i] >= '0' && line[i] <= '9';
            n = n * 10 + static_cast<std::size_t>(line[i] - '0');
        }
        const std::string_view id = number ? line.substr(space + 1) : std::string_view();
        if (id.empty() || id.size() > uniqueIdLimit) return;
        hashes.push_back(std::hash<std::string_view>{}(id));
        if (n >= 1 && n <= count) ids[n] = std::string(id);
    });
    if (!listed) {
        ids.clear();
        return false;
    }
    if (repeated != nullptr) {
        std::sort(hashes.begin(), hashes.end());
        for (const auto& [n, id] : ids) {
            const auto same = std::equal_range(hashes.begin(), hashes.end(), std::hash<std::string_view>{}(id));
            if (same.second - same.first > 1) repeated->insert(n);
        }
    }
    return true;
}

TlsStart Pop3Session::startTls(const TlsPolicy& policy, Reply& reply, TlsOutcome& outcome) {
    outcome = TlsOutcome{};
    reply = command("STLS");
    if (!reply.ok()) return TlsStart::refused;
    capabilities_ = Capabilities{};
    if (connection_.buffered() != 0) {
        connection_.drop();
        return TlsStart::injected;
    }
    return connection_.startTls(policy, outcome) ? TlsStart::secured : TlsStart::failed;
}

} // namespace quillbox
