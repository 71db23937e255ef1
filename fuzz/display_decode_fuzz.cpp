// The message screen's decoding of captured bytes: header values, the fitted From field and the text
// lines out of MIME bodies. Properties: nothing that a console or terminal acts on reaches the screen
// text, the From field keeps to its width, no more lines come than were asked for, and the work ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "mailtext/display_decode.h"

namespace {

// BEL, BS, TAB, LF, CR, ESC and NUL move the cursor, ring or start a sequence.
bool screenSafe(std::string_view text) {
    for (unsigned char c : text) {
        if (c == 0 || c == 7 || c == 8 || c == 9 || c == 10 || c == 13 || c == 27) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillbox;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::string header = decodeHeaderText(bytes.substr(0, 4096));
    FUZZ_CHECK(screenSafe(header));
    const std::string from = fitAddress(header, 40);
    FUZZ_CHECK(from.size() <= 40);
    FUZZ_CHECK(screenSafe(from));

    const CapturedMessage message = splitCapture(bytes);
    const std::size_t wanted = size % 7; // 0 to 6 lines
    const MessageText text = messageText(message, wanted);
    FUZZ_CHECK(text.lines.size() <= wanted);
    for (const std::string& line : text.lines) FUZZ_CHECK(screenSafe(line));
    FUZZ_CHECK(text.textStart >= -1 && text.textStart <= static_cast<long>(message.body.size()));
    return 0;
}
