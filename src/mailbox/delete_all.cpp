#include "mailbox/delete_all.h"

#include "mailbox/dialogue.h"
#include "support/clock.h"
#include "support/log.h"
#include "support/text.h"
#include "terminal/colour.h"
#include "terminal/console.h"
#include "terminal/prompts.h"

namespace quillbox {

namespace {

const FailureTexts deleRefused{
    .lines = {"|12ERROR!  |15Message doesn't exist."},
    .logMessage = "ERROR!  Message doesn't exist.",
    .logFirst = true,
};

// Long enough for an entry thread to finish, short enough never to be felt.
constexpr int logOrderWaitMs = 1000;

} // namespace

void deleteAllMessages() {
    clearScreen();
    writeColourLine("|11This feature will |14DELETE |11all your email without asking you");
    consoleWrite(ShortText("to confirm each message."));
    newLine();
    if (!askYesNo("|12A|04re |12y|04ou |12s|04ure? ", "|18|12 Yes |16 |01No ", "|16|01 Yes |17 |12No |16"))
        return;

    // popserver is looked up again by the login: an address held from before is never used.
    Pop3Dialogue dialogue(deleteAllDialogue);
    if (!dialogue.logIn()) return;

    writeColour("|15C|07hecking for mail|11... ");
    const Reply stat = dialogue.command("STAT");
    if (dialogue.linkLost(stat)) return;
    // Only a positive answer carries a count; a refusal is read as no mail, never as its words.
    ShortText countText = stat.ok() ? stat.secondWord() : ShortText();
    std::int32_t count = textToNumber(countText);
    if (count <= 0) {
        writeColourLine("|15NO |07new mail!");
        waitForEnter();
        return;
    }
    writeColour("|14" + countText + " |15N|07ew messages!");

    CommandRun run(dialogue.session(), dialogue.pipelining(), static_cast<std::size_t>(count),
                   [](std::size_t i) { return "DELE " + numberText(static_cast<std::int32_t>(i + 1)).str(); });
    for (std::int32_t n = 1; n <= count; ++n) {
        if (dialogue.deletionCalledOff()) return;
        gotoXY(1, 5);
        writeColour("|15D|07eleting Message |11 ");
        consoleWrite(numberText(n));
        const Reply reply = run.reply(static_cast<std::size_t>(n - 1));
        if (dialogue.linkLost(reply, n > 1)) return;
        if (!reply.ok()) {
            showFailure(dialogue.withNothingDeleted(deleRefused, n > 1), &reply);
            return;
        }
        gotoXY(50, 5);
        writeColour("|15D|07eleted.");
    }
    if (!dialogue.logOff(true)) return;

    clearScreen();
    writeColourLine("|12D|04eleted |15" + numberText(count) + " |12m|04essages |12f|04rom |12s|04erver.");
    ShortText stamp = logStamp();
    writeLog(stamp, "Deleted ALL mail from server.");
    // Each entry has a writer of its own; waiting for the first keeps the two lines in this order.
    waitForLogEntries(logOrderWaitMs);
    writeLog(stamp, "Deleted a total of " + numberText(count) + " messages.");
    waitForEnter();
}

} // namespace quillbox
