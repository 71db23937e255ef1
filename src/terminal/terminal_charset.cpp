#include "terminal/terminal_charset.h"

#include <string_view>

namespace quillbox {

namespace {

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// glibc reports "UTF-8"; locale names spell it "utf8" as often as "UTF-8".
bool namesUtf8(std::string_view name) { return sameLetters(name, "utf-8") || sameLetters(name, "utf8"); }

// "language_TERRITORY.codeset@modifier": the codeset, empty when the name has none ("C", "POSIX").
std::string_view codesetOfLocaleName(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return {};
    name.remove_prefix(dot + 1);
    return name.substr(0, name.find('@'));
}

} // namespace

std::optional<Charset> chooseCharset(const char* override, const char* codeset, const char* localeName,
                                     std::string& error) {
    if (override != nullptr && *override != '\0') {
        if (sameLetters(override, "utf-8")) return Charset::Utf8;
        if (sameLetters(override, "cp437")) return Charset::Cp437;
        // The value goes to the terminal: nothing of it may act there.
        std::string shown;
        for (std::string_view v(override); char c : v.substr(0, 40)) shown += c >= 0x20 && c < 0x7F ? c : '?';
        error = std::string("quillbox: ") + charsetVariable + " is \"" + shown + "\"; it takes utf-8 or cp437\n";
        return std::nullopt;
    }
    if (codeset != nullptr) return namesUtf8(codeset) ? Charset::Utf8 : Charset::Cp437;
    if (localeName != nullptr && namesUtf8(codesetOfLocaleName(localeName))) return Charset::Utf8;
    return Charset::Cp437;
}

} // namespace quillbox
