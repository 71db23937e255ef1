// HTML reduced to the text a reader sees, and the charset a document names for itself.
#include <algorithm>
#include <cstdint>

#include "mailtext/decode_text.h"
#include "mailtext/display_decode.h"
#include "mailtext/mime.h"
#include "support/charset.h"

namespace quillbox {

using namespace detail;

namespace {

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
        return known.size() == name.size() &&
               std::equal(known.begin(), known.end(), name.begin(),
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
        if (value >= 0x80 && value <= 0x9F &&
            decodeCharset("windows-1252", std::string(1, static_cast<char>(value)), windows))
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

namespace detail {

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

} // namespace detail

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
