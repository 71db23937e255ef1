// Header values: RFC 2047 encoded words, raw UTF-8, and the From field's fit.
#include <algorithm>

#include "mailtext/decode_text.h"
#include "mailtext/display_decode.h"
#include "support/base64.h"
#include "support/charset.h"

namespace quillbox {

using namespace detail;

namespace {

struct EncodedWord {
    std::string_view charset;
    std::string bytes;
    std::size_t end = 0; // just past its "?="
};

// RFC 2047 token characters: printable ASCII but space and the especials ()<>@,;:"/[]?.=
bool isTokenChar(char c) {
    return c > ' ' && c < 0x7F && std::string_view("()<>@,;:\"/[]?.=").find(c) == std::string_view::npos;
}

bool decodeQWord(std::string_view text, std::string& bytes) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') {
            bytes += ' ';
        } else if (text[i] == '=') {
            if (i + 2 >= text.size() || !isHexDigit(static_cast<unsigned char>(text[i + 1])) ||
                !isHexDigit(static_cast<unsigned char>(text[i + 2])))
                return false;
            bytes += static_cast<char>(hexValue(static_cast<unsigned char>(text[i + 1])) * 16 +
                                       hexValue(static_cast<unsigned char>(text[i + 2])));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return true;
}

bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool decodeBWord(std::string_view text, std::string& bytes) {
    std::size_t data = 0;
    while (data < text.size() && isBase64Char(text[data])) ++data;
    for (std::size_t i = data; i < text.size(); ++i)
        if (text[i] != '=') return false; // only padding may follow the data
    if (data % 4 == 1) return false;      // six bits are no byte
    bytes = decodeBase64(text);
    return true;
}

// The encoded word that starts at raw[at] ("=?"), when it is one.
bool parseEncodedWord(std::string_view raw, std::size_t at, EncodedWord& word) {
    std::size_t i = at + 2;
    // The charset, with an RFC 2231 language behind a "*" (a token character itself).
    while (i < raw.size() && isTokenChar(raw[i])) ++i;
    if (i == at + 2 || i + 2 >= raw.size() || raw[i] != '?' || raw[i + 2] != '?') return false;
    const char encoding = raw[i + 1];
    word.charset = raw.substr(at + 2, i - at - 2);
    const std::size_t textStart = i + 3;
    i = textStart;
    while (i < raw.size() && raw[i] != '?' && raw[i] > ' ' && raw[i] < 0x7F) ++i;
    if (i + 1 >= raw.size() || raw[i] != '?' || raw[i + 1] != '=') return false;
    const std::string_view text = raw.substr(textStart, i - textStart);
    word.bytes.clear();
    word.end = i + 2;
    if (encoding == 'Q' || encoding == 'q') return decodeQWord(text, word.bytes);
    if (encoding == 'B' || encoding == 'b') return decodeBWord(text, word.bytes);
    return false;
}

} // namespace

std::string decodeHeaderText(std::string_view raw) {
    const bool utf8 = isUtf8(raw, true);
    std::u32string text;
    text.reserve(raw.size());
    const auto literal = [&](std::string_view part) {
        if (utf8) decodeUtf8(part, text);
        else appendAsTheyStand(text, part);
    };
    std::string wordBytes; // adjacent words of one charset, decoded together
    std::string_view wordCharset;
    std::string wordName; // its name for the converter, to tell whether the next word has the same
    bool inWord = false;
    const auto flushWord = [&] {
        if (inWord && !decodeCharset(wordCharset, wordBytes, text)) appendUndeclared(text, wordBytes);
        wordBytes.clear();
        inWord = false;
    };
    std::size_t literalStart = 0;
    EncodedWord word;
    for (std::size_t i = 0; i < raw.size();) {
        if (raw[i] != '=' || i + 1 >= raw.size() || raw[i + 1] != '?' || !parseEncodedWord(raw, i, word)) {
            ++i;
            continue;
        }
        const std::string_view between = raw.substr(literalStart, i - literalStart);
        const bool blanksOnly = std::all_of(between.begin(), between.end(), isCharBlank);
        if (!(inWord && blanksOnly)) {
            flushWord();
            literal(between);
        }
        std::string name = charsetLookupName(word.charset);
        if (inWord && !name.empty() && name == wordName) {
            wordBytes += word.bytes;
        } else {
            flushWord();
            wordCharset = word.charset;
            wordName = std::move(name);
            wordBytes = word.bytes;
            inWord = true;
        }
        i = literalStart = word.end;
    }
    flushWord();
    literal(raw.substr(literalStart));
    return screenText(text);
}

std::string fitAddress(std::string_view from, std::size_t width) {
    if (from.size() <= width) return std::string(from);
    const std::size_t open = from.rfind('<');
    const std::size_t close = open == std::string_view::npos ? open : from.find('>', open);
    if (close == std::string_view::npos) return std::string(from.substr(0, width));
    const std::string_view address = from.substr(open, close - open + 1);
    if (address.size() + 2 > width) return std::string(address.substr(0, width));
    std::string_view name = from.substr(0, open);
    const auto trim = [](std::string_view& t) {
        while (!t.empty() && isCharBlank(t.front())) t.remove_prefix(1);
        while (!t.empty() && isCharBlank(t.back())) t.remove_suffix(1);
    };
    trim(name);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    name = name.substr(0, width - address.size() - 1);
    trim(name);
    return name.empty() ? std::string(address) : std::string(name) + " " + std::string(address);
}

} // namespace quillbox
