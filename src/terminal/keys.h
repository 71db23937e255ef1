// Key codes as the console hands them out. readKey gives a key with a character as its CP437 byte, and a
// key without one as 0 followed by its PC scan code; backends give the latter as keyScan + scan code.
#pragma once

#include <cstdint>

namespace quillbox {

constexpr int keyScan = 256;

namespace keys {

constexpr std::uint8_t enter = 13;
constexpr std::uint8_t escape = 27;
constexpr std::uint8_t backspace = 8;
// The first code of a key without a character.
constexpr std::uint8_t extended = 0;

} // namespace keys

// PC scan codes, the second code of a key without a character. The arrow keys' codes are the letters
// H, K, P and M, which is why a menu that reads capitals must tell them apart from typed letters.
namespace scan {

constexpr std::uint8_t shiftTab = 15;
constexpr std::uint8_t f1 = 59;  // F1 to F10 are 59 to 68
constexpr std::uint8_t home = 71;
constexpr std::uint8_t up = 72;
constexpr std::uint8_t pageUp = 73;
constexpr std::uint8_t left = 75;
constexpr std::uint8_t right = 77;
constexpr std::uint8_t end = 79;
constexpr std::uint8_t down = 80;
constexpr std::uint8_t pageDown = 81;
constexpr std::uint8_t insert = 82;
constexpr std::uint8_t del = 83;
constexpr std::uint8_t f11 = 133;
constexpr std::uint8_t f12 = 134;

} // namespace scan

} // namespace quillbox
