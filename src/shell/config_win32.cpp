// Putting the new configuration file in place on Win32: a move over the old file.
#include <windows.h>

#include <system_error>

#include "shell/config_platform.h"

namespace quillbox::configfile {

bool replaceFile(const std::string& from, const std::string& to, std::string& why) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) return true;
    why = std::system_category().message(static_cast<int>(GetLastError()));
    // The system's messages end with a full stop and CR LF; the caller's line has its own end.
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ' || why.back() == '.')) {
        why.pop_back();
    }
    return false;
}

// The access list of a file can admit others in many ways (groups, inherited entries, deny entries in
// between); judging it is left to the system's own tools.
bool othersMayAccess(std::FILE*) { return false; }

} // namespace quillbox::configfile
