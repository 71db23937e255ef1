#include "mailtext/display_decode.h"

#include <algorithm>
#include <cstdint>

#include "support/base64.h"
#include "support/charset.h"
#include "support/cp437.h"
#include "support/cp437_text.h"

namespace quillbox {

namespace {

// Multipart inside multipart deeper than this is skipped: each level costs a boundary test per line.
constexpr std::size_t deepestNesting = 16;

bool isHexDigit(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    return static_cast<int>(c - 'A' + 10);
}
char32_t lowerAscii(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
bool isAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlnum(char32_t c) { return isAsciiLetter(c) || (c >= '0' && c <= '9'); }

std::string lowerText(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(lowerAscii(static_cast<unsigned char>(c)));
    return lower;
}

char32_t unit(char c) { return static_cast<unsigned char>(c); }
char32_t unit(char32_t c) { return c; }

// Where the lower-case ASCII needle starts in text at from or later, ignoring case; npos when nowhere.
template <class Text>
std::size_t findCaseless(const Text& text, std::size_t from, std::string_view needle) {
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && lowerAscii(unit(text[i + k])) == unit(needle[k])) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

// Bytes with no declared charset are code page 437: each becomes the code point of its glyph, so that
// it comes back as the same byte. Line ends and tabs stay what they are, and the bytes a console acts
// on become control characters, which the screen form turns into '?'.
void appendAsTheyStand(std::u32string& out, std::string_view bytes) {
    for (char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        const bool control = byte == 0 || byte == 7 || byte == 8 || byte == 9 || byte == 10 || byte == 13 || byte == 27;
        out += (byte >= 0x20 && byte < 0x7F) || control ? static_cast<char32_t>(byte) : cp437ToUnicode(byte);
    }
}

std::u32string toUnicode(std::string_view bytes, std::string_view charset) {
    std::u32string text;
    text.reserve(bytes.size());
    if (charset.empty() || !decodeCharset(charset, bytes, text)) appendAsTheyStand(text, bytes);
    return text;
}

// One line of screen text; a tab is a blank.
std::string screenText(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) appendUnicodeAsCp437(out, cp == '\t' ? U' ' : cp);
    return out;
}

// ---- Encoded words --------------------------------------------------------------------------------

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

// ---- MIME entities ------------------------------------------------------------------------------------

struct Entity {
    std::string type = "text", subtype = "plain";
    std::string charset, boundary, encoding;
};

bool isCharBlank(char c) { return c == ' ' || c == '\t'; }

void skipBlanks(std::string_view text, std::size_t& i) {
    while (i < text.size() && isCharBlank(text[i])) ++i;
}

// A Content-Type value: type/subtype and the parameters behind it (quoted or not, names in any case).
void parseContentType(std::string_view value, Entity& entity) {
    std::size_t i = 0;
    skipBlanks(value, i);
    const std::size_t typeStart = i;
    while (i < value.size() && value[i] != '/' && value[i] != ';' && !isCharBlank(value[i])) ++i;
    std::string type = lowerText(value.substr(typeStart, i - typeStart));
    skipBlanks(value, i);
    if (i < value.size() && value[i] == '/') {
        ++i;
        skipBlanks(value, i);
        const std::size_t subStart = i;
        while (i < value.size() && value[i] != ';' && !isCharBlank(value[i])) ++i;
        std::string subtype = lowerText(value.substr(subStart, i - subStart));
        if (!type.empty() && !subtype.empty()) {
            entity.type = type;
            entity.subtype = subtype;
        }
    }
    while (i < value.size()) {
        while (i < value.size() && (value[i] == ';' || isCharBlank(value[i]))) ++i;
        const std::size_t nameStart = i;
        while (i < value.size() && value[i] != '=' && value[i] != ';' && !isCharBlank(value[i])) ++i;
        const std::string name = lowerText(value.substr(nameStart, i - nameStart));
        skipBlanks(value, i);
        if (i >= value.size() || value[i] != '=') continue;
        ++i;
        skipBlanks(value, i);
        std::string parameter;
        if (i < value.size() && value[i] == '"') {
            for (++i; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                parameter += value[i];
            }
            ++i;
        } else {
            while (i < value.size() && value[i] != ';' && !isCharBlank(value[i])) parameter += value[i++];
        }
        if (name == "charset") entity.charset = parameter;
        else if (name == "boundary") entity.boundary = parameter;
    }
}

// The entity that header lines [begin, end) describe; mime tells whether any MIME field was there.
Entity parseEntity(const std::vector<std::string>& lines, std::size_t begin, std::size_t end, bool& mime) {
    Entity entity;
    mime = false;
    std::string contentType;
    std::string* field = nullptr; // the value a folded line continues
    for (std::size_t i = begin; i < end; ++i) {
        const std::string& line = lines[i];
        if (!line.empty() && isCharBlank(line[0])) {
            if (field != nullptr) *field += line;
            continue;
        }
        field = nullptr;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = lowerText(line.substr(0, colon));
        while (!name.empty() && isCharBlank(name.back())) name.pop_back();
        if (name == "content-type") {
            contentType = line.substr(colon + 1);
            field = &contentType;
            mime = true;
        } else if (name == "content-transfer-encoding") {
            entity.encoding = line.substr(colon + 1);
            field = &entity.encoding;
            mime = true;
        } else if (name == "mime-version") {
            mime = true;
        }
    }
    parseContentType(contentType, entity);
    std::string& encoding = entity.encoding;
    encoding.erase(std::remove_if(encoding.begin(), encoding.end(), isCharBlank), encoding.end());
    encoding = lowerText(encoding);
    return entity;
}

// The lines of a text part, [begin, end) of the body.
struct PartLines {
    Entity entity;
    std::size_t begin = 0, end = 0;
    bool found = false;
    bool ended = false; // its closing boundary came
};

struct Walk {
    PartLines plain, html;
    bool structureEnded = false; // the outermost closing boundary came
};

// The frame whose boundary the line is ("--boundary" or "--boundary--", blanks after it allowed), the
// innermost first; -1 for none.
int delimiterOf(const std::vector<std::string>& frames, const std::string& line, bool& close) {
    if (line.size() < 2 || line[0] != '-' || line[1] != '-') return -1;
    for (std::size_t j = frames.size(); j-- > 0;) {
        const std::string& boundary = frames[j];
        if (line.compare(2, boundary.size(), boundary) != 0) continue;
        std::string_view rest = std::string_view(line).substr(2 + boundary.size());
        close = rest.substr(0, 2) == "--";
        if (close) rest.remove_prefix(2);
        if (std::all_of(rest.begin(), rest.end(), isCharBlank)) return static_cast<int>(j);
    }
    return -1;
}

// Finds the first text/plain and the first text/html part of a multipart body, as far as the lines go.
Walk walkMultipart(const std::vector<std::string>& body, const std::string& boundary) {
    Walk walk;
    std::vector<std::string> frames{boundary};
    enum class Place { outside, header, content } place = Place::outside;
    std::size_t headerBegin = 0;
    PartLines* collecting = nullptr;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const std::string& line = body[i];
        bool close = false;
        const int frame = delimiterOf(frames, line, close);
        if (frame >= 0) {
            if (collecting != nullptr) {
                collecting->end = i;
                collecting->ended = true;
                if (collecting == &walk.plain) return walk;
                collecting = nullptr;
            }
            frames.resize(static_cast<std::size_t>(frame) + 1);
            if (close) {
                frames.pop_back();
                place = Place::outside; // the epilogue of this level, or the rest of the level above
                if (frames.empty()) {
                    walk.structureEnded = true;
                    return walk;
                }
            } else {
                place = Place::header;
                headerBegin = i + 1;
            }
            continue;
        }
        if (place != Place::header || !line.empty()) continue;
        bool mime;
        Entity part = parseEntity(body, headerBegin, i, mime);
        place = Place::content;
        if (part.type == "multipart" && !part.boundary.empty()) {
            if (frames.size() < deepestNesting) {
                frames.push_back(part.boundary);
                place = Place::outside;
            }
        } else if (part.type == "text" && (part.subtype == "plain" || (part.subtype == "html" && !walk.html.found))) {
            collecting = part.subtype == "plain" ? &walk.plain : &walk.html;
            *collecting = PartLines{std::move(part), i + 1, body.size(), true, false};
        }
    }
    return walk;
}

std::string transferDecode(const std::vector<std::string>& lines, const PartLines& part) {
    const auto first = lines.begin() + static_cast<std::ptrdiff_t>(part.begin);
    const auto last = lines.begin() + static_cast<std::ptrdiff_t>(part.end);
    const std::string& encoding = part.entity.encoding;
    if (encoding == "quoted-printable") return decodeQuotedPrintable(std::vector<std::string>(first, last));
    std::string bytes;
    if (encoding == "base64") {
        std::string joined;
        for (auto line = first; line != last; ++line) joined += *line;
        return decodeBase64(joined);
    }
    for (auto line = first; line != last; ++line) {
        bytes += *line;
        bytes += '\n';
    }
    return bytes;
}

// The charset an HTML document names for itself (<meta charset="..."> or its http-equiv form).
std::string metaCharset(std::string_view html) {
    // Only the head can say it; the first 8 KiB hold any head that says it.
    html = html.substr(0, 8192);
    const std::size_t at = findCaseless(html, 0, "charset");
    if (at == std::string_view::npos) return {};
    std::size_t i = at + 7;
    skipBlanks(html, i);
    if (i >= html.size() || html[i] != '=') return {};
    ++i;
    skipBlanks(html, i);
    if (i < html.size() && (html[i] == '"' || html[i] == '\'')) ++i;
    std::string charset;
    while (i < html.size() && (isAsciiAlnum(static_cast<unsigned char>(html[i])) || html[i] == '-' || html[i] == '_'))
        charset += html[i++];
    return charset;
}

// Splits text into screen lines, at most wanted; complete when that many whole lines came or the text
// ended (ended: its last line is whole even without a line end).
void takeLines(std::u32string_view text, bool ended, std::size_t wanted, MessageText& result) {
    std::size_t whole = 0;
    std::u32string line;
    for (std::size_t i = 0; i < text.size() && result.lines.size() < wanted; ++i) {
        if (text[i] == '\n') {
            result.lines.push_back(screenText(line));
            ++whole;
            line.clear();
        } else if (text[i] != '\r') {
            line += text[i];
        }
    }
    if (result.lines.size() < wanted && !line.empty()) result.lines.push_back(screenText(line));
    result.complete = whole >= wanted || ended;
}

// ---- HTML -----------------------------------------------------------------------------------------------

// Latin-1's named references, one for each code point from U+00A0.
constexpr std::string_view latin1Entities[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
    "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
    "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
    "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
    "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
    "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
    "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

struct NamedEntity {
    std::string_view name;
    char32_t cp;
};
constexpr NamedEntity otherEntities[] = {
    {"amp", '&'},       {"lt", '<'},        {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
    {"OElig", 0x152},   {"oelig", 0x153},   {"Scaron", 0x160},  {"scaron", 0x161},  {"Yuml", 0x178},
    {"fnof", 0x192},    {"circ", 0x2C6},    {"tilde", 0x2DC},   {"ensp", 0x2002},   {"emsp", 0x2003},
    {"thinsp", 0x2009}, {"zwnj", 0x200C},   {"zwj", 0x200D},    {"lrm", 0x200E},    {"rlm", 0x200F},
    {"ndash", 0x2013},  {"mdash", 0x2014},  {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"sbquo", 0x201A},
    {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"bdquo", 0x201E},  {"dagger", 0x2020}, {"Dagger", 0x2021},
    {"bull", 0x2022},   {"hellip", 0x2026}, {"permil", 0x2030}, {"prime", 0x2032},  {"Prime", 0x2033},
    {"lsaquo", 0x2039}, {"rsaquo", 0x203A}, {"euro", 0x20AC},   {"trade", 0x2122},  {"larr", 0x2190},
    {"uarr", 0x2191},   {"rarr", 0x2192},   {"darr", 0x2193},   {"minus", 0x2212},  {"infin", 0x221E},
    {"asymp", 0x2248},  {"ne", 0x2260},     {"le", 0x2264},     {"ge", 0x2265},
};

char32_t namedEntity(std::u32string_view name) {
    const auto same = [&](std::string_view known) {
        return known.size() == name.size() && std::equal(known.begin(), known.end(), name.begin(),
                                                         [](char a, char32_t b) { return static_cast<char32_t>(a) == b; });
    };
    for (std::size_t i = 0; i < std::size(latin1Entities); ++i)
        if (same(latin1Entities[i])) return static_cast<char32_t>(0xA0 + i);
    for (const NamedEntity& entity : otherEntities)
        if (same(entity.name)) return entity.cp;
    return 0;
}

// The character reference at html[at] ("&"): its character and length, or length 0 when it is none.
std::size_t characterReference(std::u32string_view html, std::size_t at, char32_t& cp) {
    std::size_t i = at + 1;
    if (i < html.size() && html[i] == '#') {
        ++i;
        const bool hex = i < html.size() && (html[i] == 'x' || html[i] == 'X');
        if (hex) ++i;
        const std::size_t digitsStart = i;
        std::uint32_t value = 0;
        while (i < html.size() && (hex ? isHexDigit(html[i]) : html[i] >= '0' && html[i] <= '9')) {
            if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(hexValue(html[i]));
            ++i;
        }
        if (i == digitsStart) return 0;
        if (i < html.size() && html[i] == ';') ++i;
        std::u32string windows;
        if (value >= 0x80 && value <= 0x9F && decodeCharset("windows-1252", std::string(1, static_cast<char>(value)), windows))
            cp = windows[0]; // as browsers read them: Windows' punctuation, not C1 controls
        else
            cp = value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ? U'\uFFFD' : value;
        return i - at;
    }
    while (i < html.size() && i - at <= 8 && isAsciiAlnum(html[i])) ++i;
    if (i >= html.size() || html[i] != ';') return 0;
    cp = namedEntity(html.substr(at + 1, i - at - 1));
    return cp == 0 ? 0 : i + 1 - at;
}

// The text of a document as it is written: blanks run together, lines broken by the tags.
class TextWriter {
public:
    void character(char32_t c) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0xA0) {
            blank_ = true;
            return;
        }
        if (blank_ && !atLineStart()) text_ += ' ';
        blank_ = false;
        text_ += c;
    }
    void blank() { blank_ = true; }
    // A break that only ends a line holding text.
    void softBreak() {
        blank_ = false;
        if (!atLineStart()) text_ += '\n';
    }
    // <br>: one more line end, but no empty line at the start and never two in a row.
    void hardBreak() {
        blank_ = false;
        const std::size_t n = text_.size();
        if (n == 0 || (n >= 2 && text_[n - 1] == '\n' && text_[n - 2] == '\n')) return;
        text_ += '\n';
    }
    std::u32string take() { return std::move(text_); }

private:
    bool atLineStart() const { return text_.empty() || text_.back() == '\n'; }
    std::u32string text_;
    bool blank_ = false;
};

constexpr std::string_view blockTags[] = {
    "address", "article", "aside", "blockquote", "center", "dd", "div", "dl", "dt", "fieldset", "figcaption",
    "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "li", "main", "nav",
    "ol", "p", "pre", "section", "table", "tbody", "tfoot", "thead", "tr", "ul",
};

// Past the ">" that ends the tag whose name ends at html[from]; npos when the tag never ends. A quoted
// attribute value may hold a ">".
std::size_t tagEnd(std::u32string_view html, std::size_t from) {
    char32_t quote = 0;
    bool afterEquals = false;
    for (std::size_t i = from; i < html.size(); ++i) {
        const char32_t c = html[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '>') {
            return i + 1;
        } else if ((c == '"' || c == '\'') && afterEquals) {
            quote = c;
        }
        if (quote == 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r') afterEquals = c == '=';
    }
    return std::u32string_view::npos;
}

} // namespace

// ---- Public ---------------------------------------------------------------------------------------------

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
    bool inWord = false;
    const auto flushWord = [&] {
        if (inWord && !decodeCharset(wordCharset, wordBytes, text)) appendAsTheyStand(text, wordBytes);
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
        const std::string_view charset = canonicalCharset(word.charset);
        if (inWord && !charset.empty() && charset == canonicalCharset(wordCharset)) {
            wordBytes += word.bytes;
        } else {
            flushWord();
            wordCharset = word.charset;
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

CapturedMessage splitCapture(std::string_view capture) {
    CapturedMessage message;
    bool inHeader = true;
    std::size_t start = 0;
    while (start < capture.size()) {
        std::size_t end = capture.find('\n', start);
        const bool lineEnd = end != std::string_view::npos;
        if (!lineEnd) end = capture.size();
        std::string_view line = capture.substr(start, end - start);
        if (lineEnd && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = lineEnd ? end + 1 : end;
        if (inHeader && line.empty()) inHeader = false;
        else (inHeader ? message.header : message.body).emplace_back(line);
    }
    message.closed = !message.body.empty() && message.body.back() == ".";
    return message;
}

MessageText messageText(const CapturedMessage& message, std::size_t wanted) {
    MessageText result;
    bool mime;
    const Entity top = parseEntity(message.header, 0, message.header.size(), mime);
    if (!mime) {
        // Mail from before MIME shows its bytes as they stand, the POP3 framing undone: no closing "."
        // line, no dot doubled at a line's start.
        result.textStart = 0;
        for (std::size_t i = 0; i < message.messageLines() && result.lines.size() < wanted; ++i) {
            const std::string& raw = message.body[i];
            std::u32string line;
            appendAsTheyStand(line, !raw.empty() && raw[0] == '.' ? std::string_view(raw).substr(1) : raw);
            result.lines.push_back(screenText(line));
        }
        result.complete = result.lines.size() >= wanted || message.closed;
        return result;
    }
    // The POP3 framing: the closing "." line, and a dot doubled at the start of every line that had one.
    std::vector<std::string> body(message.body.begin(), message.body.begin() + static_cast<std::ptrdiff_t>(message.messageLines()));
    for (std::string& line : body)
        if (!line.empty() && line[0] == '.') line.erase(0, 1);

    Walk walk;
    if (top.type == "multipart" && !top.boundary.empty()) {
        walk = walkMultipart(body, top.boundary);
    } else if (top.type == "text") {
        PartLines& part = top.subtype == "html" ? walk.html : walk.plain;
        part = PartLines{top, 0, body.size(), true, false};
    } else {
        result.complete = true; // a message that is not text has no lines to show
        return result;
    }
    const PartLines* part = walk.plain.found ? &walk.plain : walk.html.found ? &walk.html : nullptr;
    if (part == nullptr) {
        result.complete = walk.structureEnded;
        return result;
    }
    result.textStart = static_cast<long>(part->begin);
    const std::string bytes = transferDecode(body, *part);
    const bool html = part->entity.subtype == "html";
    std::string charset = part->entity.charset;
    if (html && charset.empty()) charset = metaCharset(bytes);
    std::u32string text = toUnicode(bytes, charset);
    if (html) text = htmlToText(text);
    takeLines(text, part->ended, wanted, result);
    return result;
}

std::string decodeQuotedPrintable(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& whole : lines) {
        std::string_view line = whole;
        while (!line.empty() && isCharBlank(line.back())) line.remove_suffix(1);
        const bool soft = !line.empty() && line.back() == '=';
        if (soft) line.remove_suffix(1);
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '=' && i + 2 < line.size() && isHexDigit(static_cast<unsigned char>(line[i + 1])) &&
                isHexDigit(static_cast<unsigned char>(line[i + 2]))) {
                bytes += static_cast<char>(hexValue(static_cast<unsigned char>(line[i + 1])) * 16 +
                                           hexValue(static_cast<unsigned char>(line[i + 2])));
                i += 2;
            } else {
                bytes += line[i];
            }
        }
        if (!soft) bytes += '\n';
    }
    return bytes;
}

std::u32string htmlToText(std::u32string_view html) {
    TextWriter writer;
    bool noHeadEnd = false; // once "</head" was not found after some point, it is found after none
    std::size_t i = 0;
    while (i < html.size()) {
        const char32_t c = html[i];
        if (c == '&') {
            char32_t cp;
            const std::size_t length = characterReference(html, i, cp);
            writer.character(length == 0 ? U'&' : cp);
            i += length == 0 ? 1 : length;
            continue;
        }
        if (c != '<') {
            writer.character(c);
            ++i;
            continue;
        }
        if (html.substr(i, 4) == U"<!--") {
            const std::size_t end = html.find(U"-->", i + 4);
            i = end == std::u32string_view::npos ? html.size() : end + 3;
            continue;
        }
        if (i + 1 < html.size() && (html[i + 1] == '!' || html[i + 1] == '?')) {
            const std::size_t end = html.find(U'>', i);
            i = end == std::u32string_view::npos ? html.size() : end + 1;
            continue;
        }
        const bool closing = i + 1 < html.size() && html[i + 1] == '/';
        std::size_t k = i + 1 + (closing ? 1 : 0);
        if (k >= html.size() || !isAsciiLetter(html[k])) {
            writer.character(c); // a "<" that opens no tag is text
            ++i;
            continue;
        }
        std::string name;
        for (; k < html.size() && isAsciiAlnum(html[k]); ++k)
            if (name.size() < 16) name += static_cast<char>(lowerAscii(html[k]));
        const std::size_t end = tagEnd(html, k);
        if (end == std::u32string_view::npos) break; // a tag cut off by the end of the text
        i = end;
        if (name == "br") {
            writer.hardBreak();
        } else if (name == "td" || name == "th") {
            writer.blank();
        } else if (std::find(std::begin(blockTags), std::end(blockTags), name) != std::end(blockTags)) {
            writer.softBreak();
        } else if (!closing && (name == "style" || name == "script" || name == "title")) {
            const std::size_t close = findCaseless(html, i, "</" + name);
            i = close == std::u32string_view::npos ? html.size() : close;
        } else if (!closing && name == "head") {
            std::size_t close = noHeadEnd ? std::u32string_view::npos : findCaseless(html, i, "</head");
            if (close == std::u32string_view::npos) {
                noHeadEnd = true;
                close = findCaseless(html, i, "<body"); // a head left open ends where the body begins
            }
            i = close == std::u32string_view::npos ? html.size() : close;
        }
    }
    return writer.take();
}

} // namespace quillbox
