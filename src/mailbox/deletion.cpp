#include "mailbox/deletion.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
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

// The LIST line's part after the number, as the View stored it in the size file.
std::string sizeOf(const Reply& list) {
    const ShortText text = list.text();
    const std::size_t space = text.view().find(' ');
    return std::string(space == std::string_view::npos ? std::string_view() : text.view().substr(space + 1));
}

// The octets of a size line "n octets": what stays of a message's size when its number changes.
std::string_view octetsOf(std::string_view sizeLine) {
    const std::size_t space = sizeLine.find(' ');
    return space == std::string_view::npos ? sizeLine : sizeLine.substr(space + 1);
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Message-ID, Date and From, taken line by line from a header block.
class IdentityScan {
public:
    explicit IdentityScan(SeenMessage& into) : into_(into) {
        into_.messageId.clear();
        into_.date.clear();
        into_.from.clear();
    }
    // False once the header block has ended (an empty line).
    bool take(std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (ended_ || line.empty()) {
            ended_ = true;
            return false;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            if (last_ != nullptr) append(*last_, trimmed(line), true);
            return true;
        }
        last_ = nullptr;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return true;
        const ShortText name(trimmed(line.substr(0, colon)));
        std::string* const fields[] = {&into_.messageId, &into_.date, &into_.from};
        const char* const names[] = {"Message-ID", "Date", "From"};
        for (std::size_t k = 0; k < 3; ++k) {
            if (!sameText(name, names[k]) || taken_[k]) continue;
            taken_[k] = true;
            last_ = fields[k];
            append(*last_, trimmed(line.substr(colon + 1)), false);
        }
        return true;
    }

private:
    // A folded line goes on after one space; a value stops at 255 bytes, on both sides of a comparison.
    static void append(std::string& field, std::string_view text, bool folded) {
        if (folded && !field.empty() && !text.empty()) field += ' ';
        field += text;
        if (field.size() > ShortText::maxLength) field.resize(ShortText::maxLength);
    }

    SeenMessage& into_;
    std::string* last_ = nullptr; // the field a folded line continues
    bool taken_[3] = {};
    bool ended_ = false;
};

bool sameHeaders(const SeenMessage& a, const SeenMessage& b) {
    return a.messageId == b.messageId && a.date == b.date && a.from == b.from;
}

// A header is a few dozen lines; one that runs past this is no header to compare.
constexpr std::size_t headerLineLimit = 10000;
constexpr std::size_t headerByteLimit = std::size_t{1} << 20; // the capture's own bound
// A LIST of every message: as many lines as a UIDL list may have, each a number and a size.
constexpr std::size_t sizeLineLimit = 4000000;
constexpr std::size_t sizeLineBytes = 32;

// What LIST n and TOP n 0 said of message n.
struct Looked {
    bool listed = false;
    std::string size;    // the LIST line after the number
    bool headed = false; // TOP n 0 answered +OK and its header came whole
    SeenMessage headers; // its Message-ID, Date and From
};

// LIST n (withSize) and TOP n 0 for each of numbers, pipelined when the server allows. False when the
// link was lost or a reply ran out of step: nothing more can be asked on it.
bool lookAt(Pop3Dialogue& dialogue, const std::vector<std::int32_t>& numbers, bool withSize,
            std::map<std::int32_t, Looked>& looked) {
    const std::size_t per = withSize ? 2 : 1;
    CommandRun run(dialogue.session(), dialogue.pipelining(), per * numbers.size(), [&numbers, per](std::size_t i) {
        const std::string n = numberText(numbers[i / per]).str();
        return per == 2 && i % 2 == 0 ? "LIST " + n : "TOP " + n + " 0";
    });
    for (std::size_t i = 0; i < per * numbers.size(); ++i) {
        Looked& at = looked[numbers[i / per]];
        const Reply reply = run.reply(i);
        if (!reply.complete) return false;
        if (per == 2 && i % 2 == 0) {
            at.listed = reply.ok();
            at.size = sizeOf(reply);
        } else if (reply.ok()) {
            IdentityScan scan(at.headers);
            if (!dialogue.session().readList(headerLineLimit, headerByteLimit,
                                             [&scan](std::string_view line) { scan.take(line); }))
                return false;
            at.headed = true;
        }
    }
    return true;
}

// What the deferred deletion makes of one mark.
enum class Verdict {
    found,   // the message shown is on the server under number now
    gone,    // not on the server as it was shown (or a mark this run knows nothing of)
    repeated // its unique id is given to another message too: nothing tells which one was shown
};

struct Target {
    std::int32_t shown = 0;
    std::int32_t now = 0;
    const SeenMessage* seen = nullptr;
    Verdict verdict = Verdict::gone;
};

// Finds each marked message again: by its unique id where the View and the server now both give a
// usable one, else under its number when its size and header are still the same. A mark of which this
// run knows nothing (a list another run left in this folder) is no message this run may delete. False
// when the link was lost (shown).
bool findMarkedMessages(Pop3Dialogue& dialogue, Marks& marks, const std::vector<std::int32_t>& numbers,
                        std::vector<Target>& targets) {
    // Other clients can only have deleted messages since the View (new mail goes behind the others), so a
    // marked message's number now is at most the one it had then.
    std::int32_t highest = 0;
    for (std::int32_t n : numbers) highest = std::max(highest, n);
    std::map<std::size_t, std::string> ids;
    std::set<std::size_t> repeated;
    const bool haveIds =
        highest > 0 && dialogue.session().askUniqueIds(static_cast<std::size_t>(highest), ids, &repeated);
    // A refusal leaves the ids unknown; a link lost or called off ends it here, before any DELE.
    if (dialogue.linkEnded()) return false;
    std::vector<std::int32_t> unchecked; // numbers to see again with LIST n and TOP n 0
    for (std::int32_t n : numbers) {
        const auto mark = marks.marked().find(n);
        if (mark == marks.marked().end()) {
            targets.push_back(Target{n, 0, nullptr, Verdict::gone});
            continue;
        }
        for (const SeenMessage& seen : mark->second) {
            Target target{n, 0, &seen, seen.uidRepeated ? Verdict::repeated : Verdict::gone};
            if (!seen.uidRepeated && !seen.uid.empty() && haveIds) {
                for (const auto& [number, id] : ids) {
                    if (id != seen.uid || target.now != 0) continue;
                    target.now = static_cast<std::int32_t>(number);
                    target.verdict = repeated.count(number) != 0 ? Verdict::repeated : Verdict::found;
                }
            } else if (!seen.uidRepeated && std::find(unchecked.begin(), unchecked.end(), n) == unchecked.end()) {
                unchecked.push_back(n);
            }
            targets.push_back(target);
        }
    }
    std::map<std::int32_t, Looked> looked;
    if (!unchecked.empty() && !lookAt(dialogue, unchecked, true, looked)) return !dialogue.linkLost(Reply{});
    for (Target& target : targets) {
        const bool checked = std::find(unchecked.begin(), unchecked.end(), target.shown) != unchecked.end();
        if (target.seen == nullptr || target.verdict == Verdict::repeated || target.now != 0 || !checked) continue;
        const Looked& at = looked[target.shown];
        if (at.listed && at.size == target.seen->size && at.headed && sameHeaders(at.headers, *target.seen)) {
            target.now = target.shown;
            target.verdict = Verdict::found;
        }
    }
    // One message is deleted once, whichever marks lead to it.
    std::vector<Target> once;
    for (const Target& target : targets) {
        bool twice = false;
        for (const Target& earlier : once) {
            twice = twice || (target.verdict == Verdict::found && earlier.verdict == Verdict::found &&
                              earlier.now == target.now);
        }
        if (!twice) once.push_back(target);
    }
    targets = std::move(once);
    return true;
}

// Report lines from a place on, one a row: each in the log (in this order), on screen while rows last.
class Report {
public:
    Report(std::uint8_t col, std::uint8_t row) : col_(col), row_(row) {}
    void line(const ShortText& shown, const ShortText& logged) {
        if (row_ <= 21) {
            gotoXY(col_, row_++);
            writeColourLine(shown);
        }
        writeLog(logStamp(), logged);
    }
    // Each mark that was left alone.
    void leftAlone(const std::vector<Target>& marks) {
        for (const Target& mark : marks) {
            const ShortText words =
                "Marked message " + numberText(mark.shown) +
                (mark.verdict == Verdict::repeated ? " shares its id with another message: not deleted."
                                                   : " is gone or changed on the server: not deleted.");
            line("|12" + words, "ERROR!  " + words);
        }
    }
    void waitForEnterBelow() {
        gotoXY(col_, row_);
        waitForEnter();
    }

private:
    std::uint8_t col_, row_;
};

enum class Afterwards { gone, remains, unknown };

// The sizes of every message by number (LIST): false when it is refused or its list is broken.
bool listSizes(Pop3Dialogue& dialogue, std::map<std::int32_t, std::string>& octets) {
    if (!dialogue.command("LIST").ok()) return false;
    return dialogue.session().readList(sizeLineLimit, sizeLineLimit * sizeLineBytes, [&octets](std::string_view line) {
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos)
            octets[textToNumber(ShortText(line.substr(0, space)))] = line.substr(space + 1);
    });
}

