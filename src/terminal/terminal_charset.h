// Which bytes the terminal takes for the screen's CP437 text: each byte as its Unicode glyph in UTF-8; the
// CP437 bytes themselves (BBS terminals, a Linux console with a CP437 font); or a charset of one byte a
// character (Latin-1, KOI8-R, the C locale's ASCII), where what it lacks is written as a look-alike. And
// how the terminal's typed bytes beyond ASCII are read. Platform-free but for the charset tables, which
// come from the platform's converter (support/charset.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox {

enum class Charset { Utf8, Cp437, EightBit };

// How each screen byte goes out and each typed byte at or above 0x80 comes in. Cheap to copy.
class TerminalEncoding {
public:
    // UTF-8 or CP437 (EightBit gives US-ASCII).
    TerminalEncoding(Charset charset = Charset::Utf8); // NOLINT(google-explicit-constructor): a Charset is one
    // A terminal in the named charset (charsetLookupName's names), one byte a cell: each CP437 glyph as
    // the charset's byte for it when it has one, else an ASCII look-alike (letters their base letter, the
    // box lines '-', '|' and '+', the blocks and shades '#'). No byte 0x80 to 0x9F goes out (C1 controls
    // on such a terminal), nor any other control. A charset the platform does not know, or one whose
    // characters take more than a byte, gives ASCII for everything beyond it.
    static TerminalEncoding eightBit(std::string_view name);

    Charset charset() const { return charset_; }
    // The converter's name of an EightBit charset; empty for the others.
    const std::string& name() const;
    // Appends what the terminal is sent for a cell holding byte.
    void appendCell(std::string& out, std::uint8_t byte) const;
    // The CP437 key code of a typed byte at or above 0x80, -1 for none (UTF-8: always -1, the decoder
    // reads sequences itself).
    int keyOfByte(std::uint8_t byte) const;

private:
    struct Tables {
        std::string name;
        std::array<char, 256> out{};  // the byte for each cell
        std::array<int, 128> in{};    // the key for each byte from 0x80
    };
    Charset charset_;
    std::shared_ptr<const Tables> tables_; // EightBit only
};

// The name of the variable that overrides the locale.
constexpr const char* charsetVariable = "QUILLBOX_CHARSET";

// What the environment says of the terminal.
struct TerminalChoice {
    Charset charset = Charset::Utf8;
    std::string name; // EightBit: the charset's name for the converter
    bool linuxConsole = false; // TERM is "linux": CP437 takes the console's straight-to-font map
    friend bool operator==(const TerminalChoice&, const TerminalChoice&) = default;
};

// Decides the terminal's charset. override: the value of QUILLBOX_CHARSET (null or empty: not set),
// in any letter case "utf-8", "cp437", "latin1" (or "iso-8859-1") or "ascii" (or "us-ascii"), wins over
// the rest. term: TERM; a PC/BBS terminal ("syncterm", "ansi-bbs", "pcansi", "scoansi" and their "-"
// variants) is CP437. codeset: the locale's character set (nl_langinfo(CODESET)); null when the locale
// cannot be loaded, and then the character set part of localeName (the first set of LC_ALL, LC_CTYPE,
// LANG; may be null) decides: UTF-8 when that names UTF-8, else that charset as EightBit (IBM437 and
// its aliases as CP437), US-ASCII when it names none (C, POSIX). A bad override gives nullopt and a
// one-line message in error that names the variable and the values it takes.
std::optional<TerminalChoice> chooseCharset(const char* override, const char* codeset, const char* localeName,
                                            const char* term, std::string& error);

// The encoding a choice stands for.
TerminalEncoding encodingFor(const TerminalChoice& choice);

} // namespace quillbox
