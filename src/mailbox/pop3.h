// The POP3 dialogue shared by the three mailbox operations: reply reading, commands, login and logoff.
#pragma once

#include <cstdint>
#include <vector>

#include "net/tcp.h"
#include "support/short_text.h"

namespace quillbox {

constexpr int replyBufferSize = 4097;
constexpr int replyLineLimit = 512;

// Program-wide: the server's address (filled at start-up; View and the deferred deletion resolve again),
// the last reply line without CR LF followed by zero bytes, its length, and whether the server closed.
extern ServerAddress serverAddress;
extern char replyBuffer[replyBufferSize];
extern std::int32_t replyLength;
extern bool linkClosed;
// The link of the running operation; noLink between operations.
extern TcpLink activeLink;

// Takes one status line byte by byte (never past its LF, at most 512 characters); false when nothing waits.
// Once a line has begun it waits for the rest; `timeout` seconds without a byte, or a receive error, end
// the line with closed set, as does the server closing the connection.
bool readReplyLine(bool& closed, TcpLink link);
// The first three bytes of the next reply line on the running operation's link; "000" when the connection
// closed, failed, or stayed silent for `timeout` seconds before a line was complete.
ShortText readStatus();
// Exactly "+OK"; case matters.
bool replyOk(const ShortText& status);
// The reply line in replyBuffer as text: its first 255 characters.
ShortText replyText();
// The second word of the reply line (a STAT reply's count), split at spaces; empty when there is none.
ShortText replyCountText();
// Takes the next line of a multi-line reply, or the next piece of a line longer than the buffer, into
// replyBuffer (info tells its length, NUL bytes included, and whether it ended its line). False when the
// connection closed, failed, or stayed silent for `timeout` seconds; linkClosed is then set.
bool readReplyPiece(LineInfo& info);

// A screen position (column, row) from 1; {0, 0} means where the cursor stands.
struct ScreenPlace {
    std::uint8_t col = 0;
    std::uint8_t row = 0;
};

// How one failure is shown: a cleared screen or not, colour lines ("" ends a line without text), one log
// entry (none when empty), written before or after the lines, then the Enter prompt or not.
struct FailureTexts {
    bool clearFirst = false;
    std::vector<const char*> lines{};
    const char* logMessage = "";
    bool logFirst = false;
    bool waitsForEnter = true;
};

// One operation's texts and places for the shared steps: look-up, connect, greeting, user, password, logoff.
struct DialogueTexts {
    bool resolvesHost = false;       // starts the network and looks popserver up again first
    bool framed = false;             // connect screen: cleared with the frame, or cleared only
    ScreenPlace connecting{};
    ScreenPlace connected{};         // where "Connected!" goes after a greeting of "+OK"
    bool connectedAfterAnyGreeting = false;
    ScreenPlace user{}, userAccepted{};
    ScreenPlace password{}, passwordAccepted{};
    const char* passwordText = "";
    FailureTexts resolveFailed{}, connectFailed{}, userRefused{}, passwordRefused{}, quitRefused{};
};

// The three operations' tables.
extern const DialogueTexts viewDialogue;
extern const DialogueTexts deferredDeletionDialogue;
extern const DialogueTexts deleteAllDialogue;

// Shows a failure as its texts say (screen, log entry, Enter prompt).
void showFailure(const FailureTexts& failure);
// A file of an operation that cannot be used: "ERROR!  " and the words as a colour line at place, the same
// as a log entry, then the Enter prompt.
void showFileFailure(ScreenPlace place, const ShortText& words);

// One POP3 dialogue from connect to logoff. The link is closed when the dialogue object goes out of scope.
class Pop3Dialogue {
public:
    explicit Pop3Dialogue(const DialogueTexts& texts) : texts_(texts) {}
    ~Pop3Dialogue();
    Pop3Dialogue(const Pop3Dialogue&) = delete;
    Pop3Dialogue& operator=(const Pop3Dialogue&) = delete;

    // Look-up (when the table asks for it), connect, greeting, USER and PASS. False after a step failed;
    // its texts have been shown and logged, and nothing more may be sent.
    bool logIn();
    // Sends text followed by CR LF and gives the status of the reply line (readStatus).
    ShortText command(const ShortText& text);
    // QUIT. False when it is refused; its texts have been shown.
    bool logOff();

private:
    const DialogueTexts& texts_;
    TcpLink link_ = noLink;
};

} // namespace quillbox
