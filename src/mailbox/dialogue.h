// The presentation of the POP3 dialogue that the three mailbox operations share: their texts and screen
// places at every step, the failure screens, and the steps themselves (connect, secure, greeting, login,
// logoff) run on a POP3 session, showing what the session did.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pop3/session.h"
#include "net/address.h"
#include "support/short_text.h"

namespace quillbox {

// Program-wide: the server's address, filled at start-up; View and the deferred deletion resolve it again.
extern ServerAddress serverAddress;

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
};

// The three operations' tables.
extern const DialogueTexts viewDialogue;
extern const DialogueTexts deferredDeletionDialogue;
extern const DialogueTexts deleteAllDialogue;
// A dialogue run out of sight (ConsoleOutOfSight): no failure shows a line, writes a log entry or waits.
extern const DialogueTexts quietDialogue;

// Why a connection could not be secured.
enum class SecureProblem { noStls, stlsRefused, injected, tls, badPin, tlsPort };

// The failure screen of a connection that could not be secured, in the operation's style: the reason,
// the server certificate's fingerprint when one came, and the same in the log.
FailureTexts secureFailureTexts(const DialogueTexts& texts, SecureProblem problem, const TlsOutcome& outcome);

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
    explicit Pop3Dialogue(const DialogueTexts& texts);
    ~Pop3Dialogue();
    Pop3Dialogue(const Pop3Dialogue&) = delete;
    Pop3Dialogue& operator=(const Pop3Dialogue&) = delete;

    // Look-up (when the table asks for it), connect, TLS as popsecurity says, greeting, USER and PASS.
    // With pipelining USER and PASS go out together, and nothing follows PASS before its reply is in.
    // False after a step failed; its texts have been shown and logged, and nothing more may be sent.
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
    // no step's result is read from a reply that never came; deleted: DELEs were accepted and no QUIT sent,
    // so the user is told that nothing was deleted. When the wait was
    // called off (Escape) the link is dropped instead and calledOff() holds: an operation that deletes
    // says that nothing was deleted (as deletionCalledOff does), the View shows nothing.
    bool linkLost(const Reply& reply, bool deleted = false);
    // The link ended while no reply was being read (a list, the TLS handshake): linkLost's screens, and
    // true; false while the link is up.
    bool linkEnded();
    // A wait on the server was called off with Escape (linkLost, logIn): the link has been dropped.
    bool calledOff() const { return calledOff_; }
    // The message count of a STAT reply into count and its text into countText: the second word of a
    // positive reply as a whole number, 0 for a refusal or a word that is no whole number. False, with
    // the server fault shown and logged, for a whole number the program cannot hold (2^31 or more).
    bool mailCount(const Reply& stat, ShortText& countText, std::int32_t& count);
    // Escape typed during a run of DELEs: the link is dropped without QUIT, so nothing is deleted, and the
    // user is told so (and the log). True when it was typed.
    bool deletionCalledOff();
    // failure with the line that tells that nothing was deleted, when DELEs were accepted.
    FailureTexts withNothingDeleted(FailureTexts failure, bool deleted) const;
    // The session, once logIn has connected.
    Pop3Session& session() { return *session_; }

private:
    bool secure();
    // The wait on the server was called off: drop the link, and tell it where the operation deletes.
    void callOff();
    // Whether the server, spoken to in plain text, answers as a TLS port does (before any greeting).
    bool speaksTlsFirst(std::uint16_t port);

    const DialogueTexts& texts_;
    std::unique_ptr<Connection> connection_;
    std::unique_ptr<Pop3Session> session_;
    std::shared_ptr<PreparedTls> preparedTls_; // the TLS set-up, begun with the connect
    bool secured_ = false;  // STLS and its handshake went through
    bool calledOff_ = false;
    bool quitSent_ = false; // once QUIT is out, a called-off wait cannot tell what was deleted
};

} // namespace quillbox
