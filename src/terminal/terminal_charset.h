// Which bytes the terminal takes for the screen's CP437 text: each byte as its Unicode glyph in UTF-8, or
// the CP437 bytes themselves (BBS terminals, a Linux console with a CP437 font). Platform-free.
#pragma once

#include <optional>
#include <string>

namespace quillbox {

enum class Charset { Utf8, Cp437 };

// The name of the variable that overrides the locale.
constexpr const char* charsetVariable = "QUILLBOX_CHARSET";

// Decides the terminal's charset from what the environment says. override: the value of
// QUILLBOX_CHARSET (null or empty: not set), "utf-8" or "cp437" in any letter case, wins over the locale.
// codeset: the locale's character set (nl_langinfo(CODESET)); null when the locale cannot be loaded, and
// then the character set part of localeName (the first set of LC_ALL, LC_CTYPE, LANG; may be null)
// decides. UTF-8 when that names UTF-8, CP437 for anything else. A bad override gives nullopt and a
// one-line message in error that names the variable and the values it takes.
std::optional<Charset> chooseCharset(const char* override, const char* codeset, const char* localeName,
                                     std::string& error);

} // namespace quillbox
