#include "support/log.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "support/runtime.h"
#include "support/safe_file.h"

namespace quillbox {

namespace {

bool isContinuation(std::string_view text, std::size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence of two to four bytes that starts at i (no overlong form,
// no surrogate, nothing above U+10FFFF); 1 when none starts there.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    unsigned char low = 0x80; // the range the second byte must fall in
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 1;
    }
    if (i + length > text.size()) return 1;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return 1;
    for (std::size_t k = 2; k < length; ++k) {
        if (!isContinuation(text, i + k)) return 1;
    }
    return length;
}

// Everything the entry threads share. Allocated once and never destroyed, so a detached thread still
// writing while the process ends never meets a destroyed lock.
struct LogState {
    std::mutex logLock;      // held by an entry thread for its whole open, write and close
    // Entries are written in the order they were queued: each waits for its turn under logLock, so
    // that the log reads as things happened however the threads are scheduled.
    std::condition_variable turn;
    std::uint64_t nextTurn = 0;   // guarded by logLock: the entry to be written next
    std::uint64_t nextQueued = 0; // guarded by settingsLock
    std::mutex settingsLock; // guards path and header
    std::string path;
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
    std::uint64_t turn = 0;
    ShortText stamp;
    ShortText message;
    std::string path;
    ShortText header;
};

// Appends the entry's line, creating the file with its header first when there is none.
// Any failure loses the entry; nothing is reported from this background thread.
void writeEntry(const LogEntry& entry) {
    if (entry.path.empty()) return;
    // A symbolic link in the log's place is never followed, so no file elsewhere gets the entries.
    SafeOpen opened = openSafeFile(entry.path, SafeMode::append);
    if (opened.file == nullptr) return;
    std::string text;
    if (opened.created && !entry.header.empty()) {
        text.append(logText(entry.header.view()));
        text.append("\r\n");
    }
    text.append(logText(entry.stamp.view()));
    text.append(logText(entry.message.view()));
    text.append("\r\n");
    std::fwrite(text.data(), 1, text.size(), opened.file);
    std::fclose(opened.file);
}

// Waits for turn under logLock, runs write (if any), and passes the turn on.
void inTurn(std::uint64_t turn, const std::function<void()>& write) {
    LogState& s = state();
    std::unique_lock<std::mutex> lock(s.logLock);
    s.turn.wait(lock, [&s, turn] { return s.nextTurn == turn; });
    if (write) write();
    ++s.nextTurn;
    s.turn.notify_all();
}

void entryThread(std::unique_ptr<LogEntry> entry) {
    LogState& s = state();
    inTurn(entry->turn, [&entry] {
        writeEntry(*entry);
        entry.reset();
    });
    std::lock_guard<std::mutex> guard(s.countLock);
    --s.running;
    s.allDone.notify_all();
}

void waitAtExit() { waitForLogEntries(1000); }

} // namespace

std::string logText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8SequenceLength(text, i);
        if (length > 1) {
            // U+0080 to U+009F, the C1 controls written as UTF-8, are as much a terminal's commands.
            const bool c1 = byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
            if (c1) out.push_back('?');
            else out.append(text.substr(i, length));
            i += length;
            continue;
        }
        out.push_back(byte < 0x20 || (byte >= 0x7F && byte <= 0x9F) ? '?' : static_cast<char>(byte));
        ++i;
    }
    return out;
}

void openLog(const std::string& path, const ShortText& header) {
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
    std::uint64_t turn = 0;
    {
        std::lock_guard<std::mutex> guard(s.settingsLock);
        turn = s.nextQueued++;
    }
    try {
        auto entry = std::make_unique<LogEntry>();
        entry->turn = turn;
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
        // No memory or no thread: the entry is dropped, as a failed write would be; its turn is passed
        // on here, so the entries after it are not held up.
    }
    if (!started) {
        inTurn(turn, nullptr);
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
