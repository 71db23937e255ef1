#include "mailbox/browser.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mailbox/capture_files.h"
#include "mailbox/deletion.h"
#include "mailbox/dialogue.h"
#include "mailtext/display_decode.h"
#include "support/log.h"
#include "support/clock.h"
#include "support/files.h"
#include "support/text.h"
#include "terminal/colour.h"
#include "terminal/console.h"
#include "terminal/frame.h"
#include "terminal/prompts.h"

namespace quillbox {

namespace {

constexpr std::size_t shownWidth = 40;
constexpr int bodyLinesShown = 5;

const FailureTexts topRefused{
    .clearFirst = true,
    .lines = {"|15Message doesn't exist.", "", "|07This is caused by a server error"},
    .logMessage = "ERROR!  Message doesn't exist.",
};


// Where a failing capture or size file is reported: under the fetch texts, or on the first message
// screen's empty row between its header and its lines.
constexpr ScreenPlace fetchFailurePlace{10, 15};

void reportFileFailure(ScreenPlace place, const char* what, const ShortText& name) {
    showFileFailure(place, ShortText("Unable ") + what + " " + name + ".");
}

// A message whose first lines of TOP do not reach its text (a MIME preamble, part headers, encoded
// lines) is asked again with more lines, up to this many: enough for the part headers and first lines
// of real mail, small enough to stay a summary.
constexpr int topLinesLimit = 200;

// The TOP line count to ask next for message n after a reply to TOP n asked, or 0 when what was
// captured shows all it can (its text reached, or the message ended within the reply).
int moreLinesWanted(const std::string& capture, int asked) {
    const CapturedMessage message = splitCapture(capture);
    const MessageText text = messageText(message, bodyLinesShown);
    if (text.complete || message.messageLines() < static_cast<std::size_t>(asked)) return 0;
    const long wanted = text.textStart < 0 ? 4L * asked : text.textStart + 4L * bodyLinesShown;
    const int next = static_cast<int>(std::min<long>(wanted, topLinesLimit));
    return next > asked ? next : 0;
}

// A TOP reply of a header and a few lines is kilobytes; one that runs past this is no summary and may never
// end, so the capture stops there rather than fill the disk.
constexpr std::size_t captureLimit = 1 << 20;

enum class Captured { stored, tooLong };

// Takes the lines of the TOP reply, each followed by CR LF, until the line of a single "." or the end of
// the connection, whose unfinished last line is kept as a line of its own. A line longer than a piece
// arrives in pieces and is kept whole. Stops past captureLimit bytes, the reply unfinished.
Captured captureReply(Pop3Session& session, std::string& bytes) {
    bool atLineStart = true;
    std::string line;
    bytes.clear();
    for (;;) {
        const LineRead got = session.readDataLine(line);
        const bool ended = got != LineRead::line && got != LineRead::piece;
        const bool lineEnd = got == LineRead::line || (ended && !line.empty());
        bytes += line;
        if (lineEnd) bytes += "\r\n";
        if (ended || (atLineStart && got == LineRead::line && line == ".")) return Captured::stored;
        atLineStart = got == LineRead::line;
        if (bytes.size() > captureLimit) return Captured::tooLong;
    }
}

const FailureTexts uidListBroken{
    .clearFirst = true,
    .lines = {"|15Message list broken.", "", "|07This is caused by a server error"},
    .logMessage = "ERROR!  The server's UIDL list ran past its bounds; the View stopped there.",
};

const FailureTexts captureTooLong{
    .clearFirst = true,
    .lines = {"|15Message doesn't exist.", "", "|07This is caused by a server error"},
    .logMessage = "ERROR!  The server's reply to TOP ran past 1 MiB; the View stopped there.",
};

// A View's fetch as it goes: the link (open until QUIT's reply has been read), the captures kept in
// memory for the screens, and their files being written on the writer's thread meanwhile.
struct Fetch {
    std::unique_ptr<Pop3Dialogue> link = std::make_unique<Pop3Dialogue>(viewDialogue, mailboxSettings());
    Pop3Dialogue& dialogue = *link; // only until link is reset, once QUIT's reply is in
    CaptureWriter writer;
    std::vector<std::string> captures; // message n's TOP reply at n - 1, as the server sent it
    std::vector<ShortText> sizes;      // its LIST reply after the number
    std::vector<SeenMessage> seen;     // grows with each message captured: the count is the server's word
    std::int32_t count = 0;
    std::int32_t written = 0; // messages whose files may exist

