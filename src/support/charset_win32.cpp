// The charset converter of Windows: MultiByteToWideChar and WideCharToMultiByte with the code page of a
// charset name: the list's and mail's names from a table, any other from the MIME database that Windows
// keeps for its own mail and web programs (HKEY_CLASSES_ROOT\MIME\Database\Charset).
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

// ISO-8859-11 has no code page of its own; 874 holds the same Thai letters. ISO-2022-JP is 50221, which
// also reads the half-width katakana that Japanese mail programs write.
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
    {"shift_jis", 932},      {"euc-jp", 20932},       {"iso-2022-jp", 50221},  {"gbk", 936},
    {"gb18030", 54936},      {"big5", 950},           {"big5-hkscs", 950},     {"euc-kr", 949},
    {"iso-2022-kr", 50225},  {"utf-7", 65000},        {"macintosh", 10000},    {"ibm866", 866},
    {"windows-874", 874},
};
// clang-format on

// A name Windows' MIME database knows, followed through its aliases; 0 for none.
UINT registryCodePage(std::string_view name) {
    std::string key = "MIME\\Database\\Charset\\" + std::string(name);
    for (int hops = 0; hops < 4; ++hops) {
        HKEY handle;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return 0;
        DWORD number = 0, size = sizeof number, type = 0;
        char alias[64] = {};
        DWORD aliasSize = sizeof alias - 1;
        LONG got =
            RegQueryValueExA(handle, "InternetEncoding", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size);
        if (got != ERROR_SUCCESS || type != REG_DWORD) {
            size = sizeof number;
            got = RegQueryValueExA(handle, "Codepage", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size);
        }
        if (got == ERROR_SUCCESS && type == REG_DWORD) {
            RegCloseKey(handle);
            return number;
        }
        got = RegQueryValueExA(handle, "AliasForCharset", nullptr, &type, reinterpret_cast<BYTE*>(alias), &aliasSize);
        RegCloseKey(handle);
        if (got != ERROR_SUCCESS || type != REG_SZ) return 0;
        key = std::string("MIME\\Database\\Charset\\") + alias;
    }
    return 0;
}

// "cp1252", "windows-932", "ibm037", "x-cp20949": the number, for a code page Windows has.
UINT numberedCodePage(std::string_view name) {
    for (std::string_view prefix : {"x-cp", "windows-", "cp", "ibm", "x-ibm"}) {
        if (name.substr(0, prefix.size()) != prefix) continue;
        std::string_view digits = name.substr(prefix.size());
        if (digits.empty() || digits.size() > 5) return 0;
        UINT number = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return 0;
            number = number * 10 + static_cast<UINT>(c - '0');
        }
        return number;
    }
    return 0;
}

UINT codePageOf(std::string_view name) {
    for (const CodePage& page : codePages)
        if (page.name == name) return page.number;
    if (const UINT number = numberedCodePage(name); number != 0) return number;
    return registryCodePage(name);
}

void appendWide(const std::wstring& units, std::u32string& out) {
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
}

// ISO-2022-JP as EUC-JP pieces, for a Windows without code page 50221 (Wine): the same JIS X 0208 pairs
// with their high bits set, half-width katakana behind 0x8E, ASCII and JIS-Roman as they are. A byte that
// is no part of the charset ends a piece; "\xFF" stands for it between the pieces.
std::string iso2022JpAsEucJp(std::string_view bytes) {
    enum class Set { ascii, jis0208, katakana } set = Set::ascii;
    std::string euc;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0x1B && i + 2 < bytes.size()) {
            const std::string_view escape = bytes.substr(i + 1, 2);
            if (escape == "$B" || escape == "$@") set = Set::jis0208;
            else if (escape == "(B" || escape == "(J") set = Set::ascii;
            else if (escape == "(I") set = Set::katakana;
            else {
                euc += '\xFF';
                continue;
            }
            i += 2;
        } else if (b == '\n' || b == '\r') {
            set = Set::ascii; // each line starts in ASCII
            euc += static_cast<char>(b);
        } else if (b >= 0x80) {
            euc += '\xFF';
        } else if (set == Set::jis0208 && b > 0x20 && b < 0x7F && i + 1 < bytes.size()) {
            euc += static_cast<char>(b | 0x80);
            euc += static_cast<char>(static_cast<unsigned char>(bytes[++i]) | 0x80);
        } else if (set == Set::katakana && b > 0x20 && b < 0x60) {
            euc += '\x8E';
            euc += static_cast<char>(b | 0x80);
        } else {
            euc += static_cast<char>(b);
        }
    }
    return euc;
}

bool decodeCodePage(UINT number, std::string_view bytes, std::u32string& out);

} // namespace

bool platformDecodeCharset(std::string_view name, std::string_view bytes, std::u32string& out) {
    const UINT number = name.empty() ? 0 : codePageOf(name);
    if (number == 50221 && !IsValidCodePage(number) && IsValidCodePage(20932)) {
        const std::string euc = iso2022JpAsEucJp(bytes);
        std::size_t start = 0;
        for (std::size_t bad = euc.find('\xFF'); start <= euc.size(); bad = euc.find('\xFF', start)) {
            if (bad == std::string::npos) bad = euc.size();
            if (!decodeCodePage(20932, std::string_view(euc).substr(start, bad - start), out)) return false;
            if (bad < euc.size()) out += U'\uFFFD';
            start = bad + 1;
        }
        return true;
    }
    return decodeCodePage(number, bytes, out);
}

namespace {

bool decodeCodePage(UINT number, std::string_view bytes, std::u32string& out) {
    if (number == 0 || !IsValidCodePage(number) || bytes.size() > INT_MAX) return false;
    if (bytes.empty()) return true;
    const int size = static_cast<int>(bytes.size());
    // Without MB_ERR_INVALID_CHARS a byte the code page does not define becomes a replacement character.
    const int wide = MultiByteToWideChar(number, 0, bytes.data(), size, nullptr, 0);
    if (wide <= 0) return false;
    std::wstring units(static_cast<std::size_t>(wide), L'\0');
    if (MultiByteToWideChar(number, 0, bytes.data(), size, units.data(), wide) != wide) return false;
    appendWide(units, out);
    return true;
}

} // namespace

bool platformEncodeEach(std::string_view name, std::u32string_view chars, std::vector<std::string>& out) {
    out.clear();
    const UINT number = name.empty() ? 0 : codePageOf(name);
    if (number == 0 || !IsValidCodePage(number)) return false;
    out.resize(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t cp = chars[i];
        wchar_t units[2];
        int count = 1;
        if (cp >= 0x10000) {
            units[0] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            units[1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            count = 2;
        } else {
            units[0] = static_cast<wchar_t>(cp);
        }
        char bytes[16];
        BOOL defaulted = FALSE;
        // UTF-7 and UTF-8 take no default-character flag; every other code page tells when it had none.
        const bool unicodePage = number == 65000 || number == 65001;
        const int n = WideCharToMultiByte(number, unicodePage ? 0 : WC_NO_BEST_FIT_CHARS, units, count, bytes,
                                          sizeof bytes, nullptr, unicodePage ? nullptr : &defaulted);
        if (n > 0 && !defaulted) out[i].assign(bytes, static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace quillbox
