// Unicode text to code page 437 bytes for the screen: the reverse of the glyph table of cp437.h, and for
// the characters code page 437 lacks, the transliteration a reader expects.
#pragma once

#include <string>
#include <string_view>

namespace quillbox {

// Appends the screen form of cp: the byte whose glyph it is; else its transliteration ("“" and "”" '"',
// "–" '-', "…" "...", "ł" 'l', "€" "EUR", "é"-like letters their base letter, Cyrillic and Greek in Latin
// letters, combining accents nothing); else '?'. Never a byte the console takes as an action or a
// terminal as a control (0, BEL, BS, TAB, LF, CR, ESC): control characters give '?', and characters whose
// glyph sits on such a byte ("•" on BEL) their transliteration.
void appendUnicodeAsCp437(std::string& out, char32_t cp);
// The screen form of a whole text.
std::string unicodeToCp437Text(std::u32string_view text);

} // namespace quillbox
