#include "net/tcp.h"

#include <algorithm>
#include <cstring>

#include "net/socket_binding.h"
#include "support/clock.h"
#include "support/text.h"

namespace quillbox {

using namespace binding;

namespace {

constexpr int connectPollMs = 10;

// Takes count bytes that a look-ahead has already seen. They are queued, so this does not wait; the loop
// only guards against a platform handing them over in parts. False when the link failed meanwhile.
bool takeSeen(TcpLink link, char* buffer, int count) {
    int taken = 0;
    while (taken < count) {
        int got = bindRecv(link, buffer + taken, count - taken);
        if (got <= 0) return false;
        taken += got;
    }
    return true;
}

// The bytes that receiveLine's last look-ahead saw and that have not been taken since. They are still the
// next bytes on the link, so the next lines can be found in them without another look; only a line end
// found there is trusted, anything else looks again. Every other read forgets them.
struct LookAhead {
    TcpLink link = noLink;
    int start = 0;
    int end = 0;
    char bytes[16384];
};
LookAhead lookAhead;

void forgetLookAhead() {
    lookAhead.link = noLink;
    lookAhead.start = lookAhead.end = 0;
}

bool lookAheadHolds(TcpLink link) { return lookAhead.link == link && lookAhead.start < lookAhead.end; }

bool giveLine(char* buffer, std::int32_t length, bool whole, LineInfo* info) {
    buffer[length] = '\0';
    if (info) {
        info->length = length;
        info->wholeLine = whole;
    }
    return true;
}

} // namespace

void netStartup() { bindStartup(); }

bool isDottedAddress(const ShortText& host) {
    int dots = 0;
    for (std::size_t i = 0; i < host.length(); ++i) {
        if (host[i] == '.') ++dots;
    }
    if (dots != 3) return false;
    ShortText rest = host;
    for (int field = 0; field < 4; ++field) {
        ShortText text = field < 3 ? splitToken(rest, '.') : rest;
        std::int32_t value = 0;
        if (!parseWholeNumber(text, value)) return false;
    }
    return true;
}

bool resolveHost(const ShortText& host, ServerAddress& address) {
    address = ServerAddress{};
    address.family = 2;
    if (isDottedAddress(host)) {
        // Whatever the converter makes of it, rejected text included (all ones), is the address.
        address.address = bindInetAddr(host.c_str());
        return true;
    }
    std::uint32_t found = 0;
    if (!bindResolve(host.c_str(), found)) return false;
    address.address = found;
    return true;
}

std::uint16_t portToNetwork(std::uint16_t port) {
    // Lay the bytes out high byte first, whatever the host's own order.
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
    std::uint16_t network = 0;
    std::memcpy(&network, bytes, sizeof network);
    return network;
}

TcpLink createLink() {
    forgetLookAhead(); // a new socket may carry the number of an old one
    return bindCreate();
}

int openLink(TcpLink& link, const ServerAddress& address, std::int32_t timeLimit) {
    const std::int32_t start = secondsNow();
    const ServerAddress target = address;
    // The connect runs without blocking, so the wait below needs no thread and the time limit can end it
    // without leaving anything behind that still uses the socket.
    ConnectState state = bindStartConnect(link, target);
    while (state == ConnectState::pending && !timeLimitPassed(timeLimit, start)) {
        state = bindPollConnect(link, connectPollMs);
    }
    if (timeLimitPassed(timeLimit, start)) {
        closeLink(link);
        return -1;
    }
    bindMakeBlocking(link);
    return state == ConnectState::connected ? 0 : -1;
}

void sendText(TcpLink link, const ShortText& text) {
    bindSend(link, text.data(), static_cast<int>(text.length()));
}

bool dataWaiting(TcpLink link) {
    // A read on no link fails at once, so it counts as readable and its caller learns the link is dead.
    return link == noLink || lookAheadHolds(link) || bindPollReadable(link, 0);
}

bool waitForData(TcpLink link, int timeoutMs) {
    return link == noLink || lookAheadHolds(link) || bindPollReadable(link, timeoutMs);
}

int receiveByte(TcpLink link, std::uint8_t& byte) {
    forgetLookAhead();
    char c = 0;
    int got = bindRecv(link, &c, 1);
    if (got == 1) byte = static_cast<std::uint8_t>(c);
    return got > 0 ? 1 : got;
}

std::int32_t peekBytes(TcpLink link, char* buffer, std::int32_t size) {
    if (link == noLink || buffer == nullptr || size < 1) return -1;
    forgetLookAhead();
    int seen = bindPeek(link, buffer, size);
    return seen < 0 ? -1 : seen;
}

bool takeBytes(TcpLink link, char* buffer, std::int32_t count) {
    forgetLookAhead();
    return link != noLink && takeSeen(link, buffer, count);
}

bool receiveLine(TcpLink link, char* buffer, std::int32_t size, bool& closed, LineInfo* info) {
    if (buffer == nullptr || size < 2) return false;
    const int room = size - 1;
    if (lookAheadHolds(link)) {
        const char* seenStart = lookAhead.bytes + lookAhead.start;
        const int seenCount = std::min(lookAhead.end - lookAhead.start, room);
        const void* lf = std::memchr(seenStart, '\n', static_cast<std::size_t>(seenCount));
        if (lf != nullptr) {
            const int i = static_cast<int>(static_cast<const char*>(lf) - seenStart);
            closed = false;
            lookAhead.start += i + 1;
            if (!takeSeen(link, buffer, i + 1)) {
                forgetLookAhead();
                closed = true;
                return false;
            }
            const int length = (i > 0 && buffer[i - 1] == '\r') ? i - 1 : i;
            return giveLine(buffer, length, true, info);
        }
    }
    forgetLookAhead();
    if (!dataWaiting(link)) return false;
    closed = false;
    // One wide look: the first size - 1 bytes are this call's, the rest spare the next lines a look.
    const int peeked = bindPeek(link, lookAhead.bytes, static_cast<int>(sizeof lookAhead.bytes));
    if (peeked <= 0) {
        // A receive error is as final as the peer's close: reporting it as closed ends every wait.
        closed = true;
        return false;
    }
    const int seen = std::min(peeked, room);
    std::memcpy(buffer, lookAhead.bytes, static_cast<std::size_t>(seen));
    buffer[seen] = '\0';
    lookAhead.link = link;
    lookAhead.end = peeked;
    // The search covers every byte seen: a NUL byte is data, not the end of what arrived.
    const void* lf = std::memchr(buffer, '\n', static_cast<std::size_t>(seen));
    const void* cr = std::memchr(buffer, '\r', static_cast<std::size_t>(seen));

    if (lf != nullptr) {
        const int i = static_cast<int>(static_cast<const char*>(lf) - buffer);
        lookAhead.start = i + 1;
        if (!takeSeen(link, buffer, i + 1)) {
            forgetLookAhead();
            closed = true;
            return false;
        }
        const int length = (i > 0 && buffer[i - 1] == '\r') ? i - 1 : i;
        return giveLine(buffer, length, true, info);
    }
    if (cr != nullptr) {
        const int j = static_cast<int>(static_cast<const char*>(cr) - buffer);
        forgetLookAhead(); // the LF check below may take a byte more
        if (!takeSeen(link, buffer, j + 1)) {
            closed = true;
            return false;
        }
        if (j == seen - 1 && bindPollReadable(link, 0)) {
            // The LF of a CR LF pair that came in two pieces belongs to this line; any other byte is the
            // start of the next line and stays on the link.
            char next = 0;
            if (bindPeek(link, &next, 1) == 1 && next == '\n') bindRecv(link, &next, 1);
        }
        return giveLine(buffer, j, true, info);
    }
    if (seen == room) {
        // A full buffer without a line end: hand it over as a piece so the reader keeps moving.
        lookAhead.start = room;
        if (!takeSeen(link, buffer, room)) {
            forgetLookAhead();
            closed = true;
            return false;
        }
        return giveLine(buffer, room, false, info);
    }
    return false;
}

void closeLink(TcpLink& link) {
    if (link == noLink) return;
    if (lookAhead.link == link) forgetLookAhead();
    bindClose(link);
    link = noLink;
}

} // namespace quillbox
