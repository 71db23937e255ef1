// Code page 437 to Unicode and back, all 256 bytes (0x00-0x1F as their PC glyphs, 0x7F as the house).
#pragma once

#include <cstdint>
#include <string>

namespace quillbox {

char32_t cp437ToUnicode(std::uint8_t byte);
// The byte whose glyph is cp; -1 when code page 437 has none.
int unicodeToCp437(char32_t cp);
// The UTF-8 form of a byte's glyph, appended to out.
void appendCp437AsUtf8(std::string& out, std::uint8_t byte);

} // namespace quillbox
