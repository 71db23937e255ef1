#include <windows.h>

#include <bcrypt.h>

#include "oauth/random.h"

namespace quillbox::oauth {

bool systemRandom(std::size_t count, std::string& bytes) {
    bytes.assign(count, '\0');
    return BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(count),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

} // namespace quillbox::oauth