// After a failed logoff: which of the messages that were deleted are on the server still, asked in a
// second login out of sight; unknown where the server cannot be reached, logged in to or asked.
std::vector<Afterwards> recheck(const std::vector<Target>& deleted) {
    std::vector<Afterwards> result(deleted.size(), Afterwards::unknown);
    ConsoleOutOfSight unseen;
    Pop3Dialogue dialogue(quietDialogue, mailboxSettings());
    if (!dialogue.logIn()) return result;
    std::int32_t highest = 0;
    for (const Target& target : deleted) highest = std::max(highest, target.now);
    std::map<std::size_t, std::string> ids;
    const bool haveIds = dialogue.session().askUniqueIds(static_cast<std::size_t>(highest), ids);
    std::vector<std::size_t> byHeaders;
    for (std::size_t i = 0; i < deleted.size(); ++i) {
        if (!haveIds || deleted[i].seen->uid.empty()) {
            byHeaders.push_back(i);
            continue;
        }
        bool listed = false;
        for (const auto& entry : ids) listed = listed || entry.second == deleted[i].seen->uid;
        result[i] = listed ? Afterwards::remains : Afterwards::gone;
    }
    if (!byHeaders.empty()) {
        // Messages only move down: one deleted as n is, if anywhere, at n or before, and of its size.
        std::map<std::int32_t, std::string> octets;
        if (!listSizes(dialogue, octets)) return result;
        const auto sameSize = [&octets, &deleted](std::size_t i, std::int32_t k) {
            const auto size = octets.find(k);
            return k <= deleted[i].now && size != octets.end() && size->second == octetsOf(deleted[i].seen->size);
        };
        std::vector<std::int32_t> candidates;
        for (std::size_t i : byHeaders) {
            for (std::int32_t k = 1; k <= deleted[i].now; ++k) {
                if (sameSize(i, k) && std::find(candidates.begin(), candidates.end(), k) == candidates.end())
                    candidates.push_back(k);
            }
        }
        std::sort(candidates.begin(), candidates.end());
        std::map<std::int32_t, Looked> looked;
        if (!lookAt(dialogue, candidates, false, looked)) return result;
        for (std::size_t i : byHeaders) {
            result[i] = Afterwards::gone;
            for (std::int32_t k : candidates) {
                if (sameSize(i, k) && looked[k].headed && sameHeaders(looked[k].headers, *deleted[i].seen))
                    result[i] = Afterwards::remains;
            }
        }
    }
    dialogue.logOff();
    return result;
}

