// The three ways the program waits for the user.
#pragma once

#include <cstdint>

#include "support/short_text.h"

namespace quillbox {

// The continue prompt at (30, 23) on black, spinner at column 54, until Enter; then row 23 blank and the
// cursor at (1, 23).
void waitForEnter();
// Turns the spinner at the cursor, stepMs a character, until a key waits; gives the key as readKey does.
std::uint8_t spinWait(std::uint8_t stepMs);
// "|09" + question + " " + yesBar, then the light bar; true for Yes. Enter alone answers Yes. With
// freshKeysOnly the keys typed before the question was on the screen are thrown away, so only a key
// pressed after it answers (for a question whose Yes destroys something).
bool askYesNo(const ShortText& question, const ShortText& yesBar, const ShortText& noBar, bool freshKeysOnly = false);

} // namespace quillbox
