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
// The byte to send a CP437 terminal for a cell holding byte: the byte itself, or, where a terminal may take
// it as a control (0x00-0x1F, 0x7F, and 0x9B, which the Linux console takes as CSI), a printable byte with
// a glyph like its own, so that each cell is one byte that moves the cursor one column.
std::uint8_t cp437PrintableByte(std::uint8_t byte);

} // namespace quillbox
