#include <cerrno>
#include <cstdio>
#include <system_error>

#include <sys/stat.h>

#include "shell/config_platform.h"

namespace quillbox::configfile {

bool othersMayAccess(std::FILE* file) {
    struct stat st {};
    return ::fstat(::fileno(file), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

} // namespace quillbox::configfile
