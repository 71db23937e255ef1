// The colour-code writer on the memory console, fed any text of up to 255 bytes (a ShortText's room).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "support/short_text.h"
#include "support/text.h"
#include "terminal/colour.h"
#include "terminal/console.h"
#include "terminal/console_memory.h"

namespace {

using namespace quillbox;

// The two bytes after a bar that make a code with it: a number whose low byte is 0-31 (colour), "cr"
// (line end), or one of the two switches. No such pair holds a bar, so codes never overlap.
enum class Code { None, Colour, LineEnd, Off, On };

Code codeOf(std::uint8_t a, std::uint8_t b) {
    ShortText pair;
    pair += static_cast<char>(a);
    pair += static_cast<char>(b);
    std::int32_t number = 0;
    if (parseWholeNumber(pair, number)) return static_cast<std::uint8_t>(number) <= 31 ? Code::Colour : Code::None;
    if (a == 'c' && b == 'r') return Code::LineEnd;
    if (a == 0x0E && b == 0x0F) return Code::Off;
    if (a == 0x0F && b == 0x0E) return Code::On;
    return Code::None;
}

// What the console must receive: the text without the codes taken, a CR LF for each line end taken. Codes
// are taken from the left; the switches always, colours and line ends while codes are on.
struct Expected {
    std::string output;
    bool onAtEnd = true;
};

Expected expectedOutput(const ShortText& text) {
    Expected expected;
    bool& on = expected.onAtEnd;
    const std::size_t n = text.length();
    for (std::size_t i = 0; i < n; ++i) {
        const Code code = text[i] == '|' && i + 2 < n ? codeOf(text[i + 1], text[i + 2]) : Code::None;
        if (code == Code::Off || code == Code::On) {
            on = code == Code::On;
        } else if (on && code == Code::LineEnd) {
            expected.output += "\r\n";
        } else if (!(on && code == Code::Colour)) {
            expected.output += static_cast<char>(text[i]);
            continue;
        }
        i += 2;
    }
    return expected;
}

bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ShortText text(std::string_view(reinterpret_cast<const char*>(data), size));
    MemoryConsole& console = openMemoryConsole();
    const std::uint8_t startFg = consoleScreen().foreground();
    const std::uint8_t startBg = consoleScreen().background();

    writeColour(text);

    const std::string_view out = console.output;
    const Expected expected = expectedOutput(text);
    FUZZ_CHECK(out == expected.output);
    for (const std::string& write : console.writes) FUZZ_CHECK(!write.empty());

    // Text without a bar has no codes: one write, in the colours it found.
    const Screen& screen = consoleScreen();
    if (text.view().find('|') == std::string_view::npos) {
        FUZZ_CHECK(console.writes.size() == (text.empty() ? 0u : 1u));
        FUZZ_CHECK(screen.foreground() == startFg && screen.background() == startBg);
    }
    // A text ending in a decimal code while codes are on sets that colour last.
    const std::size_t n = text.length();
    if (n >= 3 && text[n - 3] == '|' && isDigit(text[n - 2]) && isDigit(text[n - 1]) && expected.onAtEnd) {
        const int code = (text[n - 2] - '0') * 10 + (text[n - 1] - '0');
        if (code == 0) FUZZ_CHECK(screen.foreground() == 7 && screen.background() == 0);
        else if (code <= 15) FUZZ_CHECK(screen.foreground() == code);
        else if (code <= 31) FUZZ_CHECK(screen.background() == (code - 16) % 8);
    }
    // The screen draws CR, LF, BS and BEL as moves and sounds, never as glyphs.
    for (int row = 1; row <= screen.height(); ++row) {
        for (int col = 1; col <= screen.width(); ++col) {
            const std::uint8_t ch = screen.at(col, row).ch;
            FUZZ_CHECK(ch != '\r' && ch != '\n' && ch != '\b' && ch != '\a');
        }
    }
    FUZZ_CHECK(screen.cursorCol() >= screen.window().left && screen.cursorCol() <= screen.window().right);
    FUZZ_CHECK(screen.cursorRow() >= screen.window().top && screen.cursorRow() <= screen.window().bottom);
    return 0;
}
