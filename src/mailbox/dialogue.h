// The presentation of the POP3 dialogue that the three mailbox operations share: their texts and screen
// places at every step, the failure screens, and the steps themselves (connect, secure, greeting, login,
// logoff) run on a POP3 session, showing what the session did.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pop3/sasl.h"
#include "mailbox/settings.h"
#include "pop3/session.h"
#include "net/address.h"
#include "support/short_text.h"

namespace quillbox {


// A screen position (column, row) from 1; {0, 0} means where the cursor stands.
struct ScreenPlace {
    std::uint8_t col = 0;
    std::uint8_t row = 0;
};

// How one failure is shown: a cleared screen or not, colour lines ("" ends a line without text), one log
// entry (none when empty), written before or after the lines, then the Enter prompt or not.
struct FailureTexts {
    bool clearFirst = false;
    std::vector<std::string> lines{};
    std::string logMessage{};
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
    const char* nothingDeleted = ""; // the line added to a failure after accepted DELEs
    FailureTexts resolveFailed{}, connectFailed{}, userRefused{}, passwordRefused{}, quitRefused{};
    FailureTexts countOutOfRange{}; // a STAT count the program cannot hold; the count follows the log words
    bool quiet = false;             // out of sight: the failures built at the time show and log nothing
    // The mail check: "Checking for mail..." at checking, its answer at checked; "NO new mail!" as noMail says,
    // with noMailLog as a log entry when there is one; the count line ends its line or not.
    ScreenPlace checking{}, checked{};
    const char* noMail = "";
    const char* noMailLog = "";
    bool countEndsLine = false;
    // The run of DELEs: "deleting" text (a prefix, the number shown, a suffix) at its place, "Deleted."
    // at its own, both rewritten for every message; the failure of a refused DELE.
    ScreenPlace deleting{}, deleted{};
    const char* deletingPrefix = "";
    const char* deletingSuffix = "";
    FailureTexts deleRefused{};
};

// One message of a run of DELEs: the number the user saw, and the number it has on the server now.
struct Deletion {
    std::int32_t shown = 0;
    std::int32_t now = 0;
};

enum class MailCheck {
    mail,  // count messages wait; the count line is shown
    none,  // an empty mailbox: told, and the Enter prompt answered
    failed // the link was lost or the count is none the program can hold: shown
};

// What STAT said: the outcome, the count as a number (0 unless mail) and as the server wrote it.
struct MailCount {
    MailCheck check = MailCheck::failed;
    std::int32_t count = 0;
    ShortText text{};
};

enum class DeleteOutcome {
    accepted, // every DELE was accepted: the logoff makes the server remove them
    ended     // a refusal, a lost link or Escape; shown, with the link dropped and nothing removed
};

// The three operations' tables.
extern const DialogueTexts viewDialogue;
extern const DialogueTexts deferredDeletionDialogue;
extern const DialogueTexts deleteAllDialogue;
// A dialogue run out of sight (ConsoleOutOfSight): no failure shows a line, writes a log entry or waits.
extern const DialogueTexts quietDialogue;

// Why a connection could not be secured; downgrade: a server known to speak TLS offers no STLS now.
enum class SecureProblem { noStls, stlsRefused, injected, tls, badPin, tlsPort, downgrade };

// The failure screen of a connection that could not be secured, in the operation's style: the reason,
// the server certificate's fingerprint when one came, and the same in the log.
FailureTexts secureFailureTexts(const DialogueTexts& texts, SecureProblem problem, const TlsOutcome& outcome);

// A failure of the login's own (no password from poppasscmd, no mechanism for a token) in the operation's
// style: framed, a cleared screen with heading, an empty line and the words; flowing, "ERROR!  " and the
// words where the cursor stands. Logged as "ERROR!  " and the words.
FailureTexts loginFailureTexts(const DialogueTexts& texts, const std::string& heading, const std::string& words);

// The log entry of a failure: our words, then the server's reply line when one came (control bytes
// shown as '?', the password never), cut at 255 bytes.
ShortText failureLogText(std::string_view words, const Reply* reply);

// Shows a failure as its texts say (screen, log entry, Enter prompt); reply, when given, is the server's
// answer that caused it, whose words go into the log after ours and on the screen on a line of their own
// under ours ("Server: " and the line, control bytes as '?', cut to the screen's width).
void showFailure(const FailureTexts& failure, const Reply* reply = nullptr);
// A file of an operation that cannot be used: "ERROR!  " and the words as a colour line at place, the same
// as a log entry, then the Enter prompt.
void showFileFailure(ScreenPlace place, const ShortText& words);

// One POP3 dialogue from connect to logoff, as the settings say. The connection is closed when the
// dialogue object goes out of scope.
class Pop3Dialogue {
public:
    // settings: what the dialogue connects to and logs in with, read for the dialogue's whole life.
    Pop3Dialogue(const DialogueTexts& texts, const MailboxSettings& settings);
    ~Pop3Dialogue();
    Pop3Dialogue(const Pop3Dialogue&) = delete;
    Pop3Dialogue& operator=(const Pop3Dialogue&) = delete;

