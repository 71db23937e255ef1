// What each mailbox operation shows and logs at every shared step. The browser and the deferred deletion
// draw on the frame screen at fixed places; Delete all writes flowing text with its own wording.
#include "mailbox/dialogue.h"

namespace quillbox {

namespace {

const char* const connectionDown = "ERROR!  Your internet connection appears to be down!";

const FailureTexts framedResolveFailed{
    .clearFirst = true,
    .lines = {"", "|12ERROR! |15Can't resolve pop3 host!"},
    .logMessage = connectionDown,
};

const FailureTexts framedConnectFailed{
    .clearFirst = true,
    .lines = {"", "|15Can |12NOT |15connect.", "|07This error is caused by your POP3 server being down or",
              "|07maybe a spelling mistake.  Another reason could be the", "|07BBS's internet connection dropped."},
    .logMessage = connectionDown,
};

const FailureTexts framedUserRefused{
    .clearFirst = true,
    .lines = {"|12BAD |15username.", "", "|07This is caused by mistyping your name.  Or",
              "not having an account on the POP3 server in question"},
    .logMessage = "ERROR!  Your username was not entered correctly.",
};

const std::vector<std::string> framedPasswordLines = {"|12BAD |15Password.", "",
                                                      "|07This is caused by mistyping your password."};

const std::vector<std::string> framedLogoffLines = {"|15Unable to logoff server.", "",
                                                    "|07This is one of those errors that doesn't",
                                                    "mean much.  You can safly ignore it. ;) "};

// A count beyond what a message number can be is the server's fault, not an empty mailbox.
const FailureTexts framedCountOutOfRange{
    .clearFirst = true,
    .lines = {"|15Message count out of range.", "", "|07This is caused by a server error"},
    .logMessage = "ERROR!  The server's message count is out of range.",
};

} // namespace

const DialogueTexts viewDialogue{
    .resolvesHost = true,
    .framed = true,
    .connecting = {10, 10},
    .connected = {50, 10},
    .connectedAfterAnyGreeting = true,
    .user = {10, 11},
    .userAccepted = {50, 11},
    .password = {10, 12},
    .passwordAccepted = {50, 12},
    .passwordText = "|15S|07ending password|11... ",
    .resolveFailed = framedResolveFailed,
    .connectFailed = framedConnectFailed,
    .userRefused = framedUserRefused,
    .passwordRefused = {.clearFirst = true,
                        .lines = framedPasswordLines,
                        .logMessage = "ERROR!  Your password wasn't entered correctly."},
    // After a refused logoff the browser ends: no log entry, but the prompt, or the menu would hide the texts.
    .quitRefused = {.clearFirst = true, .lines = framedLogoffLines},
    .countOutOfRange = framedCountOutOfRange,
    .checking = {10, 13},
    .checked = {50, 13},
    .noMail = "|15NO n|07ew mail!",
    .noMailLog = "No mail on POP3 server.",
    .countEndsLine = true,
};

// The deferred deletion shares the browser's screen and differs in three texts.
const DialogueTexts deferredDeletionDialogue = [] {
    DialogueTexts texts = viewDialogue;
    texts.passwordText = "|15S|07ending PopPassord|11... ";
    texts.nothingDeleted = "|12Nothing was deleted: |07the server keeps every message.";
    texts.passwordRefused.logMessage = "ERROR!  Your password was not entered correctly.";
    texts.quitRefused = {
        .clearFirst = true, .lines = framedLogoffLines, .logMessage = "ERROR!  Unable to logoff server."};
    texts.deleting = {10, 13};
    texts.deleted = {50, 13};
    texts.deletingPrefix = "|15D|07eleting message ";
    texts.deletingSuffix = ".";
    texts.deleRefused = {.clearFirst = true,
                         .lines = {"|15Unable to Delete message.", ""},
                         .logMessage = "ERROR!  Message does not exist."};
    return texts;
}();

// Delete all keeps the screen as it is: each failure is logged, then one line goes where the cursor stands.
const DialogueTexts deleteAllDialogue{
    .passwordText = "|15S|07ending password|11... ",
    .nothingDeleted = "|12ERROR!  |15Nothing was deleted: the server keeps every message.",
    .connectFailed = {.lines = {"|12ERROR!  |15Your internet connection appears to be down!"},
                      .logMessage = connectionDown,
                      .logFirst = true},
    .userRefused = {.lines = {"|12ERROR!  |15Your username was entered wrong!"},
                    .logMessage = "ERROR!  Your username was entered wrong!",
                    .logFirst = true},
    .passwordRefused = {.lines = {"|12ERROR!  |15Your password was entered wrong!"},
                        .logMessage = "ERROR!  Your password was entered wrong!",
                        .logFirst = true},
    .quitRefused = {.lines = {"|12ERROR!  |15Unable to logoff server!"},
                    .logMessage = "ERROR!  Unable to logoff server!",
                    .logFirst = true},
    .countOutOfRange = {.lines = {"|12ERROR!  |15The server's message count is out of range."},
                        .logMessage = "ERROR!  The server's message count is out of range.",
                        .logFirst = true},
    .noMail = "|15NO |07new mail!",
    .deleting = {1, 5},
    .deleted = {50, 5},
    .deletingPrefix = "|15D|07eleting Message |11 ",
    .deleRefused = {.lines = {"|12ERROR!  |15Message doesn't exist."},
                    .logMessage = "ERROR!  Message doesn't exist.",
                    .logFirst = true},
};

const DialogueTexts quietDialogue{
    .resolveFailed = {.waitsForEnter = false},
    .connectFailed = {.waitsForEnter = false},
    .userRefused = {.waitsForEnter = false},
    .passwordRefused = {.waitsForEnter = false},
    .quitRefused = {.waitsForEnter = false},
    .quiet = true,
};

} // namespace quillbox
