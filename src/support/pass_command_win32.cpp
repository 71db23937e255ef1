#include "support/pass_command.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace quillbox {

namespace {

constexpr std::size_t outputLimit = std::size_t{64} * 1024;
constexpr DWORD sliceMs = 50;

struct Handle {
    HANDLE h = nullptr;
    ~Handle() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

// Reads what waits in the pipe without blocking; false once the writing end is closed and drained.
bool drain(HANDLE pipe, std::string& output) {
    for (;;) {
        DWORD waiting = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) return false;
        if (waiting == 0) return true;
        char buffer[4096];
        DWORD got = 0;
        if (!::ReadFile(pipe, buffer, std::min<DWORD>(waiting, sizeof buffer), &got, nullptr)) return false;
        if (output.size() < outputLimit) output.append(buffer, std::min<std::size_t>(got, outputLimit - output.size()));
    }
}

} // namespace

PassCommandResult runPassCommand(const std::string& command, const std::string& folder, std::int64_t deadline,
                                 const std::function<bool()>& calledOff) {
    PassCommandResult result;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle readEnd, writeEnd, none;
    if (!::CreatePipe(&readEnd.h, &writeEnd.h, &inherit, 0)) return result;
    ::SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
    none.h = ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
    // A job ends the command together with whatever it started.
    Handle job;
    job.h = ::CreateJobObjectA(nullptr, nullptr);
    if (job.h != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = none.h;
    start.hStdOutput = writeEnd.h;
    start.hStdError = none.h;
    std::string line = "cmd.exe /d /c " + command;
    std::vector<char> commandLine(line.begin(), line.end());
    commandLine.push_back('\0');
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                          nullptr, folder.empty() ? nullptr : folder.c_str(), &start, &process)) {
        return result;
    }
    Handle processHandle, threadHandle;
    processHandle.h = process.hProcess;
    threadHandle.h = process.hThread;
    if (job.h != nullptr) ::AssignProcessToJobObject(job.h, process.hProcess);
    ::ResumeThread(process.hThread);
    ::CloseHandle(writeEnd.h); // the child holds its own copy: the pipe ends when the child's is closed
    writeEnd.h = nullptr;

    std::string output;
    const PassCommandStatus waited = waitForPassCommand(deadline, calledOff, [&](std::int64_t msLeft) {
        drain(readEnd.h, output);
        const DWORD waitMs = static_cast<DWORD>(std::min<std::int64_t>(msLeft, sliceMs));
        if (::WaitForSingleObject(process.hProcess, waitMs) != WAIT_OBJECT_0) return false;
        drain(readEnd.h, output);
        return true;
    });
    if (waited != PassCommandStatus::ok) {
        result.status = waited;
        ::TerminateProcess(process.hProcess, 1);
        if (job.h != nullptr) ::TerminateJobObject(job.h, 1);
        ::WaitForSingleObject(process.hProcess, 5000);
        return result;
    }
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    if (code != 0) {
        result.status = PassCommandStatus::failed;
        result.exitCode = static_cast<int>(code);
        return result;
    }
    result.secret = passCommandFirstLine(output);
    result.status = result.secret.empty() ? PassCommandStatus::empty : PassCommandStatus::ok;
    return result;
}

} // namespace quillbox