// Below the texts of the failed logoff: what the server did with the deleted messages, then the marks
// that were left alone, then the Enter prompt.
void reportAfterFailedLogoff(const std::vector<Target>& deleted, const std::vector<Target>& leftAlone) {
    gotoXY(1, 6);
    writeColour("|15L|07ogging in again to see what the server did|11... ");
    flushConsole();
    const std::vector<Afterwards> after = recheck(deleted);
    Report report(1, 7);
    if (std::all_of(after.begin(), after.end(), [](Afterwards a) { return a == Afterwards::unknown; })) {
        report.line("|12The server cannot be reached again: |07what was deleted is unknown.",
                    "ERROR!  The server cannot be reached again after the failed logoff: what was deleted is unknown.");
    } else {
        for (std::size_t i = 0; i < deleted.size(); ++i) {
            const ShortText n = numberText(deleted[i].shown);
            switch (after[i]) {
            case Afterwards::gone:
                report.line("|15Marked message " + n + " |07was deleted.", "Marked message " + n + " was deleted.");
                break;
            case Afterwards::remains:
                report.line("|12Marked message " + n + " is still on the server: |07not deleted.",
                            "ERROR!  Marked message " + n + " is still on the server: not deleted.");
                break;
            case Afterwards::unknown:
                report.line("|12Marked message " + n + ": |07whether it was deleted is unknown.",
                            "ERROR!  Marked message " + n + ": whether it was deleted is unknown.");
                break;
            }
        }
    }
    report.leftAlone(leftAlone);
    report.waitForEnterBelow();
}

} // namespace

