// The charset converter of Windows: MultiByteToWideChar with the code page of each known charset.
#include "support/charset.h"

#include <windows.h>

#include <climits>
#include <string>

namespace quillbox {

namespace {

struct CodePage {
    std::string_view name;
    UINT number;
};

// ISO-8859-11 has no code page of its own; 874 holds the same Thai letters.
// clang-format off
constexpr CodePage codePages[] = {
    {"utf-8", 65001},        {"us-ascii", 20127},     {"iso-8859-1", 28591},   {"iso-8859-2", 28592},
    {"iso-8859-3", 28593},   {"iso-8859-4", 28594},   {"iso-8859-5", 28595},   {"iso-8859-6", 28596},
    {"iso-8859-7", 28597},   {"iso-8859-8", 28598},   {"iso-8859-9", 28599},   {"iso-8859-10", 28600},
    {"iso-8859-11", 874},    {"iso-8859-13", 28603},  {"iso-8859-14", 28604},  {"iso-8859-15", 28605},
    {"iso-8859-16", 28606},  {"windows-1250", 1250},  {"windows-1251", 1251},  {"windows-1252", 1252},
    {"windows-1253", 1253},  {"windows-1254", 1254},  {"windows-1255", 1255},  {"windows-1256", 1256},
    {"windows-1257", 1257},  {"windows-1258", 1258},  {"koi8-r", 20866},       {"koi8-u", 21866},
    {"ibm437", 437},         {"ibm850", 850},
};
// clang-format on

} // namespace

bool platformDecodeCharset(std::string_view canonical, std::string_view bytes, std::u32string& out) {
    UINT number = 0;
    for (const CodePage& page : codePages)
        if (page.name == canonical) number = page.number;
    if (number == 0 || !IsValidCodePage(number) || bytes.size() > INT_MAX) return false;
    if (bytes.empty()) return true;
    const int size = static_cast<int>(bytes.size());
    // Without MB_ERR_INVALID_CHARS a byte the code page does not define becomes a replacement character.
    const int wide = MultiByteToWideChar(number, 0, bytes.data(), size, nullptr, 0);
    if (wide <= 0) return false;
    std::wstring units(static_cast<std::size_t>(wide), L'\0');
    if (MultiByteToWideChar(number, 0, bytes.data(), size, units.data(), wide) != wide) return false;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = static_cast<char16_t>(units[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size()) {
            const char32_t low = static_cast<char16_t>(units[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out += 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                ++i;
                continue;
            }
        }
        out += unit >= 0xD800 && unit <= 0xDFFF ? U'\uFFFD' : unit;
    }
    return true;
}

} // namespace quillbox
