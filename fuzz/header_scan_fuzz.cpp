// The header scan of a capture file, fed the lines a server may send: one line per LF of the input, each
// cut at 255 bytes as the capture reader cuts it, up to the empty line that ends the block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_support.h"
#include "mailtext/header_scan.h"
#include "support/text.h"

namespace {

using namespace quillbox;

struct Field {
    const char* name;
    ShortText MessageSummary::*member;
};

const Field fields[] = {
    {"From:", &MessageSummary::from},         {"Subject:", &MessageSummary::subject},
    {"Date:", &MessageSummary::date},         {"Received:", &MessageSummary::received},
    {"Return-Path:", &MessageSummary::returnPath}, {"X-Mailer:", &MessageSummary::mailer},
    {"Message-Id:", &MessageSummary::messageId}, {"Status:", &MessageSummary::status},
};
constexpr int fieldCount = sizeof fields / sizeof fields[0];

// What the last line naming a field left in it, and whether a continuation line has added to it since.
struct Expected {
    bool named = false;
    ShortText value;
    bool extended = false;
};

// The field a line names (its text, tabs as spaces and trimmed, begins with the name in any case), or -1.
int namedField(const ShortText& text) {
    for (int f = 0; f < fieldCount; ++f) {
        const std::size_t length = std::strlen(fields[f].name);
        if (sameText(text.sub(0, length), fields[f].name)) return f;
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    HeaderScanner scanner;
    Expected expected[fieldCount];
    int current = -1; // the field a continuation line would extend
    for (;;) {
        const std::size_t end = input.find('\n');
        const ShortText line(input.substr(0, end));
        const bool goesOn = scanner.take(line);
        FUZZ_CHECK(goesOn == !line.empty()); // only the empty line ends the block
        if (!goesOn) break;

        ShortText text = line;
        replaceChar(text, '\t', ' ');
        text = trimText(text);
        if (line[0] == ' ' || line[0] == '\t') {
            if (current >= 0 && !text.empty()) expected[current].extended = true;
        } else {
            current = namedField(text);
            if (current >= 0) {
                ShortText rest = text;
                rest.dropFront(std::strlen(fields[current].name));
                expected[current] = Expected{true, trimText(rest), false};
            }
        }
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + 1);
    }

    for (int f = 0; f < fieldCount; ++f) {
        const ShortText& value = scanner.summary().*fields[f].member;
        FUZZ_CHECK(value.length() <= ShortText::maxLength);
        FUZZ_CHECK(value.view().find('\t') == std::string_view::npos);
        FUZZ_CHECK(value.empty() || value[0] != ' ');
        // A field is filled only by a line that names it; the last such line wins, and continuation
        // lines after it only add to its end.
        if (!expected[f].named) {
            FUZZ_CHECK(value.empty());
        } else if (!expected[f].extended) {
            FUZZ_CHECK(value == expected[f].value);
        } else {
            FUZZ_CHECK(value.view().substr(0, expected[f].value.length()) == expected[f].value.view());
        }
    }
    return 0;
}