void noteHeaderIdentity(SeenMessage& seen, std::string_view header) {
    IdentityScan scan(seen);
    while (!header.empty()) {
        const std::size_t end = header.find('\n');
        if (!scan.take(header.substr(0, end))) return;
        header.remove_prefix(end == std::string_view::npos ? header.size() : end + 1);
    }
}

ShortText deletionListPath() { return "todel.dat"; }

void markForDeletion(Marks& marks, std::int32_t n) {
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
    const std::vector<SeenMessage>& seen = marks.seen();
    if (n < 1 || static_cast<std::size_t>(n) > seen.size()) return;
    const SeenMessage& message = seen[static_cast<std::size_t>(n - 1)];
    std::vector<SeenMessage>& kept = marks.marked()[n];
    for (const SeenMessage& known : kept) {
        if (known.uid == message.uid && known.size == message.size && sameHeaders(known, message)) return;
    }
    kept.push_back(message);
}

void deleteMarkedMessages(Marks& marks) {
    // The marks are carried out once, whatever comes of it; the caller erases the list.
    struct Forget {
        Marks& marks;
        ~Forget() { marks.forget(); }
    } forget{marks};
    Pop3Dialogue dialogue(deferredDeletionDialogue, mailboxSettings());
    if (!dialogue.logIn()) return;

    gotoXY(10, 13);
    std::vector<std::int32_t> numbers;
    {
        flushConsole();
        ListFile list(deletionListPath().c_str(), false);
        if (list.file() == nullptr) return; // nothing to carry out; the logon simply lapses
        readRecords(list.file(), numbers); // what could be read is carried out
    }

    std::vector<Target> found;
    if (!findMarkedMessages(dialogue, marks, numbers, found)) return;
    std::vector<Target> targets;
    std::vector<Target> leftAlone;
    for (const Target& target : found) (target.verdict == Verdict::found ? targets : leftAlone).push_back(target);
    const auto target = [&targets](std::size_t i) { return Deletion{targets[i].shown, targets[i].now}; };
    if (dialogue.deleteEach(targets.size(), target) != DeleteOutcome::accepted) return;
    if (targets.empty()) {
        if (!dialogue.logOff()) return;
    } else if (!dialogue.logOffAfterDeleting()) {
        if (!dialogue.calledOff()) reportAfterFailedLogoff(targets, leftAlone);
        return;
    }
    if (leftAlone.empty()) return;
    Report report(10, 15);
    report.leftAlone(leftAlone);
    report.waitForEnterBelow();
}

} // namespace quillbox
