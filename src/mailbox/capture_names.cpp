#include <cstdint>

#include "mailbox/browser.h"
#include "support/text.h"

namespace quillbox {

bool isCaptureFileName(const ShortText& name) {
    std::size_t dot = name.view().find('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view digits = name.view().substr(0, dot);
    if (digits[0] == '0') return false;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > INT32_MAX) return false;
    }
    ShortText suffix = name.sub(dot);
    return sameText(suffix, ".tmp") || sameText(suffix, ".siz");
}

} // namespace quillbox
