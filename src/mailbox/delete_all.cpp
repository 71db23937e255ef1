#include "mailbox/delete_all.h"

#include <algorithm>

#include "mailbox/dialogue.h"
#include "support/clock.h"
#include "support/log.h"
#include "support/text.h"
#include "terminal/colour.h"
#include "terminal/console.h"
#include "terminal/prompts.h"

namespace quillbox {

namespace {

// After a logoff that failed behind accepted DELEs: how many messages the server holds now, asked in a
// second login out of sight (new mail may count among them), or that this cannot be known; below the
// logoff's texts, then the Enter prompt.
void reportAfterFailedLogoff(std::int32_t count) {
    writeColour("|15L|07ogging in again|11... ");
    flushConsole();
    std::int32_t left = -1;
    {
        ConsoleOutOfSight unseen;
        Pop3Dialogue dialogue(quietDialogue, mailboxSettings());
        if (dialogue.logIn()) {
            const Reply stat = dialogue.command("STAT");
            // Only digits are a count here: a word that is no number must not read as an empty mailbox.
            const ShortText countText = stat.secondWord();
            const bool digits =
                !countText.empty() && std::all_of(countText.data(), countText.data() + countText.length(),
                                                  [](char c) { return c >= '0' && c <= '9'; });
            // A count the program cannot hold is no count either: it must not read as 0 left.
            std::int32_t n = 0;
            if (stat.ok() && digits && parseWholeNumber(countText, n)) left = n;
            dialogue.logOff();
        }
    }
    ShortText shown, logged;
    if (left < 0) {
        shown = "|12the server cannot be reached: |07what was deleted is unknown.";
        logged = "ERROR!  The server cannot be reached again after the failed logoff: what was deleted is unknown.";
    } else if (left == 0) {
        shown = "|15the server holds no messages: |07all " + numberText(count) + " were deleted.";
        logged = "After the failed logoff the server holds no messages: all " + numberText(count) + " were deleted.";
    } else {
        shown =
            "|15the server holds |14" + numberText(left) + " |15messages now |07(" + numberText(count) + " before).";
        logged = "ERROR!  After the failed logoff the server holds " + numberText(left) + " messages (" +
                 numberText(count) + " before).";
    }
    writeColourLine(shown);
    writeLog(logStamp(), logged);
    waitForEnter();
}

} // namespace

void deleteAllMessages() {
    clearScreen();
    writeColourLine("|11This feature will |14DELETE |11all your email without asking you");
    consoleWrite(ShortText("to confirm each message."));
    newLine();
    // Only a key pressed once the question is on the screen answers it: keys typed ahead (a "d" meant for
    // the message screen, an Enter after it) must not say Yes to deleting everything.
    if (!askYesNo("|12A|04re |12y|04ou |12s|04ure? ", "|18|12 Yes |16 |01No ", "|16|01 Yes |17 |12No |16", true))
        return;

    // popserver is looked up again by the login: an address held from before is never used.
    Pop3Dialogue dialogue(deleteAllDialogue, mailboxSettings());
    if (!dialogue.logIn()) return;

    const MailCount stat = dialogue.checkForMail();
    if (stat.check != MailCheck::mail) return;
    const std::int32_t count = stat.count;

    const auto number = [](std::size_t i) {
        const auto n = static_cast<std::int32_t>(i + 1);
        return Deletion{n, n};
    };
    if (dialogue.deleteEach(static_cast<std::size_t>(count), number) != DeleteOutcome::accepted) return;
    if (!dialogue.logOffAfterDeleting()) {
        if (!dialogue.calledOff()) reportAfterFailedLogoff(count);
        return;
    }

    clearScreen();
    writeColourLine("|12D|04eleted |15" + numberText(count) + " |12m|04essages |12f|04rom |12s|04erver.");
    ShortText stamp = logStamp();
    writeLog(stamp, "Deleted ALL mail from server.");
    writeLog(stamp, "Deleted a total of " + numberText(count) + " messages.");
    waitForEnter();
}

} // namespace quillbox
