#include "support/log.h"
#include "support/platform.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "support/files.h"
#include "support/runtime.h"

namespace quillbox {

namespace {

// Everything the entry threads share. Allocated once and never destroyed, so a detached thread still
// writing while the process ends never meets a destroyed lock.
struct LogState {
    std::mutex logLock;      // held by an entry thread for its whole open, write and close
    std::mutex settingsLock; // guards path and header
    ShortText path;
    ShortText header;
    bool hookAdded = false;
    std::mutex countLock; // guards running
    std::condition_variable allDone;
    int running = 0;
};

LogState& state() {
    static LogState* s = new LogState;
    return *s;
}

// The block handed to an entry thread, which owns it from then on. It carries the path and header
// that were set when the entry was queued.
struct LogEntry {
    ShortText stamp;
    ShortText message;
    ShortText path;
    ShortText header;
};

// Appends the entry's line, creating the file with its header first when there is none.
// Any failure loses the entry; nothing is reported from this background thread.
void writeEntry(const LogEntry& entry) {
    if (entry.path.empty()) return;
    bool created = !fileExists(entry.path);
    // A symbolic link in the log's place is never followed, so no file elsewhere gets the entries.
    std::FILE* file = platform::openForAppend(entry.path.c_str());
    if (file == nullptr) return;
    std::string text;
    if (created && !entry.header.empty()) {
        text.append(entry.header.view());
        text.append("\r\n");
    }
    text.append(entry.stamp.view());
    text.append(entry.message.view());
    text.append("\r\n");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

void entryThread(std::unique_ptr<LogEntry> entry) {
    LogState& s = state();
    {
        std::lock_guard<std::mutex> guard(s.logLock);
        writeEntry(*entry);
        entry.reset();
    }
    std::lock_guard<std::mutex> guard(s.countLock);
    --s.running;
    s.allDone.notify_all();
}

void waitAtExit() { waitForLogEntries(1000); }

} // namespace

void openLog(const ShortText& path, const ShortText& header) {
    LogState& s = state();
    bool addHook = false;
    {
        std::lock_guard<std::mutex> guard(s.settingsLock);
        s.path = path;
        s.header = header;
        addHook = !s.hookAdded;
        s.hookAdded = true;
    }
    if (addHook) addExitHook(waitAtExit);
}

void writeLog(const ShortText& stamp, const ShortText& message) {
    LogState& s = state();
    {
        std::lock_guard<std::mutex> guard(s.countLock);
        ++s.running;
    }
    bool started = false;
    try {
        auto entry = std::make_unique<LogEntry>();
        entry->stamp = stamp;
        entry->message = message;
        {
            std::lock_guard<std::mutex> guard(s.settingsLock);
            entry->path = s.path;
            entry->header = s.header;
        }
        std::thread(entryThread, std::move(entry)).detach();
        started = true;
    } catch (...) {
        // No memory or no thread: the entry is dropped, as a failed write would be.
    }
    if (!started) {
        std::lock_guard<std::mutex> guard(s.countLock);
        --s.running;
        s.allDone.notify_all();
    }
}

bool waitForLogEntries(int timeoutMs) {
    LogState& s = state();
    std::unique_lock<std::mutex> lock(s.countLock);
    return s.allDone.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                              [&s] { return s.running == 0; });
}

} // namespace quillbox
