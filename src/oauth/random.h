// Unpredictable bytes from the operating system, for PKCE verifiers and state values. One file per
// platform implements it (random_posix.cpp, random_win32.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace quillbox::oauth {

// count bytes from the system's generator; false when it cannot give them (nothing is then usable).
bool systemRandom(std::size_t count, std::string& bytes);

} // namespace quillbox::oauth
