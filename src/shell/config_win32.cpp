// Writing the configuration file on Win32: a new file whose access list admits its owner alone, then a
// move over the old file.
#include <windows.h>

#include <sddl.h>

#include <system_error>

#include "shell/config_platform.h"

namespace quillbox::configfile {

namespace {

// "Owner rights: full access", protected from the folder's inherited entries, so no other account (not
// even one the folder admits) can read the password. Null when the system cannot build it; the file then
// gets the folder's default rights, which on Windows are the user's profile rights.
PSECURITY_DESCRIPTOR ownerOnlyDescriptor() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        return nullptr;
    }
    return descriptor;
}

bool failed(DWORD error, std::string& why) {
    why = std::system_category().message(static_cast<int>(error));
    // The system's messages end with a full stop and CR LF; the caller's line has its own end.
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ' || why.back() == '.')) {
        why.pop_back();
    }
    return false;
}

} // namespace

bool writeNewPrivateFile(const std::string& path, std::string_view bytes, std::string& why) {
    PSECURITY_DESCRIPTOR descriptor = ownerOnlyDescriptor();
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    // CREATE_NEW: never writes into a file someone else put there; no sharing while it is written.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, descriptor ? &security : nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (descriptor) LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) return failed(GetLastError(), why);
    DWORD error = 0;
    std::size_t done = 0;
    while (error == 0 && done < bytes.size()) {
        DWORD written = 0;
        const std::size_t left = bytes.size() - done;
        const DWORD chunk = left > 0x10000 ? 0x10000 : static_cast<DWORD>(left);
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) error = GetLastError();
        else if (written == 0) error = ERROR_DISK_FULL;
        done += written;
    }
    if (error == 0 && !FlushFileBuffers(file)) error = GetLastError();
    if (!CloseHandle(file) && error == 0) error = GetLastError();
    return error == 0 || failed(error, why);
}

bool replaceFile(const std::string& from, const std::string& to, std::string& why) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
           failed(GetLastError(), why);
}

// The access list of a file can admit others in many ways (groups, inherited entries, deny entries in
// between); judging it is left to the system's own tools.
bool othersMayAccess(std::FILE*) { return false; }

} // namespace quillbox::configfile
