// Small text operations on ShortText shared by every module. None keeps state; none fails.
#pragma once

#include <cstdint>

#include "support/short_text.h"

namespace quillbox {

// The length less 3 for every "|" (each opens a three-character colour code), in 8-bit arithmetic:
// a lone "|" gives 254.
std::uint8_t visibleLength(const ShortText& text);
// 40 - visibleLength/2 spaces (none when that is 0 or less) followed by the text, cut at 255.
ShortText centreText(const ShortText& text);
// Equal ignoring the case of a-z, length included.
bool sameText(const ShortText& a, const ShortText& b);
// Spaces only; tabs and other blanks stay.
ShortText trimLeft(const ShortText& text);
ShortText trimRight(const ShortText& text);
ShortText trimText(const ShortText& text);
// The part before the first delimiter; text loses that part and the delimiter. Without a delimiter
// the result is the whole text and text becomes empty.
ShortText splitToken(ShortText& text, char delimiter);
// Every oldChar in text becomes newChar, in place.
void replaceChar(ShortText& text, char oldChar, char newChar);
// Decimal digits of n, "-" first when negative, no leading zeros or spaces.
ShortText numberText(std::int32_t n);
// The value of a hex digit (either case), -1 for any other character.
int hexDigitValue(char c);
// Whole-number text: leading spaces, optional sign, decimal digits or "$" and hex digits (either case),
// nothing after, not even a space. Decimal must lie in the signed 32-bit range; hex is a 32-bit
// pattern of at most eight significant digits ("$FFFFFFFF" is -1), a sign negating it in 32 bits.
// Gives true and the value when text is such, else false (value untouched).
bool parseWholeNumber(const ShortText& text, std::int32_t& value);
// The value of whole-number text; 0 for anything else.
std::int32_t textToNumber(const ShortText& text);

} // namespace quillbox
