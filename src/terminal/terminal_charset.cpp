#include "terminal/terminal_charset.h"

#include <string_view>
#include <vector>

#include "support/charset.h"
#include "support/cp437.h"

namespace quillbox {

namespace {

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// glibc reports "UTF-8"; locale names spell it "utf8" as often as "UTF-8".
bool namesUtf8(std::string_view name) { return sameLetters(name, "utf-8") || sameLetters(name, "utf8"); }

// "language_TERRITORY.codeset@modifier": the codeset, empty when the name has none ("C", "POSIX").
std::string_view codesetOfLocaleName(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return {};
    name.remove_prefix(dot + 1);
    return name.substr(0, name.find('@'));
}

// Terminals that take the PC character set, by their terminfo names and the variants of each.
bool isPcTerminal(std::string_view term) {
    for (std::string_view pc : {"syncterm", "ansi-bbs", "pcansi", "scoansi"}) {
        if (term == pc) return true;
        if (term.size() > pc.size() && term.substr(0, pc.size()) == pc && term[pc.size()] == '-') return true;
    }
    return false;
}

// A look-alike in ASCII for each CP437 glyph from 0x80, for a terminal whose charset lacks it: letters
// their base letter, the box lines and corners '-', '|' and '+', the blocks and shades '#'.
constexpr std::string_view asciiLookAlikes = "CueaaaaceeeiiiAA"
                                             "EaAooouuyOUcLYPf"
                                             "aiounNao?--?" "?!<>"
                                             "###|++++++|+++++"
                                             "++++-++++++++-++"
                                             "+++++++++++#####"
                                             "asGpSsutFOOd8fen"
                                             "=+><()/~o..vn2# ";
static_assert(asciiLookAlikes.size() == 128);

TerminalChoice eightBitChoice(std::string_view charset) {
    std::string name = charsetLookupName(charset);
    if (name == "ibm437") return {Charset::Cp437, {}, false};
    if (name == "utf-8") return {Charset::Utf8, {}, false};
    return {Charset::EightBit, name.empty() ? "us-ascii" : name, false};
}

} // namespace

TerminalEncoding::TerminalEncoding(Charset charset) : charset_(charset) {
    if (charset == Charset::EightBit) *this = eightBit("us-ascii");
}

TerminalEncoding TerminalEncoding::eightBit(std::string_view name) {
    auto tables = std::make_shared<Tables>();
    tables->name = std::string(name);
    std::u32string glyphs;
    for (int byte = 0x80; byte < 0x100; ++byte) glyphs += cp437ToUnicode(static_cast<std::uint8_t>(byte));
    std::vector<std::string> encoded;
    const bool known = platformEncodeEach(name, glyphs, encoded);
    for (int cell = 0; cell < 0x100; ++cell) {
        // The same stand-ins for control bytes as a CP437 terminal gets, so that none acts here either;
        // 0x9B is only a control as a byte, and its glyph goes out in the charset's own form.
        const auto b = static_cast<std::uint8_t>(cell);
        const std::uint8_t shown = cell == 0 ? ' ' : cell < 0x20 || cell == 0x7F ? cp437PrintableByte(b) : b;
        char byte = static_cast<char>(shown);
        if (shown >= 0x80) {
            const std::size_t k = shown - 0x80u;
            byte = asciiLookAlikes[k];
            // One byte outside C0, C1 and ASCII, and read back as the same character: the charset's own.
            if (known && encoded[k].size() == 1 && static_cast<std::uint8_t>(encoded[k][0]) >= 0xA0) {
                std::u32string back;
                if (decodeCharset(name, encoded[k], back) && back.size() == 1 && back[0] == glyphs[k])
                    byte = encoded[k][0];
            }
        }
        tables->out[static_cast<std::size_t>(cell)] = byte;
    }
    for (int byte = 0x80; byte < 0x100; ++byte) {
        std::u32string typed;
        int key = -1;
        if (decodeCharset(name, std::string(1, static_cast<char>(byte)), typed) && typed.size() == 1) {
            key = unicodeToCp437(typed[0]);
            if (key < 0x20) key = -1; // a glyph of a control byte is not that control key
        }
        tables->in[static_cast<std::size_t>(byte - 0x80)] = key;
    }
    TerminalEncoding encoding(Charset::Utf8);
    encoding.charset_ = Charset::EightBit;
    encoding.tables_ = std::move(tables);
    return encoding;
}

const std::string& TerminalEncoding::name() const {
    static const std::string none;
    return tables_ != nullptr ? tables_->name : none;
}

void TerminalEncoding::appendCell(std::string& out, std::uint8_t byte) const {
    switch (charset_) {
    case Charset::Cp437: out += static_cast<char>(cp437PrintableByte(byte)); break;
    case Charset::EightBit: out += tables_->out[byte]; break;
    case Charset::Utf8:
        // NUL has no glyph of its own on a terminal; it shows as a blank on the PC too.
        if (byte == 0) out += ' ';
        else appendCp437AsUtf8(out, byte);
        break;
    }
}

int TerminalEncoding::keyOfByte(std::uint8_t byte) const {
    if (byte < 0x80 || charset_ == Charset::Utf8) return -1;
    if (charset_ == Charset::Cp437) return byte;
    return tables_->in[byte - 0x80u];
}

std::optional<TerminalChoice> chooseCharset(const char* override, const char* codeset, const char* localeName,
                                            const char* term, std::string& error) {
    const bool linux = term != nullptr && std::string_view(term) == "linux";
    const auto withConsole = [linux](TerminalChoice choice) {
        choice.linuxConsole = linux;
        return choice;
    };
    if (override != nullptr && *override != '\0') {
        if (sameLetters(override, "utf-8")) return withConsole({Charset::Utf8, {}, false});
        if (sameLetters(override, "cp437")) return withConsole({Charset::Cp437, {}, false});
        if (sameLetters(override, "latin1") || sameLetters(override, "iso-8859-1"))
            return withConsole({Charset::EightBit, "iso-8859-1", false});
        if (sameLetters(override, "ascii") || sameLetters(override, "us-ascii"))
            return withConsole({Charset::EightBit, "us-ascii", false});
        // The value goes to the terminal: nothing of it may act there.
        std::string shown;
        for (std::string_view v(override); char c : v.substr(0, 40)) shown += c >= 0x20 && c < 0x7F ? c : '?';
        error = std::string("quillbox: ") + charsetVariable + " is \"" + shown +
                "\"; it takes utf-8, cp437, latin1 or ascii\n";
        return std::nullopt;
    }
    if (term != nullptr && isPcTerminal(term)) return withConsole({Charset::Cp437, {}, false});
    if (codeset != nullptr) return withConsole(namesUtf8(codeset) ? TerminalChoice{} : eightBitChoice(codeset));
    const std::string_view named = localeName != nullptr ? codesetOfLocaleName(localeName) : std::string_view();
    if (namesUtf8(named)) return withConsole({});
    return withConsole(eightBitChoice(named.empty() ? "us-ascii" : named));
}

TerminalEncoding encodingFor(const TerminalChoice& choice) {
    return choice.charset == Charset::EightBit ? TerminalEncoding::eightBit(choice.name)
                                               : TerminalEncoding(choice.charset);
}

} // namespace quillbox
