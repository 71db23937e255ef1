// The token file on Win32: a new file whose access list admits its owner alone, moved over the old one.
#include <windows.h>

#include <sddl.h>

#include <system_error>

#include "oauth/token_file.h"

namespace quillbox::oauth::tokenfile {

namespace {

bool failed(DWORD error, std::string& why) {
    why = std::system_category().message(static_cast<int>(error));
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ' || why.back() == '.')) {
        why.pop_back();
    }
    return false;
}

} // namespace

bool readFile(const std::string& path, std::string& bytes) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than what it names; it is then refused.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    bool ok = GetFileInformationByHandle(file, &info) != 0 &&
              (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
              info.nFileSizeHigh == 0 && info.nFileSizeLow < 1024 * 1024;
    bytes.clear();
    char chunk[4096];
    while (ok) {
        DWORD got = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) ok = false;
        if (!ok || got == 0) break;
        bytes.append(chunk, got);
    }
    CloseHandle(file);
    return ok;
}

bool replacePrivateFile(const std::string& path, std::string_view bytes, std::string& why) {
    const std::string temp = path + ".new";
    DeleteFileA(temp.c_str()); // left by a run that was killed while writing
    // "Owner rights: full access", protected from the folder's inherited entries.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        descriptor = nullptr;
    }
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, descriptor ? &security : nullptr, CREATE_NEW,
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
    if (error == 0 && !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
    }
    if (error != 0) {
        DeleteFileA(temp.c_str());
        return failed(error, why);
    }
    return true;
}

} // namespace quillbox::oauth::tokenfile