    // Look-up (when the table asks for it), the secret from poppasscmd when set, connect, TLS as
    // popsecurity says, greeting, then the login: USER and PASS (with pipelining they go out together), or
    // AUTH as popauth and the server's SASL list say; nothing follows PASS or an AUTH before its reply is
    // in. Under popsecurity auto a server known to speak TLS is refused before the login when it offers no
    // STLS. False after a step failed; its texts have been shown and logged, and nothing more may be sent.
    bool logIn();
    // Sends text followed by CR LF and gives the reply's status line.
    Reply command(std::string_view text);
    // The server takes commands ahead of their replies (it listed PIPELINING, asked over the link as
    // it is now); never under popsecurity none.
    bool pipelining() const { return session_ && session_->capabilities().pipelining; }
    // QUIT with no DELE accepted before it. False when it is refused or the link was lost; its texts
    // have been shown, with the reply's words in the log.
    bool logOff();
    // logOff in two steps, so the user can be shown something while the reply travels: QUIT sent, then
    // its reply read, with logOff's result and texts.
    void sendLogOff();
    bool logOffReply();
    // QUIT after accepted DELEs. False when it is refused or its reply never came (the server may have
    // carried it out all the same): the texts of a refused logoff have been shown and logged, without
    // the Enter prompt, and the link is closed; what the server removed is for the caller to find out.
    // Called off with Escape (calledOff() then holds), the user has been told that the outcome is
    // unknown and nothing more is to be asked of the server.
    bool logOffAfterDeleting();
    // True, with the connection failure shown, when the link closed or fell silent before the reply came:
    // no step's result is read from a reply that never came. deleted: DELEs were accepted and no QUIT
    // sent, so the user is told that nothing was deleted. A wait called off (Escape) drops the link
    // instead and calledOff() holds: an operation that deletes says that nothing was deleted (as
    // deletionCalledOff does), the View shows nothing.
    bool linkLost(const Reply& reply, bool deleted = false);
    // The link ended while no reply was being read (a list, the TLS handshake): linkLost's screens, and
    // true; false while the link is up.
    bool linkEnded();
    // A wait on the server was called off with Escape (linkLost, logIn): the link has been dropped.
    bool calledOff() const { return calledOff_; }
    // STAT, shown as the table says. The count is the second word of a positive reply as a whole number,
    // 0 for a refusal or a word that is no whole number; a whole number the program cannot hold (2^31 or
    // more) fails, with the server fault shown and logged, as does a lost link.
    MailCount checkForMail();
    // DELE for messages 0 to count - 1 (messageAt tells each; nothing is held for all of them, since a
    // server's count may be huge), in order, pipelined when the server allows, each shown as the table says.
    // A refused DELE, a lost link or Escape ends the run without QUIT, with its texts (and, after accepted
    // DELEs, that nothing was deleted, since without the logoff the server removes none).
    DeleteOutcome deleteEach(std::size_t count, const std::function<Deletion(std::size_t)>& messageAt);
    // Escape typed during a run of DELEs: the link is dropped without QUIT, so nothing is deleted, and the
    // user is told so (and the log). True when it was typed.
    bool deletionCalledOff();
    // failure with the line that tells that nothing was deleted, when DELEs were accepted.
    FailureTexts withNothingDeleted(FailureTexts failure, bool deleted) const;
    // The session, once logIn has connected.
    Pop3Session& session() { return *session_; }

private:
    bool secure();
    // The password or token: poppass, or the first line poppasscmd gives; false with its failure shown.
    bool fetchSecret();
    // The access token of the stored OAuth2 tokens (popoauth), renewed when it ends within a minute; false
    // with the failure shown (no tokens, a refused or failed renewal) or called off.
    bool fetchAccessToken();
    // Remembers a server that spoke TLS, refuses a plain-text login to one that did before, and logs every
    // other plain-text login under auto. False when the login must not go on (shown and logged).
    bool guardPlainText();
    // The login by AUTH with method; false with the failure shown.
    bool authenticateSasl(AuthMethod method);
    // The wait on the server was called off: drop the link, and tell it where the operation deletes.
    void callOff();
    // Whether the server, spoken to in plain text, answers as a TLS port does (before any greeting).
    bool speaksTlsFirst(std::uint16_t port);

    const DialogueTexts& texts_;
    const MailboxSettings& settings_;
    ServerAddress address_; // popserver as this dialogue looked it up
    std::unique_ptr<Connection> connection_;
    std::unique_ptr<Pop3Session> session_;
    std::string secret_;    // the password or token of this login
    bool token_ = false;    // secret_ is an OAuth2 access token
    std::shared_ptr<PreparedTls> preparedTls_; // the TLS set-up, begun with the connect
    bool secured_ = false;  // STLS and its handshake went through
    bool calledOff_ = false;
    bool quitSent_ = false; // once QUIT is out, a called-off wait cannot tell what was deleted
};

} // namespace quillbox
