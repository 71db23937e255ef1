// MIME: field parameters (RFC 2045, RFC 2231), the walk through a message's parts to its text, and the
// transfer encodings.
#include <algorithm>
#include <cstdint>

#include "mailtext/decode_text.h"
#include "mailtext/display_decode.h"
#include "mailtext/mime.h"
#include "support/base64.h"
#include "support/charset.h"

namespace quillbox {

using namespace detail;

namespace {

// Multipart inside multipart deeper than this is skipped: each level costs a boundary test per line. A
// forwarded message inside forwarded messages is followed as deep.
constexpr std::size_t deepestNesting = 16;

// ---- Parameters ---------------------------------------------------------------------------------------

// One "name=value" of a field, its RFC 2231 name taken apart: "title*1*" is section 1, extended.
struct RawParameter {
    std::string name;
    long section = -1; // -1: not a continuation
    bool extended = false;
    std::string value;
};

// The type/subtype at the field's start (lower case; empty when there is none) and where it ends.
std::size_t parseType(std::string_view value, std::string& type, std::string& subtype) {
    std::size_t i = 0;
    skipBlanks(value, i);
    const std::size_t typeStart = i;
    while (i < value.size() && value[i] != '/' && value[i] != ';' && !isCharBlank(value[i])) ++i;
    type = lowerText(value.substr(typeStart, i - typeStart));
    skipBlanks(value, i);
    if (i < value.size() && value[i] == '/') {
        ++i;
        skipBlanks(value, i);
        const std::size_t subStart = i;
        while (i < value.size() && value[i] != ';' && !isCharBlank(value[i])) ++i;
        subtype = lowerText(value.substr(subStart, i - subStart));
    }
    return i;
}

// The parameters behind position i (quoted or not, names in any case).
std::vector<RawParameter> parseParameters(std::string_view value, std::size_t i) {
    std::vector<RawParameter> parameters;
    while (i < value.size()) {
        while (i < value.size() && (value[i] == ';' || isCharBlank(value[i]))) ++i;
        const std::size_t nameStart = i;
        while (i < value.size() && value[i] != '=' && value[i] != ';' && !isCharBlank(value[i])) ++i;
        std::string name = lowerText(value.substr(nameStart, i - nameStart));
        skipBlanks(value, i);
        if (i >= value.size() || value[i] != '=') continue;
        ++i;
        skipBlanks(value, i);
        RawParameter parameter;
        if (i < value.size() && value[i] == '"') {
            for (++i; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                parameter.value += value[i];
            }
            ++i;
        } else {
            while (i < value.size() && value[i] != ';' && !isCharBlank(value[i])) parameter.value += value[i++];
        }
        // RFC 2231: "name*" is extended, "name*N" a section of a continued value, "name*N*" both.
        const std::size_t star = name.find('*');
        if (star != std::string::npos) {
            std::string_view rest = std::string_view(name).substr(star + 1);
            if (!rest.empty() && rest.back() == '*') {
                parameter.extended = true;
                rest.remove_suffix(1);
            } else if (rest.empty()) {
                parameter.extended = true;
            }
            if (!rest.empty()) {
                if (rest.size() > 4 ||
                    !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    continue; // no section number: not a parameter of this form
                parameter.section = std::stol(std::string(rest));
            } else if (!parameter.extended) {
                continue;
            }
            name.erase(star);
        }
        parameter.name = std::move(name);
        parameters.push_back(std::move(parameter));
    }
    return parameters;
}

// "%XX" of an extended value as its byte; a "%" without two hex digits stays.
void appendPercentDecoded(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isHexDigit(static_cast<unsigned char>(text[i + 1])) &&
            isHexDigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(hexValue(static_cast<unsigned char>(text[i + 1])) * 16 +
                                     hexValue(static_cast<unsigned char>(text[i + 2])));
            i += 2;
        } else {
            out += text[i];
        }
    }
}

// The first piece of an extended value, "charset'language'text": its charset, and the text decoded.
void appendExtendedStart(MimeParameter& result, std::string_view text) {
    const std::size_t first = text.find('\'');
    const std::size_t second = first == std::string_view::npos ? first : text.find('\'', first + 1);
    if (second != std::string_view::npos) {
        result.charset = std::string(text.substr(0, first));
        text.remove_prefix(second + 1);
    }
    appendPercentDecoded(result.value, text);
}

MimeParameter findParameter(const std::vector<RawParameter>& parameters, std::string_view name) {
    MimeParameter result;
    std::vector<const RawParameter*> sections;
    const RawParameter* plain = nullptr;
    const RawParameter* extended = nullptr;
    for (const RawParameter& parameter : parameters) {
        if (parameter.name != name) continue;
        if (parameter.section >= 0) sections.push_back(&parameter);
        else if (parameter.extended && extended == nullptr) extended = &parameter;
        else if (!parameter.extended && plain == nullptr) plain = &parameter;
    }
    // The RFC 2231 form says more (the whole value, its charset) than a plain one written beside it.
    if (!sections.empty()) {
        std::stable_sort(sections.begin(), sections.end(),
                         [](const RawParameter* a, const RawParameter* b) { return a->section < b->section; });
        long next = 0;
        for (const RawParameter* section : sections) {
            if (section->section < next) continue; // a section given twice: the first
            if (section->section > next) break;    // a missing section ends the value
            if (!section->extended) result.value += section->value;
            else if (next == 0) appendExtendedStart(result, section->value);
            else appendPercentDecoded(result.value, section->value);
            ++next;
        }
        result.found = next > 0;
    }
    if (!result.found && extended != nullptr) {
        appendExtendedStart(result, extended->value);
        result.found = true;
    }
    if (!result.found && plain != nullptr) {
        result.value = plain->value;
        result.found = true;
    }
    return result;
}

// ---- Entities ------------------------------------------------------------------------------------------

struct Entity {
    std::string type = "text", subtype = "plain";
    std::string charset, boundary, encoding;
};

void parseContentType(std::string_view value, Entity& entity) {
    std::string type, subtype;
    const std::size_t end = parseType(value, type, subtype);
    if (!type.empty() && !subtype.empty()) {
        entity.type = type;
        entity.subtype = subtype;
    }
    const std::vector<RawParameter> parameters = parseParameters(value, end);
    entity.charset = findParameter(parameters, "charset").value;
    entity.boundary = findParameter(parameters, "boundary").value;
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

// ---- The walk to the text -------------------------------------------------------------------------------

// The lines of a text part, [begin, end) of the body.
struct PartLines {
    Entity entity;
    std::size_t begin = 0, end = 0;
    bool found = false;
    bool ended = false; // its closing boundary came
};

struct Walk {
    PartLines plain, html;
    bool structureEnded = false; // nothing after the lines walked can hold text
    bool delimiterSeen = false;  // a boundary line of some multipart came
    // The first multipart entered, from its first body line: the text as it stands when none of the
    // structure's boundaries ever comes.
    PartLines firstMultipart;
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

// Finds the first text/plain and the first text/html part of a message body, as far as the lines go:
// through multiparts and into forwarded messages (message/rfc822), whose text is the text then.
Walk walkBody(const std::vector<std::string>& body, const Entity& top) {
    Walk walk;
    std::vector<std::string> frames;
    enum class Place { outside, header, content } place = Place::outside;
    std::size_t headerBegin = 0;
    std::size_t messagesEntered = 0;
    PartLines* collecting = nullptr;
    // What follows the header of entity, from body line first on.
    const auto enter = [&](Entity entity, std::size_t first) {
        if (entity.type == "multipart" && entity.boundary.empty()) {
            // A multipart without its boundary has no parts: its lines are its text.
            entity.type = "text";
            entity.subtype = "plain";
        }
        if (entity.type == "multipart") {
            if (frames.size() >= deepestNesting) return Place::content;
            if (!walk.firstMultipart.found) walk.firstMultipart = PartLines{entity, first, body.size(), true, false};
            frames.push_back(entity.boundary);
            return Place::outside;
        }
        if (entity.type == "message" && (entity.subtype == "rfc822" || entity.subtype == "global") &&
            messagesEntered < deepestNesting) {
            ++messagesEntered;
            headerBegin = first;
            return Place::header;
        }
        if (entity.type == "text" && (entity.subtype == "plain" || (entity.subtype == "html" && !walk.html.found))) {
            collecting = entity.subtype == "plain" ? &walk.plain : &walk.html;
            *collecting = PartLines{std::move(entity), first, body.size(), true, false};
        } else if (frames.empty()) {
            walk.structureEnded = true; // a single part that is no text: nothing more to find
        }
        return Place::content;
    };
    place = enter(top, 0);
    if (frames.empty() && place == Place::content) return walk; // a single part: its lines are its text
    for (std::size_t i = 0; i < body.size() && !walk.structureEnded; ++i) {
        const std::string& line = body[i];
        bool close = false;
        const int frame = frames.empty() ? -1 : delimiterOf(frames, line, close);
        if (frame >= 0) {
            walk.delimiterSeen = true;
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
                if (frames.empty()) walk.structureEnded = true;
            } else {
                place = Place::header;
                headerBegin = i + 1;
            }
            continue;
        }
        if (place != Place::header || !line.empty()) continue;
        bool mime;
        place = enter(parseEntity(body, headerBegin, i, mime), i + 1);
        if (collecting == &walk.plain && frames.empty()) return walk; // a single text: to the end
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

// The text of a part (or of lines as they stand) for the screen.
std::u32string partText(const std::vector<std::string>& body, const PartLines& part) {
    const std::string bytes = transferDecode(body, part);
    const bool html = part.entity.type == "text" && part.entity.subtype == "html";
    std::string charset = part.entity.charset;
    if (html && charset.empty()) charset = metaCharset(bytes);
    std::u32string text = toUnicode(bytes, charset);
    return html ? htmlToText(text) : text;
}

} // namespace

MimeParameter mimeParameter(std::string_view fieldValue, std::string_view name) {
    std::string type, subtype;
    const std::size_t end = parseType(fieldValue, type, subtype);
    return findParameter(parseParameters(fieldValue, end), lowerText(name));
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
    // The POP3 framing: the closing "." line, and a dot doubled at the start of every line that had one.
    std::vector<std::string> body(message.body.begin(),
                                  message.body.begin() + static_cast<std::ptrdiff_t>(message.messageLines()));
    for (std::string& line : body)
        if (!line.empty() && line[0] == '.') line.erase(0, 1);

    bool mime;
    const Entity top = parseEntity(message.header, 0, message.header.size(), mime);
    if (!mime) {
        // Mail from before MIME: its bytes as they stand (or UTF-8, when they all are).
        // Line by line, so that a CR inside a line is a character like any other control byte.
        result.textStart = 0;
        std::string all;
        for (const std::string& line : body) all += line + '\n';
        const bool utf8 = isUtf8(all, true);
        for (std::size_t i = 0; i < body.size() && result.lines.size() < wanted; ++i) {
            std::u32string line;
            if (utf8) decodeUtf8(body[i], line);
            else appendAsTheyStand(line, body[i]);
            result.lines.push_back(screenText(line));
        }
        result.complete = result.lines.size() >= wanted || message.closed;
        return result;
    }
    const Walk walk = walkBody(body, top);
    const PartLines* part = walk.plain.found ? &walk.plain : walk.html.found ? &walk.html : nullptr;
    if (part != nullptr) {
        result.textStart = static_cast<long>(part->begin);
        takeLines(partText(body, *part), part->ended, wanted, result);
        return result;
    }
    if (walk.firstMultipart.found && !walk.delimiterSeen && !walk.structureEnded) {
        // A structure whose boundary never came (or came cut): its lines as they stand are all there is
        // to read. The text is not reached, so the fetch goes on asking for more lines until the reply
        // holds the whole message or the line limit; what is shown then is these lines.
        takeLines(partText(body, walk.firstMultipart), false, wanted, result);
        result.complete = false;
        return result;
    }
    result.complete = walk.structureEnded;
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

} // namespace quillbox
