#include "terminal/key_decoder.h"

#include <algorithm>

#include "terminal/console.h"
#include "support/cp437.h"

namespace quillbox {

namespace {

constexpr char esc = '\x1b';
constexpr std::size_t longestSequence = 32; // longer "sequences" are line noise

int scanKey(int scan) { return keyScan + scan; }

// Keys named by the final byte of CSI or SS3 sequences ("ESC [ A", "ESC O P").
int finalByteKey(char final) {
    switch (final) {
    case 'A': return scanKey(scan::up);
    case 'B': return scanKey(scan::down);
    case 'C': return scanKey(scan::right);
    case 'D': return scanKey(scan::left);
    case 'H': return scanKey(scan::home);
    case 'F': return scanKey(scan::end);
    case 'P': return scanKey(scan::f1);
    case 'Q': return scanKey(scan::f1 + 1);
    case 'R': return scanKey(scan::f1 + 2);
    case 'S': return scanKey(scan::f1 + 3);
    case 'Z': return scanKey(scan::shiftTab);
    default: return -1;
    }
}

// Keys of the VT220 form "ESC [ n ~" (xterm, rxvt and the Linux console use the same numbers).
int tildeKey(int n) {
    switch (n) {
    case 1: case 7: return scanKey(scan::home);
    case 2: return scanKey(scan::insert);
    case 3: return scanKey(scan::del);
    case 4: case 8: return scanKey(scan::end);
    case 5: return scanKey(scan::pageUp);
    case 6: return scanKey(scan::pageDown);
    case 11: case 12: case 13: case 14: case 15: return scanKey(scan::f1 + n - 11); // F1-F5
    case 17: case 18: case 19: case 20: case 21: return scanKey(scan::f1 + 5 + n - 17); // F6-F10
    case 23: return scanKey(scan::f11);
    case 24: return scanKey(scan::f12);
    default: return -1;
    }
}

// PC scan codes of the letter keys, A to Z.
constexpr unsigned char letterScans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                           0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                           0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

} // namespace

int altLetterKey(char letter) {
    if (letter >= 'a' && letter <= 'z') return scanKey(letterScans[letter - 'a']);
    if (letter >= 'A' && letter <= 'Z') return scanKey(letterScans[letter - 'A']);
    return -1;
}

char letterOfAltKey(int key) {
    for (int i = 0; i < 26; ++i)
        if (key == scanKey(letterScans[i])) return static_cast<char>('a' + i);
    return 0;
}

void KeyDecoder::feed(std::string_view bytes) {
    if (pos_ > 0 && pos_ >= buf_.size() / 2) {
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    buf_.append(bytes);
}

void KeyDecoder::clear() {
    buf_.clear();
    pos_ = 0;
    afterCr_ = false;
}

KeyDecoder::Match KeyDecoder::decodeEscape(std::size_t& length, int& key) const {
    const std::size_t left = buf_.size() - pos_;
    auto at = [this](std::size_t i) { return buf_[pos_ + i]; };
    if (left < 2) return Match::Partial;
    const char kind = at(1);
    if (kind != '[' && kind != 'O') {
        // A letter in the same burst is Alt and that letter; before anything else ESC is the Escape key.
        const int alt = altLetterKey(kind);
        length = alt >= 0 ? 2 : 1;
        key = alt >= 0 ? alt : keys::escape;
        return Match::Complete;
    }
    if (left < 3) return Match::Partial;
    if (kind == '[' && at(2) == '[') { // Linux console F1-F5: ESC [ [ A..E
        if (left < 4) return Match::Partial;
        length = 4;
        key = (at(3) >= 'A' && at(3) <= 'E') ? scanKey(59 + at(3) - 'A') : -1;
        return Match::Complete;
    }
    // Parameter bytes, intermediate bytes, one final byte (SS3 takes the same shape in older xterms).
    std::size_t i = 2;
    bool privateParams = at(2) >= '<' && at(2) <= '?';
    int number = 0;
    bool firstParam = true;
    while (i < left && at(i) >= 0x30 && at(i) <= 0x3F) {
        if (at(i) == ';') firstParam = false;
        else if (firstParam && at(i) >= '0' && at(i) <= '9') number = std::min(number * 10 + (at(i) - '0'), 9999);
        ++i;
    }
    while (i < left && at(i) >= 0x20 && at(i) <= 0x2F) ++i;
    if (i >= left) {
        if (left >= longestSequence) {
            length = left;
            return Match::Invalid;
        }
        return Match::Partial;
    }
    const char final = at(i);
    if (final < 0x40 || final > 0x7E) { // broken off by a control byte: drop what came before it
        length = i;
        return Match::Invalid;
    }
    length = i + 1;
    if (privateParams) key = -1;
    else if (kind == '[' && final == '~') key = tildeKey(number);
    else if (kind == 'O' && final == 'M') key = keys::enter; // keypad Enter
    else key = finalByteKey(final);
    return Match::Complete;
}

KeyDecoder::Match KeyDecoder::decodeUtf8(std::size_t& length, int& key) const {
    const auto lead = static_cast<unsigned char>(buf_[pos_]);
    std::size_t need;
    char32_t cp;
    char32_t least;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2, cp = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3, cp = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        length = 1;
        return Match::Invalid;
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (pos_ + i >= buf_.size()) return Match::Partial;
        const auto b = static_cast<unsigned char>(buf_[pos_ + i]);
        if ((b & 0xC0) != 0x80) {
            length = 1;
            return Match::Invalid;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    length = need;
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return Match::Invalid;
    key = unicodeToCp437(cp);
    if (key < 0x20 && key != -1) key = -1; // a glyph of a control byte is not that control key
    return Match::Complete;
}

KeyDecoder::Result KeyDecoder::next(int elapsedMs) {
    while (pos_ < buf_.size()) {
        const auto b = static_cast<unsigned char>(buf_[pos_]);
        if (b != '\n') afterCr_ = false;
        if (b < 0x80 && b != esc) {
            ++pos_;
            switch (b) {
            case 0: continue;
            case 127: return {Status::Key, keys::backspace};
            case '\r': afterCr_ = true; return {Status::Key, keys::enter};
            case '\n':
                if (afterCr_) {
                    afterCr_ = false;
                    continue;
                }
                return {Status::Key, keys::enter};
            default: return {Status::Key, b};
            }
        }
        if (b >= 0x80 && text_.charset() != Charset::Utf8) {
            ++pos_;
            const int key = text_.keyOfByte(b);
            if (key >= 0) return {Status::Key, key};
            continue; // a byte the charset has no CP437 character for
        }
        std::size_t length = 0;
        int key = -1;
        Match m = b == esc ? decodeEscape(length, key) : decodeUtf8(length, key);
        if (m == Match::Partial) {
            if (elapsedMs < escapeWaitMs) return {Status::Partial, 0};
            // Nothing more came: a lone ESC is the Escape key, "ESC O" is Alt+O (no SS3 key follows),
            // anything else unfinished is dropped.
            const std::size_t left = buf_.size() - pos_;
            const bool loneEsc = left == 1 && b == esc;
            const bool altO = left == 2 && b == esc && buf_[pos_ + 1] == 'O';
            pos_ = buf_.size();
            if (loneEsc) return {Status::Key, keys::escape};
            if (altO) return {Status::Key, altLetterKey('O')};
            continue;
        }
        pos_ += length;
        if (m == Match::Complete && key >= 0) return {Status::Key, key};
    }
    return {Status::Empty, 0};
}

int KeyReader::sinceLastBytes() const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastBytes_);
    return static_cast<int>(std::min<long long>(ms.count(), 1'000'000));
}

bool KeyReader::waitForKey(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::string bytes;
    for (;;) {
        if (ready_) return true;
        KeyDecoder::Result r = decoder_.next(ended_ ? KeyDecoder::escapeWaitMs : sinceLastBytes());
        if (r.status == KeyDecoder::Status::Key) {
            ready_ = r.key;
            return true;
        }
        if (ended_) return false;
        int wait = -1;
        if (timeoutMs >= 0) {
            // Rounded up: a wait cut short by the rounding would spin on zero-time polls till the deadline.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = static_cast<int>(std::max<long long>(left, 0));
        }
        const bool partial = r.status == KeyDecoder::Status::Partial;
        if (partial) {
            int escLeft = std::max(1, KeyDecoder::escapeWaitMs - sinceLastBytes());
            wait = wait < 0 ? escLeft : std::min(wait, escLeft);
        }
        bytes.clear();
        switch (source_.read(bytes, wait)) {
        case KeySource::Read::Data:
            decoder_.feed(bytes);
            lastBytes_ = Clock::now();
            break;
        case KeySource::Read::End:
            ended_ = true;
            break;
        case KeySource::Read::Timeout:
            if (timeoutMs >= 0 && Clock::now() >= deadline &&
                !(partial && sinceLastBytes() >= KeyDecoder::escapeWaitMs))
                return false;
            break;
        }
    }
}

int KeyReader::nextKey() {
    if (!waitForKey(-1)) return -1;
    int key = *ready_;
    ready_.reset();
    return key;
}

bool KeyReader::takeIfReady(int key) {
    if (!waitForKey(0) || *ready_ != key) return false;
    ready_.reset();
    return true;
}

void KeyReader::discardPending() {
    ready_.reset();
    std::string bytes;
    while (!ended_) {
        bytes.clear();
        KeySource::Read r = source_.read(bytes, 0);
        if (r == KeySource::Read::End) ended_ = true;
        if (r != KeySource::Read::Data) break;
    }
    decoder_.clear();
}

} // namespace quillbox
