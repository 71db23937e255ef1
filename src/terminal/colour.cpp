#include "terminal/colour.h"

#include "support/text.h"
#include "terminal/console.h"

namespace quillbox {

namespace {

// The two characters after a bar as a whole number, modulo 256; false when they are none.
bool readPair(std::uint8_t a, std::uint8_t b, int& value) {
    ShortText pair;
    pair += static_cast<char>(a);
    pair += static_cast<char>(b);
    std::int32_t n = 0;
    if (!parseWholeNumber(pair, n)) return false;
    value = static_cast<std::uint8_t>(n);
    return true;
}

void applyCode(int code) {
    if (code == 0) {
        setTextBackground(0);
        setTextColour(7);
    } else if (code <= 15) {
        setTextColour(static_cast<std::uint8_t>(code));
    } else {
        setTextBackground(static_cast<std::uint8_t>(code - 16));
    }
}

void flush(ShortText& run) {
    if (run.empty()) return;
    consoleWrite(run);
    run = ShortText();
}

} // namespace

void writeColour(const ShortText& text) {
    ShortText run;
    bool codesOn = true;
    const std::size_t n = text.length();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = text[i];
        if (c != '|' || i + 2 >= n) { // a bar needs two characters after it to open a code
            run += static_cast<char>(c);
            ++i;
            continue;
        }
        const std::uint8_t a = text[i + 1];
        const std::uint8_t b = text[i + 2];
        int code = 0;
        if (readPair(a, b, code)) {
            if (code <= 31 && codesOn) {
                flush(run);
                applyCode(code);
                i += 3;
                continue;
            }
        } else if (a == 0x0F && b == 0x0E) {
            codesOn = true;
            i += 3;
            continue;
        } else if (a == 0x0E && b == 0x0F) {
            codesOn = false;
            i += 3;
            continue;
        } else if (a == 'c' && b == 'r' && codesOn) {
            flush(run);
            newLine();
            i += 3;
            continue;
        }
        // No code: the bar is plain, and the pair is looked at again from its own positions.
        run += '|';
        ++i;
    }
    flush(run);
}

void writeColourLine(const ShortText& text) {
    writeColour(text);
    newLine();
}

void newLine() { consoleWrite(std::string_view("\r\n")); }

} // namespace quillbox
