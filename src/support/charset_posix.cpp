// The charset converter of a POSIX system: iconv (glibc knows every charset of the list by its canonical name).
#include "support/charset.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <string>

namespace quillbox {

bool platformDecodeCharset(std::string_view canonical, std::string_view bytes, std::u32string& out) {
    const std::string name(canonical);
    iconv_t converter = iconv_open("UTF-32LE", name.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    char* in = const_cast<char*>(bytes.data()); // iconv does not write through it
    std::size_t inLeft = bytes.size();
    std::uint8_t buffer[1024];
    const auto take = [&](const char* end) {
        for (const std::uint8_t* p = buffer; p + 4 <= reinterpret_cast<const std::uint8_t*>(end); p += 4)
            out += static_cast<char32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<char32_t>(p[3]) << 24));
    };
    while (inLeft > 0) {
        char* outPlace = reinterpret_cast<char*>(buffer);
        std::size_t outLeft = sizeof buffer;
        const std::size_t result = iconv(converter, &in, &inLeft, &outPlace, &outLeft);
        take(outPlace);
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // A byte the charset does not define (EILSEQ) or an unfinished sequence at the end (EINVAL):
            // one replacement, and on with the next byte.
            out += U'\uFFFD';
            ++in;
            --inLeft;
        }
    }
    char* outPlace = reinterpret_cast<char*>(buffer);
    std::size_t outLeft = sizeof buffer;
    iconv(converter, nullptr, nullptr, &outPlace, &outLeft);
    take(outPlace);
    iconv_close(converter);
    return true;
}

} // namespace quillbox
