#include "mailbox/deletion.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "mailbox/dialogue.h"
#include "mailbox/list_file.h"
#include "support/clock.h"
#include "support/log.h"
#include "support/files.h"
#include "support/text.h"
#include "terminal/colour.h"
#include "terminal/console.h"
#include "terminal/prompts.h"

namespace quillbox {

namespace {

constexpr std::size_t recordSize = 4;
// Below the delete-or-next prompt, so the message screen stays readable behind the report.
constexpr ScreenPlace listFailurePlace{1, 24};

const FailureTexts deleRefused{
    .clearFirst = true,
    .lines = {"|15Unable to Delete message.", ""},
    .logMessage = "ERROR!  Message does not exist.",
};

void encode(std::int32_t n, unsigned char (&record)[recordSize]) {
    auto value = static_cast<std::uint32_t>(n);
    for (std::size_t i = 0; i < recordSize; ++i) record[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::int32_t decode(const unsigned char (&record)[recordSize]) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < recordSize; ++i) value |= static_cast<std::uint32_t>(record[i]) << (8 * i);
    return static_cast<std::int32_t>(value);
}

// Reads the whole records from the file's current position; a cut last record is left out.
bool readRecords(std::FILE* file, std::vector<std::int32_t>& numbers) {
    unsigned char record[recordSize];
    while (std::fread(record, 1, recordSize, file) == recordSize) numbers.push_back(decode(record));
    return !std::ferror(file);
}

void reportListFailure(const char* what) {
    showFileFailure(listFailurePlace, ShortText("Unable to ") + what + " the deletion list todel.dat.");
}

// The View's messages, and the identity of every mark of this run, by the number the user saw.
std::vector<SeenMessage>& seenMessages() {
    static std::vector<SeenMessage> seen;
    return seen;
}
// A number marked in two Views may stand for two messages; each is carried out.
std::map<std::int32_t, std::vector<SeenMessage>>& markedMessages() {
    static std::map<std::int32_t, std::vector<SeenMessage>> marked;
    return marked;
}

// The LIST line's part after the number, as the View stored it in the size file.
std::string sizeOf(const Reply& list) {
    const ShortText text = list.text();
    const std::size_t space = text.view().find(' ');
    return std::string(space == std::string_view::npos ? std::string_view() : text.view().substr(space + 1));
}

// What the deferred deletion makes of one mark: the number to delete now, or 0 when the message the user
// marked is not on the server as it was shown.
struct Target {
    std::int32_t shown = 0;
    std::int32_t now = 0;
};

// Finds each marked message again: by its unique id where the View and the server now both give one,
// else under its number when its size is still the same. A mark of which this run knows nothing (a list
// another run left in this folder) is no message this run may delete.
std::vector<Target> findMarkedMessages(Pop3Dialogue& dialogue, const std::vector<std::int32_t>& numbers) {
    std::vector<Target> targets;
    // Other clients can only have deleted messages since the View (new mail goes behind the others), so a
    // marked message's number now is at most the one it had then.
    std::int32_t highest = 0;
    for (std::int32_t n : numbers) highest = std::max(highest, n);
    std::map<std::size_t, std::string> ids;
    const bool haveIds = highest > 0 && dialogue.session().askUniqueIds(static_cast<std::size_t>(highest), ids);
    for (std::int32_t n : numbers) {
        const auto mark = markedMessages().find(n);
        if (mark == markedMessages().end()) {
            targets.push_back(Target{n, 0});
            continue;
        }
        for (const SeenMessage& seen : mark->second) {
            Target target{n, 0};
            if (!seen.uid.empty() && haveIds) {
                for (const auto& [number, id] : ids) {
                    if (id == seen.uid && target.now == 0) target.now = static_cast<std::int32_t>(number);
                }
            } else if (seen.uid.empty()) {
                const Reply list = dialogue.command("LIST " + numberText(n).str());
                if (list.ok() && sizeOf(list) == seen.size) target.now = n;
            }
            // One message is deleted once, whichever marks lead to it.
            bool twice = false;
            for (const Target& earlier : targets) twice = twice || (target.now != 0 && earlier.now == target.now);
            if (!twice) targets.push_back(target);
        }
    }
    return targets;
}

// After the logoff: each mark that was left alone, on screen and in the log, then the Enter prompt.
void reportLeftAlone(const std::vector<std::int32_t>& leftAlone) {
    if (leftAlone.empty()) return;
    std::uint8_t row = 15;
    for (std::int32_t n : leftAlone) {
        const ShortText words = "Marked message " + numberText(n) + " is gone or changed on the server: not deleted.";
        if (row <= 21) {
            gotoXY(10, row++);
            writeColourLine("|12" + words);
        }
        writeLog(logStamp(), "ERROR!  " + words);
        waitForLogEntries(1000); // each entry has a writer of its own: this keeps them in marking order
    }
    gotoXY(10, row);
    waitForEnter();
}

} // namespace

ShortText deletionListPath() { return "todel.dat"; }

void rememberSeenMessages(std::vector<SeenMessage> seen) { seenMessages() = std::move(seen); }

void forgetMarks() {
    seenMessages().clear();
    markedMessages().clear();
}

void markForDeletion(std::int32_t n) {
    ShortText path = deletionListPath();
    unsigned char record[recordSize];
    encode(n, record);

    flushConsole(); // the lock may have to wait for another run in this folder
    ListFile list(path.c_str(), false);
    if (list.file() == nullptr && !fileExists(path)) {
        ListFile created(path.c_str(), true);
        if (created.file() == nullptr) return reportListFailure("create");
        bool written = std::fwrite(record, 1, recordSize, created.file()) == recordSize;
        if (!created.close() || !written) return reportListFailure("write");
    } else {
        if (list.file() == nullptr) return reportListFailure("open");
        std::vector<std::int32_t> numbers;
        if (!readRecords(list.file(), numbers)) return reportListFailure("read");
        bool listed = false;
        for (std::int32_t number : numbers) listed = listed || number == n;
        // Behind the last whole record, over the bytes of a cut one if there are any.
        if (!listed) {
            bool written = std::fseek(list.file(), static_cast<long>(numbers.size() * recordSize), SEEK_SET) == 0 &&
                           std::fwrite(record, 1, recordSize, list.file()) == recordSize;
            if (!list.close() || !written) return reportListFailure("write");
        }
    }
    const std::vector<SeenMessage>& seen = seenMessages();
    if (n < 1 || static_cast<std::size_t>(n) > seen.size()) return;
    const SeenMessage& message = seen[static_cast<std::size_t>(n - 1)];
    std::vector<SeenMessage>& marks = markedMessages()[n];
    for (const SeenMessage& known : marks) {
        if (known.uid == message.uid && known.size == message.size) return;
    }
    marks.push_back(message);
}

void deleteMarkedMessages() {
    // The marks are carried out once, whatever comes of it; the caller erases the list.
    struct Forget {
        ~Forget() { forgetMarks(); }
    } forget;
    Pop3Dialogue dialogue(deferredDeletionDialogue);
    if (!dialogue.logIn()) return;

    gotoXY(10, 13);
    std::vector<std::int32_t> numbers;
    {
        flushConsole();
        ListFile list(deletionListPath().c_str(), false);
        if (list.file() == nullptr) return; // nothing to carry out; the logon simply lapses
        readRecords(list.file(), numbers); // what could be read is carried out
    }

    std::vector<Target> found = findMarkedMessages(dialogue, numbers);
    std::vector<Target> targets;
    std::vector<std::int32_t> leftAlone;
    for (const Target& target : found) {
        if (target.now != 0) targets.push_back(target);
        else leftAlone.push_back(target.shown);
    }
    CommandRun run(dialogue.session(), dialogue.pipelining(), targets.size(),
                   [&targets](std::size_t i) { return "DELE " + numberText(targets[i].now).str(); });
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (dialogue.deletionCalledOff()) return;
        gotoXY(10, 13);
        writeColour("|15D|07eleting message " + numberText(targets[i].shown) + ".");
        const Reply reply = run.reply(i);
        if (dialogue.linkLost(reply, i > 0)) return;
        if (!reply.ok()) {
            showFailure(dialogue.withNothingDeleted(deleRefused, i > 0), &reply);
            return;
        }
        gotoXY(50, 13);
        writeColour("|15D|07eleted.");
    }
    if (dialogue.logOff(!targets.empty())) reportLeftAlone(leftAlone);
}

} // namespace quillbox
