// The colour-code writer: "|NN" codes in text become colour changes; everything else is written.
#pragma once

#include "support/short_text.h"

namespace quillbox {

// Writes text, interpreting its codes (reset 00, foreground 01-15, background 16-31, "|cr" line end,
// bar 0x0E 0x0F codes off, bar 0x0F 0x0E codes on). One console write per plain run. Never fails.
void writeColour(const ShortText& text);
void writeColourLine(const ShortText& text);
// CR LF to the console.
void newLine();

} // namespace quillbox