    // Every file given to the writer is on the disk, or the first that failed has been reported (and the
    // View ends: false).
    bool filesWritten() {
        ShortText name;
        bool capture = false;
        if (writer.finish(name, capture)) return true;
        reportFileFailure(fetchFailurePlace, capture ? "to write the capture file" : "to write the size file", name);
        return false;
    }
    // Escape: the link has been left (a QUIT when no reply is half read; nothing of a View's is deleted
    // either way), and this run's files go, once the writer is done with them.
    bool calledOff() {
        ShortText name;
        bool capture = false;
        writer.finish(name, capture);
        for (std::int32_t k = 1; k <= written; ++k) eraseCaptureFiles(k);
        return false;
    }
    // A failure of the fetch, which has been shown: the files are finished, and a write failure told too.
    bool failed() {
        if (dialogue.calledOff()) return calledOff();
        filesWritten();
        return false;
    }
};

// The reply to a TOP for message n, whose status line has been read, into bytes. False after a failure,
// which has been shown; what came is still written.
bool takeTopReply(Fetch& fetch, std::int32_t n, std::string& bytes) {
    if (captureReply(fetch.dialogue.session(), bytes) == Captured::stored) return true;
    fetch.writer.write(n, bytes);
    showFailure(captureTooLong);
    return false;
}

// Fetches message n while logged in: LIST and TOP, commands 2(n-1) and 2(n-1) + 1 of the run, kept and
// given to the writer. False after a failure, which has been shown.
bool captureMessage(Fetch& fetch, CommandRun& run, std::int32_t n, ConsoleProgress& progress, int& moreLines) {
    // The counter changes faster than the eye follows: drawn at a bounded rate, its last state always.
    progress.show([n] {
        gotoXY(50, 14);
        writeColour("|15L|07ooking at Message |11 ");
        consoleWrite(numberText(n));
        newLine();
    });

    Pop3Dialogue& dialogue = fetch.dialogue;
    const std::size_t first = 2 * static_cast<std::size_t>(n - 1);
    const Reply list = run.reply(first);
    if (dialogue.linkLost(list)) return false;
    ShortText sizeLine = list.text();
    std::size_t space = sizeLine.view().find(' ');
    if (space != std::string_view::npos) sizeLine.dropFront(space + 1);
    fetch.seen.back().size = sizeLine.str();

    const Reply top = run.reply(first + 1);
    if (dialogue.linkLost(top)) return false;
    if (!top.ok()) {
        showFailure(topRefused, &top);
        return false;
    }
    std::string bytes;
    if (!takeTopReply(fetch, n, bytes)) return false;
    noteHeaderIdentity(fetch.seen.back(), bytes);
    moreLines = moreLinesWanted(bytes, 7);
    fetch.writer.write(n, bytes, sizeLine);
    fetch.captures.push_back(std::move(bytes));
    fetch.sizes.push_back(sizeLine);
    return true;
}

void showField(int row, const char* label, const std::string& text) {
    gotoXY(5, static_cast<std::uint8_t>(row));
    writeColour(label);
    gotoXY(30, static_cast<std::uint8_t>(row));
    consoleWriteGlyphs(ShortText(text).sub(0, shownWidth).view());
}

void showHeaderField(int row, const char* label, const ShortText& value) {
    showField(row, label, decodeHeaderText(value.view()));
}

// Shows message n from what the fetch kept and asks for it; its capture file is erased once it is shown.
// The first screen is drawn before QUIT's reply is read and the files are finished, which happens while
// it waits for its key. False when the View ends there (a refused or lost logoff, a file that could not
// be written, Escape at the logoff), which has been shown.
bool showMessage(Fetch& fetch, Marks& marks, std::int32_t n) {
    const std::string& bytes = fetch.captures[static_cast<std::size_t>(n - 1)];
    const CapturedMessage message = splitCapture(bytes);
    HeaderScanner scanner;
    for (const std::string& line : message.header) scanner.take(ShortText(line));
    const MessageText text = messageText(message, bodyLinesShown);
    const ShortText& sizeLine = fetch.sizes[static_cast<std::size_t>(n - 1)];

    const MessageSummary& summary = scanner.summary();
    clearScreen();
    drawFrame();
    showField(5, "|12M|04essage Number / Size: |15", sizeLine.str());
    // The address is what a sysop checks: a long name gives way to it.
    showField(6, "|12F|04rom: |15", fitAddress(decodeHeaderText(summary.from.view()), shownWidth));
    showHeaderField(7, "|12S|04ubject: |15", summary.subject);
    showHeaderField(8, "|12D|04ate: |15", summary.date);
    showHeaderField(9, "|12R|04eceived: |15", summary.received);
    showHeaderField(10, "|12R|04eturn |12P|04ath: |15", summary.returnPath);
    showHeaderField(11, "|12X|15-|12M|04ailer: |15", summary.mailer);
    showHeaderField(12, "|12M|04essage |12I|04d: |15", summary.messageId);
    showHeaderField(13, "|12M|04essage |12S|04tatus: |15", summary.status);
    gotoXY(5, 14);
    writeColour(centreText("|09First 5 lines of message follow.|07"));
    for (std::size_t k = 0; k < text.lines.size(); ++k) {
        gotoXY(5, static_cast<std::uint8_t>(16 + k));
        consoleWriteGlyphs(ShortText(text.lines[k]).sub(0, shownWidth).view());
    }
    gotoXY(21, 22);
    writeColour("|15(|12D|15)|04elete From Server, |15<|12CR|15> |04Next Message|07: ");
    if (n == 1) {
        flushConsole(); // the screen is up while the logoff's reply travels
        if (!fetch.dialogue.logOffReply()) return fetch.dialogue.calledOff() ? fetch.calledOff() : fetch.failed();
        fetch.link.reset(); // the link is done with: closed now, not after the last screen
        if (!fetch.filesWritten()) return false;
        marks.rememberSeen(std::move(fetch.seen));
    }
    eraseFile(captureFileName(n));
    askDeleteOrNext(marks, n);
    return true;
}

// Captures message n again with next lines, and more while its text needs them; today's capture stays
// when the server refuses the longer TOP. False after a failure, which has been shown.
bool captureMoreLines(Fetch& fetch, std::int32_t n, int next) {
    std::string bytes;
    for (int asked = 7; next != 0; asked = next, next = moreLinesWanted(bytes, asked)) {
        const Reply top = fetch.dialogue.command("TOP " + numberText(n).str() + " " + numberText(next).str());
        if (!top.ok()) return true; // a refusal or a lost link: what was captured is shown (the logoff tells)
        if (!takeTopReply(fetch, n, bytes)) return false;
        fetch.writer.write(n, bytes);
        fetch.captures[static_cast<std::size_t>(n - 1)] = bytes;
    }
    return true;
}

// The connected phase up to QUIT sent (its reply not read). False after an empty mailbox or a failure,
// which has been shown.
bool fetchUntilQuit(Fetch& fetch) {
    Pop3Dialogue& dialogue = fetch.dialogue;
    std::int32_t& count = fetch.count;
    count = 0;
    if (!dialogue.logIn()) return false;

    const MailCount stat = dialogue.checkForMail();
    if (stat.check != MailCheck::mail) return false;
    count = stat.count;

    CommandRun run(dialogue.session(), dialogue.pipelining(), 2 * static_cast<std::size_t>(count), [](std::size_t i) {
        const std::string n = numberText(static_cast<std::int32_t>(i / 2 + 1)).str();
        return i % 2 == 0 ? "LIST " + n : "TOP " + n + " 7";
    });
    // What identifies each message, so a mark deletes the message shown and no other (sizes as fallback).
    // Pipelined, UIDL goes out with the first window: its list is read before the first reply.
    dialogue.session().queue("UIDL");
    run.start();
    std::map<std::size_t, std::string> ids;
    std::set<std::size_t> repeated;
    if (!dialogue.session().readUniqueIds(static_cast<std::size_t>(count), ids, &repeated,
                                          static_cast<std::size_t>(count))) {
        if (dialogue.session().listBroken()) {
            showFailure(uidListBroken);
            return false;
        }
        // A refusal is no failure (sizes then identify the messages); a lost or called-off link is.
        if (dialogue.linkEnded()) return fetch.failed();
    }
    ConsoleProgress progress;
    std::vector<std::pair<std::int32_t, int>> wantMore; // messages whose text TOP n 7 did not reach

    // Escape, between messages or in any wait on the server, calls the fetch off, and the View goes back
    // to the menu without a word. Where the next reply has already come, the keyboard is looked at every
    // few milliseconds rather than for every message (a system call per message would cost more than
    // reading the message), and once more after the last.
    constexpr std::int64_t keyLookMs = 10;
    std::int64_t nextKeyLook = 0;
    const auto escapeTyped = [&dialogue] {
        if (!takeEscapeIfWaiting()) return false;
        dialogue.session().send("QUIT");
        return true;
    };
    for (std::int32_t n = 1; n <= count; ++n) {
        const std::int64_t now = millisNow();
        if (dialogue.session().connection().buffered() == 0 || now >= nextKeyLook) {
            nextKeyLook = now + keyLookMs;
            if (escapeTyped()) return fetch.calledOff();
        }
        fetch.seen.push_back({ids[static_cast<std::size_t>(n)], "", repeated.count(static_cast<std::size_t>(n)) != 0});
        int moreLines = 0;
        fetch.written = n;
        if (!captureMessage(fetch, run, n, progress, moreLines)) return fetch.failed();
        if (moreLines != 0) wantMore.emplace_back(n, moreLines);
    }
    if (count > 0 && escapeTyped()) return fetch.calledOff();
    // Asked once every reply in flight has been read, so the commands stay in step.
    for (const auto& [n, lines] : wantMore) {
        if (!captureMoreLines(fetch, n, lines)) return fetch.failed();
    }
    dialogue.sendLogOff();
    return true;
}

} // namespace

bool fetchMessageCopies(Marks& marks, std::int32_t& count) {
    Fetch fetch;
    const bool fetched = fetchUntilQuit(fetch);
    count = fetch.count;
    if (!fetched) return false;
    if (!fetch.dialogue.logOffReply()) return fetch.dialogue.calledOff() ? fetch.calledOff() : fetch.failed();
    if (!fetch.filesWritten()) return false;
    marks.rememberSeen(std::move(fetch.seen));
    return true;
}

void viewMessages(Marks& marks) {
    Fetch fetch;
    if (!fetchUntilQuit(fetch)) return;
    // Only the messages this view fetched are shown, in message order.
    for (std::int32_t n = 1; n <= fetch.count; ++n) {
        if (!showMessage(fetch, marks, n)) return;
    }
}

void askDeleteOrNext(Marks& marks, std::int32_t n) {
    for (;;) {
        std::uint8_t key = spinWait(40);
        if (key == keys::extended) { // a key without a character (Alt+D, F10): its scan code is no answer
            readKey();
            continue;
        }
        if (key >= 'a' && key <= 'z') key = static_cast<std::uint8_t>(key - 'a' + 'A');
        if (key == 'D') {
            markForDeletion(marks, n);
            return;
        }
        if (key == keys::enter || key == 'N') return;
    }
}

} // namespace quillbox
