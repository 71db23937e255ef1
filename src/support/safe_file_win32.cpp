#include "support/safe_file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <cstdint>
#include <system_error>

namespace quillbox {

namespace {

std::string words(DWORD error) {
    std::string why = std::system_category().message(static_cast<int>(error));
    // The system's messages end with a full stop and CR LF; the caller's line has its own end.
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ' || why.back() == '.')) {
        why.pop_back();
    }
    return why;
}

SafeOpen fail(DWORD error) {
    SafeOpen result;
    result.why = words(error);
    return result;
}

// The path as the wide text the system's calls take: UTF-8 when it is valid UTF-8, else the ANSI code
// page's bytes. A long absolute path gets the "\\?\" form, which has no MAX_PATH limit.
std::wstring widePath(const std::string& path) {
    std::wstring wide;
    for (UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
        const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int n = MultiByteToWideChar(codePage, flags, path.data(), static_cast<int>(path.size()), nullptr, 0);
        if (n <= 0 && !path.empty()) continue;
        wide.assign(static_cast<std::size_t>(n), L'\0');
        if (n > 0) MultiByteToWideChar(codePage, flags, path.data(), static_cast<int>(path.size()), wide.data(), n);
        break;
    }
    if (wide.size() >= MAX_PATH - 12 && wide.rfind(L"\\\\?\\", 0) != 0) {
        if (wide.size() > 2 && wide[1] == L':' && wide[2] == L'\\') return L"\\\\?\\" + wide;
        if (wide.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + wide.substr(2);
    }
    return wide;
}

// The running account's SID as text ("S-1-5-21-..."); empty when the system cannot say.
std::string userSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    std::string text;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        LPSTR sid = nullptr;
        if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            text = sid;
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return text;
}

// Full access for this account alone, protected from the folder's inherited entries, so no other account
// (not even one the folder admits) can read the file. The account's own SID rather than "owner rights",
// which Wine does not grant, so the owner could not even erase the file there. Null when the system cannot
// build it; the file then gets the folder's default rights, which on Windows are the user's profile rights.
PSECURITY_DESCRIPTOR ownerOnlyDescriptor() {
    const std::string sid = userSid();
    const std::string sddl = "D:P(A;;FA;;;" + (sid.empty() ? std::string("OW") : sid) + ")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return nullptr;
    }
    return descriptor;
}

// Opens the name itself, never what a link or junction there points to, and refuses it when it is one
// (or a folder). created: this call made the file.
HANDLE openHandle(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                  bool& created, DWORD& error) {
    PSECURITY_DESCRIPTOR descriptor = ownerOnlyDescriptor();
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    HANDLE handle =
        CreateFileW(widePath(path).c_str(), access | FILE_READ_ATTRIBUTES, share, descriptor ? &security : nullptr,
                    disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr);
    error = GetLastError();
    if (descriptor) LocalFree(descriptor);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    created = disposition == CREATE_NEW || ((disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS) &&
                                            error != ERROR_ALREADY_EXISTS);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        error = GetLastError();
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error = ERROR_CANT_ACCESS_FILE;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = ERROR_DIRECTORY;
    } else {
        error = 0;
        return handle;
    }
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
}

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A byte range far behind any file's data: locking it makes other runs wait without barring reads.
constexpr DWORD lockOffsetHigh = 1;

HANDLE handleOf(std::FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

} // namespace

SafeOpen openSafeFile(const std::string& path, SafeMode mode) {
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    int crtFlags = _O_BINARY;
    const char* stdioMode = "r+b";
    switch (mode) {
    case SafeMode::append:
        access = GENERIC_WRITE; // the run-time library moves to the end before each write
        disposition = OPEN_ALWAYS;
        crtFlags |= _O_APPEND | _O_WRONLY;
        stdioMode = "ab";
        break;
    case SafeMode::createTruncate:
        access = GENERIC_WRITE;
        disposition = OPEN_ALWAYS; // emptied below, once it is known to be no link
        crtFlags |= _O_WRONLY;
        stdioMode = "wb";
        break;
    case SafeMode::createNewPrivate: disposition = CREATE_NEW; crtFlags |= _O_RDWR; break;
    case SafeMode::readWrite: crtFlags |= _O_RDWR; break;
    case SafeMode::readOnly:
        access = GENERIC_READ;
        crtFlags |= _O_RDONLY;
        stdioMode = "rb";
        break;
    }
    bool created = false;
    DWORD error = 0;
    HANDLE handle = openHandle(path, access, shareAll, disposition, 0, created, error);
    if (handle == INVALID_HANDLE_VALUE) return fail(error);
    if (mode == SafeMode::createTruncate && !SetEndOfFile(handle)) {
        error = GetLastError();
        CloseHandle(handle);
        return fail(error);
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), crtFlags);
    if (fd < 0) {
        CloseHandle(handle);
        return fail(ERROR_TOO_MANY_OPEN_FILES);
    }
    std::FILE* file = _fdopen(fd, stdioMode);
    if (file == nullptr) {
        _close(fd);
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    SafeOpen result;
    result.file = file;
    result.created = created;
    return result;
}

bool flushToDisk(std::FILE* file, std::string& why) {
    if (std::fflush(file) != 0) {
        why = words(ERROR_WRITE_FAULT);
        return false;
    }
    if (!FlushFileBuffers(handleOf(file))) {
        why = words(GetLastError());
        return false;
    }
    return true;
}

bool moveOver(const std::string& from, const std::string& to, std::string& why) {
    if (MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    why = words(GetLastError());
    return false;
}

bool lockFile(std::FILE* file, bool wait) {
    OVERLAPPED at{};
    at.OffsetHigh = lockOffsetHigh;
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    return LockFileEx(handleOf(file), flags, 0, 1, 0, &at) != 0;
}

void unlockFile(std::FILE* file) {
    OVERLAPPED at{};
    at.OffsetHigh = lockOffsetHigh;
    UnlockFileEx(handleOf(file), 0, 1, 0, &at);
}

// Win32 lets a file be opened with no sharing at all: while this run has it open, every other open of it
// fails with a sharing violation. The system deletes it when the handle closes, however the run ends.
FolderLock::FolderLock(const std::string& path) : path_(path) {
    bool created = false;
    DWORD error = 0;
    HANDLE handle = openHandle(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, OPEN_ALWAYS,
                               FILE_FLAG_DELETE_ON_CLOSE, created, error);
    if (handle != INVALID_HANDLE_VALUE) {
        handle_ = handle;
        state_ = State::held;
    } else if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) {
        // A file waiting for its deletion answers access denied until the holder's handle is gone.
        state_ = State::busy;
    } else {
        why_ = words(error);
        state_ = State::failed;
    }
}

FolderLock::~FolderLock() {
    if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

} // namespace quillbox
