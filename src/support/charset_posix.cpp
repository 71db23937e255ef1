// The charset converter of a POSIX system: iconv, which knows every charset of the list by its canonical
// name and hundreds more by theirs.
#include "support/charset.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <string>

namespace quillbox {

namespace {

// Where iconv's name reads a charset more narrowly than mail means it (the supersets that senders write
// in), the superset; every other name as it is.
std::string iconvName(std::string_view name) {
    if (name == "shift_jis") return "CP932";
    if (name == "euc-kr") return "CP949";
    return std::string(name);
}

iconv_t openConverter(const std::string& to, const std::string& from) {
    return iconv_open(to.c_str(), from.c_str());
}

bool failed(iconv_t converter) { return converter == reinterpret_cast<iconv_t>(-1); }

} // namespace

bool platformDecodeCharset(std::string_view name, std::string_view bytes, std::u32string& out) {
    if (name.empty()) return false;
    iconv_t converter = openConverter("UTF-32LE", iconvName(name));
    if (failed(converter)) return false;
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

bool platformEncodeEach(std::string_view name, std::u32string_view chars, std::vector<std::string>& out) {
    out.clear();
    if (name.empty()) return false;
    iconv_t converter = openConverter(iconvName(name), "UTF-32LE");
    if (failed(converter)) return false;
    out.resize(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t cp = chars[i];
        char unit[4] = {static_cast<char>(cp & 0xFF), static_cast<char>((cp >> 8) & 0xFF),
                        static_cast<char>((cp >> 16) & 0xFF), static_cast<char>((cp >> 24) & 0xFF)};
        char buffer[16];
        char* in = unit;
        std::size_t inLeft = sizeof unit;
        char* outPlace = buffer;
        std::size_t outLeft = sizeof buffer;
        iconv(converter, nullptr, nullptr, nullptr, nullptr); // each character on its own, from the initial state
        const std::size_t result = iconv(converter, &in, &inLeft, &outPlace, &outLeft);
        // A count of irreversible conversions above 0 means a stand-in was written, not the character.
        if (result == 0) {
            iconv(converter, nullptr, nullptr, &outPlace, &outLeft);
            out[i].assign(buffer, static_cast<std::size_t>(outPlace - buffer));
        }
    }
    iconv_close(converter);
    return true;
}

} // namespace quillbox
