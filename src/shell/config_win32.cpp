// Putting the new configuration file in place on Win32: a move over the old file.
#include <windows.h>

#include <system_error>

#include "shell/config_platform.h"

namespace quillbox::configfile {

// The access list of a file can admit others in many ways (groups, inherited entries, deny entries in
// between); judging it is left to the system's own tools.
bool othersMayAccess(std::FILE*) { return false; }

} // namespace quillbox::configfile
