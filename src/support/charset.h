// Text in a named character set to Unicode, for showing mail. The names mail writes are put right here
// (a list of the common charsets with their aliases, and the aliases mail uses for the rest), the same on
// every platform; the conversion is the platform's (charset_posix.cpp: iconv, charset_win32.cpp:
// MultiByteToWideChar), which decides which charsets there are beyond the list, stateful ones such as
// ISO-2022-JP included. UTF-8 and US-ASCII are decoded here so that broken input comes out alike on both
// builds.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox {

// The listed charsets by their canonical names: "utf-8", "us-ascii", "iso-8859-1" to "iso-8859-16" (there
// is no -12), "windows-1250" to "windows-1258", "koi8-r", "koi8-u", "ibm437", "ibm850".
std::span<const std::string_view> knownCharsets();

// The canonical name for a charset label as mail writes it: any letter case, surrounding blanks and
// quotes, an RFC 2231 language after "*" ("us-ascii*en"), "_" or no separator for "-" ("ISO_8859-1",
// "iso8859-1"), a trailing ":1987", and the common aliases (utf8, ascii, latin1 to latin10, cp1252,
// win-1251, cp437, 850...). Empty for a label that names none of the listed charsets.
std::string_view canonicalCharset(std::string_view label);

// The name to ask the platform's converter for: the canonical name of a listed charset; else the name
// of mail's alias ("x-sjis" shift_jis, "ks_c_5601-1987" cp949, "gb2312" gbk, ...); else the label itself,
// trimmed, its quotes and RFC 2231 language dropped, in lower case. Empty for a label no converter could
// take (empty, longer than 40 characters, or holding anything but letters, digits and "-_.:+()").
// Two labels of one charset give the same name where the list or the aliases know them.
std::string charsetLookupName(std::string_view label);

// Appends the text's characters as Unicode code points to out. Each byte or sequence the charset does
// not define gives U+FFFD. False, with out untouched, when the platform knows no charset of that name
// (charsetLookupName).
bool decodeCharset(std::string_view label, std::string_view bytes, std::u32string& out);

// UTF-8 to code points; an ill-formed sequence (a stray byte, a cut sequence, an overlong form, a
// surrogate, beyond U+10FFFF) gives one U+FFFD per maximal ill-formed part. True when there was none.
bool decodeUtf8(std::string_view bytes, std::u32string& out);
// True when bytes are well-formed UTF-8; with cutEndAllowed also when only the last sequence is
// unfinished (text cut to a length in the middle of a character).
bool isUtf8(std::string_view bytes, bool cutEndAllowed = false);

// The platform's converter for a charsetLookupName() name; the same contract as decodeCharset.
bool platformDecodeCharset(std::string_view name, std::string_view bytes, std::u32string& out);

// Each character of chars in the named charset, for a terminal that takes it: out[i] holds the bytes of
// chars[i], empty when the charset has no such character. False when the platform knows no charset of
// that name (then out is empty).
bool platformEncodeEach(std::string_view name, std::u32string_view chars, std::vector<std::string>& out);

} // namespace quillbox
