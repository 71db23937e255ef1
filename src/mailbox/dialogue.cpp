#include "mailbox/dialogue.h"

#include <algorithm>

#include "mailbox/settings.h"
#include "net/socket.h"
#include "support/clock.h"
#include "support/log.h"
#include "support/text.h"
#include "terminal/colour.h"
#include "terminal/console.h"
#include "terminal/frame.h"
#include "terminal/prompts.h"

namespace quillbox {

ServerAddress serverAddress;

namespace {

// How long the POP3S port may stay silent before a greeting is taken not to come.
constexpr int tlsPortSilenceMs = 3000;
// The first byte of a TLS record of the handshake, and of an alert.
constexpr int tlsHandshakeRecord = 0x16;
constexpr int tlsAlertRecord = 0x15;

// What of the server's reply line fits behind "Server: " on an 80-column line without wrapping.
constexpr std::size_t serverLineRoom = 80 - 1 - 8;

void goTo(const ScreenPlace& place) {
    if (place.col != 0) gotoXY(place.col, place.row);
}

const char* problemWords(SecureProblem problem, TlsFailure failure) {
    switch (problem) {
    case SecureProblem::noStls: return "The server does not offer STLS.";
    case SecureProblem::stlsRefused: return "The server refused STLS.";
    case SecureProblem::injected: return "The server sent data before the TLS handshake.";
    case SecureProblem::badPin: return "The pin in quillbox.cfg is not a SHA-256 fingerprint.";
    case SecureProblem::tlsPort: return "This port expects popsecurity tls (TLS from the first byte).";
    case SecureProblem::tls: break;
    }
    switch (failure) {
    case TlsFailure::untrusted: return "The server's certificate is not trusted.";
    case TlsFailure::expired: return "The server's certificate has expired or is not valid yet.";
    case TlsFailure::wrongName: return "The server's certificate is for another name.";
    case TlsFailure::wrongPin: return "The server's certificate is not the one pinned.";
    case TlsFailure::silent: return "The TLS handshake timed out.";
    case TlsFailure::calledOff: return "The TLS handshake was called off.";
    case TlsFailure::caFile: return "The CA file (popcafile) cannot be read.";
    case TlsFailure::none:
    case TlsFailure::handshake: break;
    }
    return "The TLS handshake failed.";
}

// Every wait on the server: what is awaited is on the screen (the latest progress state too once the
// server is slow), and Escape calls the wait off.
bool watchServerWait(WaitPhase phase) {
    if (phase == WaitPhase::begins) flushConsole();
    else flushConsoleWaiting();
    return takeEscapeIfWaiting();
}

// Whole-number text (spaces, a sign, decimal digits or "$" and hex digits) whatever its size.
bool looksWhole(std::string_view text) {
    std::size_t at = text.find_first_not_of(' ');
    if (at == std::string_view::npos) return false;
    if (text[at] == '+' || text[at] == '-') ++at;
    const bool hex = at < text.size() && text[at] == '$';
    if (hex) ++at;
    const std::string_view digits = text.substr(at);
    return !digits.empty() &&
           digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string_view::npos;
}

// Replaces every occurrence of secret in text, so a server that echoes the password cannot put it in the log.
void maskSecret(std::string& text, std::string_view secret) {
    if (secret.empty()) return;
    for (std::size_t at = 0; (at = text.find(secret, at)) != std::string::npos;) {
        text.replace(at, secret.size(), "********");
        at += 8;
    }
}

// The server's reply line as it may be shown or logged: the password masked, control bytes as '?'.
std::string serverWords(const Reply& reply) {
    std::string said = reply.line;
    maskSecret(said, mailboxSettings().poppass.view());
    for (char& c : said) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return said;
}

} // namespace

ShortText failureLogText(std::string_view words, const Reply* reply) {
    std::string text(words);
    if (reply != nullptr && reply->complete) {
        text += "  Server: ";
        text += serverWords(*reply);
    }
    return ShortText(text);
}

FailureTexts secureFailureTexts(const DialogueTexts& texts, SecureProblem problem, const TlsOutcome& outcome) {
    const std::string words = problemWords(problem, outcome.failure);
    std::string log = "ERROR!  " + words;
    if (!outcome.fingerprint.empty()) log += "  SHA-256 " + outcome.fingerprint;
    if (!outcome.detail.empty()) log += "  (" + outcome.detail + ")";

    FailureTexts failure;
    failure.logMessage = log;
    if (texts.framed) {
        failure.clearFirst = true;
        failure.lines = {"|15Can |12NOT |15secure the connection.", "", "|07" + words};
    } else {
        failure.logFirst = true;
        failure.lines = {"|12ERROR!  |15" + words};
    }
    if (problem == SecureProblem::badPin) {
        failure.lines.emplace_back("|07poptlsfingerprint takes the 64 hex digits of the certificate's SHA-256.");
    }
    if (!outcome.fingerprint.empty()) {
        // The 64 digits without colons fit one line, so they are copied as one value (and pinned so).
        std::string digits = outcome.fingerprint;
        std::erase(digits, ':');
        failure.lines.emplace_back("|07SHA-256 fingerprint of the server's certificate:");
        failure.lines.push_back("|11" + digits + "|07");
    }
    return failure;
}

void showFailure(const FailureTexts& failure, const Reply* reply) {
    const bool logs = !failure.logMessage.empty();
    if (logs && failure.logFirst) writeLog(logStamp(), failureLogText(failure.logMessage, reply));
    if (failure.clearFirst) clearScreen();
    for (const std::string& line : failure.lines) writeColourLine(ShortText(line));
    if (reply != nullptr && reply->complete) {
        // The server's own words under ours, as plain text (a bar in them is no colour code), on one line.
        writeColour("|07Server: ");
        consoleWrite(serverWords(*reply).substr(0, serverLineRoom));
        newLine();
    }
    if (logs && !failure.logFirst) writeLog(logStamp(), failureLogText(failure.logMessage, reply));
    if (failure.waitsForEnter) waitForEnter();
}

void showFileFailure(ScreenPlace place, const ShortText& words) {
    goTo(place);
    writeColourLine("|12ERROR!  |15" + words);
    writeLog(logStamp(), "ERROR!  " + words);
    waitForEnter();
}

Pop3Dialogue::Pop3Dialogue(const DialogueTexts& texts) : texts_(texts) {}

Pop3Dialogue::~Pop3Dialogue() = default;

bool Pop3Dialogue::logIn() {
    const MailboxSettings& settings = mailboxSettings();
    if (settings.pinMalformed) {
        // Checking the certificate without the pin the user meant would trust what the pin was to refuse.
        showFailure(secureFailureTexts(texts_, SecureProblem::badPin, TlsOutcome{}));
        return false;
    }
    if (texts_.resolvesHost) {
        netStartup();
        newLine();
        writeColourLine("|12A|04ttempting |12t|04o |12r|04esolve |09pop3 |12h|04ost|07...");
        const LookUp found = resolveHost(settings.popserver, serverAddress, watchServerWait);
        if (found == LookUp::calledOff) {
            callOff();
            return false;
        }
        if (found == LookUp::notFound) {
            showFailure(texts_.resolveFailed);
            return false;
        }
    }

    clearScreen();
    if (texts_.framed) drawFrame();
    goTo(texts_.connecting);
    writeColour("|15C|07onnecting to |11");
    consoleWrite(settings.popserver);
    writeColour("...");
    // An operation without a look-up of its own still looks the name up, silently: an address held from
    // an earlier one (0.0.0.0 after a failed look-up) may belong to another machine.
    if (!texts_.resolvesHost) {
        const LookUp found = resolveHost(settings.popserver, serverAddress, watchServerWait);
        if (found == LookUp::calledOff) {
            callOff();
            return false;
        }
        if (found == LookUp::notFound) {
            showFailure(texts_.connectFailed);
            return false;
        }
    }
    serverAddress.port = portToNetwork(serverPort(settings));
    // The TLS set-up is made while the connect goes on, ready for the handshake.
    if (settings.popsecurity != PopSecurity::none) preparedTls_ = prepareTls(settings.popcafile.str());
    const int silence = silenceLimitMs(settings);
    std::unique_ptr<ByteStream> stream;
    const ConnectOutcome connected = connectStream(serverAddress, millisNow() + silence, stream, watchServerWait);
    if (connected == ConnectOutcome::calledOff) {
        callOff();
        return false;
    }
    if (connected != ConnectOutcome::connected) {
        showFailure(texts_.connectFailed);
        return false;
    }
    connection_ = std::make_unique<Connection>(std::move(stream), silence);
    connection_->onWait(watchServerWait); // every wait on the server, the TLS handshake's included
    session_ = std::make_unique<Pop3Session>(*connection_);

    if (settings.popsecurity == PopSecurity::tls && !secure()) return false;
    if ((settings.popsecurity == PopSecurity::automatic || settings.popsecurity == PopSecurity::starttls) &&
        speaksTlsFirst(serverPort(settings))) {
        showFailure(secureFailureTexts(texts_, SecureProblem::tlsPort, TlsOutcome{}));
        return false;
    }
    // The greeting is shown but not judged: the login goes on whatever it said.
    const Reply greeting = session_->readReply();
    if (linkLost(greeting)) return false;
    bool greeted = greeting.ok();
    if (greeted) goTo(texts_.connected);
    if (greeted || texts_.connectedAfterAnyGreeting) writeColourLine("|15C|07onnected!");
    if ((settings.popsecurity == PopSecurity::automatic || settings.popsecurity == PopSecurity::starttls) &&
        !secure()) {
        return false;
    }
    // Over TLS from the first byte the capabilities are asked now; after STLS, asked again over TLS.
    if (settings.popsecurity == PopSecurity::tls || secured_) session_->askCapabilities();
    if (linkEnded()) return false;

    // USER and PASS may travel together; nothing goes out behind PASS before its reply is in: servers that
    // hand the login to another process (Courier, checkpassword) lose whatever came with it.
    const std::string user = "USER " + settings.popname.str();
    const std::string pass = "PASS " + settings.poppass.str();
    const bool together = pipelining();
    if (together) {
        session_->queue(user);
        session_->queue(pass);
    }
    goTo(texts_.user);
    writeColour("|15S|07ending username|11... ");
    Reply reply = together ? (session_->flushQueue(), session_->readReply()) : command(user);
    if (linkLost(reply)) return false;
    if (!reply.ok()) {
        showFailure(texts_.userRefused, &reply);
        return false;
    }
    goTo(texts_.userAccepted);
    writeColourLine("|15A|07ccepted!");

    goTo(texts_.password);
    writeColour(texts_.passwordText);
    reply = together ? session_->readReply() : command(pass);
    if (linkLost(reply)) return false;
    if (!reply.ok()) {
        showFailure(texts_.passwordRefused, &reply);
        return false;
    }
    goTo(texts_.passwordAccepted);
    writeColourLine("|15A|07ccepted!");
    return true;
}

bool Pop3Dialogue::speaksTlsFirst(std::uint16_t port) {
    // A TLS server waits for the client's hello and sends no greeting; one that sends anything sends a
    // TLS record (a handshake or an alert). On the POP3S port a few seconds of silence say the same.
    const int wait =
        port == pop3sPort ? std::min(tlsPortSilenceMs, connection_->silenceMs()) : connection_->silenceMs();
    const int first = connection_->peekByte(wait);
    return first == tlsHandshakeRecord || first == tlsAlertRecord || (first < 0 && port == pop3sPort);
}

bool Pop3Dialogue::secure() {
    const MailboxSettings& settings = mailboxSettings();
    TlsPolicy policy{settings.popserver.str(), settings.popcafile.str(), settings.poptlsfingerprint, preparedTls_};
    TlsOutcome outcome;
    if (settings.popsecurity == PopSecurity::tls) {
        if (secureConnection(*connection_, policy, outcome)) return true;
        if (outcome.failure == TlsFailure::calledOff) {
            linkEnded(); // dropped, and told as a called-off wait
            return false;
        }
        showFailure(secureFailureTexts(texts_, SecureProblem::tls, outcome));
        return false;
    }
    // Under auto CAPA tells whether STLS is offered; under starttls STLS goes out at once, a round trip
    // sooner, and its refusal says what a CAPA without STLS would. A CAPA or STLS that got no answer is a
    // lost link, not a server without STLS.
    const bool asked = settings.popsecurity == PopSecurity::automatic;
    if (asked) {
        const Reply capa = session_->askCapabilities();
        if (linkLost(capa) || linkEnded()) return false;
        if (!session_->capabilities().stls) return true; // plain POP3, as the server offers
    }
    Reply reply;
    switch (session_->startTls(policy, reply, outcome)) {
    case TlsStart::secured: secured_ = true; return true;
    case TlsStart::refused:
        if (linkLost(reply)) break;
        showFailure(secureFailureTexts(texts_, asked ? SecureProblem::stlsRefused : SecureProblem::noStls, outcome),
                    &reply);
        break;
    case TlsStart::injected: showFailure(secureFailureTexts(texts_, SecureProblem::injected, outcome)); break;
    case TlsStart::failed:
        if (outcome.failure == TlsFailure::calledOff) linkEnded();
        else showFailure(secureFailureTexts(texts_, SecureProblem::tls, outcome));
        break;
    }
    return false;
}

Reply Pop3Dialogue::command(std::string_view text) { return session_->command(text); }

bool Pop3Dialogue::linkLost(const Reply& reply, bool deleted) {
    if (reply.complete) return false;
    if (reply.calledOff || (connection_ && connection_->calledOff())) {
        callOff();
        return true;
    }
    showFailure(withNothingDeleted(texts_.connectFailed, deleted));
    return true;
}

bool Pop3Dialogue::linkEnded() {
    if (!connection_ || !connection_->ended()) return false;
    Reply none;
    none.calledOff = connection_->calledOff();
    return linkLost(none);
}

void Pop3Dialogue::callOff() {
    calledOff_ = true;
    session_.reset();
    connection_.reset(); // without QUIT: the server deletes nothing
    if (*texts_.nothingDeleted == '\0') return; // the View goes back to the menu without a word
    FailureTexts off{.lines = {texts_.nothingDeleted},
                     .logMessage = "ERROR!  Deletion called off with Escape; nothing was deleted.",
                     .logFirst = !texts_.framed};
    if (quitSent_) {
        // The server may have taken the QUIT before the link was dropped.
        off.lines = {texts_.framed ? "|12Logoff called off: |07the server may or may not have deleted the messages."
                                   : "|12ERROR!  |15Logoff called off: the messages may or may not be deleted."};
        off.logMessage = "ERROR!  Logoff called off with Escape; the server may or may not have deleted the messages.";
    }
    if (texts_.framed) goTo(ScreenPlace{10, 15});
    else if (whereX() != 1) newLine(); // a line of its own, not the rest of the step's
    showFailure(off);
}

bool Pop3Dialogue::mailCount(const Reply& stat, ShortText& countText, std::int32_t& count) {
    // Only a positive answer carries a count; a refusal is read as no mail, never as its words.
    countText = stat.ok() ? stat.secondWord() : ShortText();
    count = 0;
    if (parseWholeNumber(countText, count) || !looksWhole(countText.view())) return true;
    FailureTexts failure = texts_.countOutOfRange;
    failure.logMessage += " (" + countText.str() + ")";
    showFailure(failure);
    return false;
}

FailureTexts Pop3Dialogue::withNothingDeleted(FailureTexts failure, bool deleted) const {
    // Without the logoff the server deletes nothing, whatever "Deleted." said before.
    if (deleted) failure.lines.emplace_back(texts_.nothingDeleted);
    return failure;
}

bool Pop3Dialogue::deletionCalledOff() {
    if (!takeEscapeIfWaiting()) return false;
    // Without QUIT the server keeps every message: a deletion called off half way deletes none.
    callOff();
    return true;
}

bool Pop3Dialogue::logOff() {
    sendLogOff();
    return logOffReply();
}

void Pop3Dialogue::sendLogOff() {
    session_->send("QUIT"); // a failed send ends the connection, and the reply's read tells it
}

bool Pop3Dialogue::logOffReply() {
    const Reply reply = session_->readReply();
    if (reply.ok() || linkLost(reply)) return reply.ok();
    showFailure(texts_.quitRefused, &reply);
    return false;
}

bool Pop3Dialogue::logOffAfterDeleting() {
    quitSent_ = connection_ && !connection_->ended(); // a link already ended takes no QUIT
    const Reply reply = command("QUIT");
    if (reply.ok()) return true;
    if (reply.calledOff || (connection_ && connection_->calledOff())) {
        callOff(); // the user left: told that the server may or may not have deleted them
        return false;
    }
    // A lost reply is a refusal here: the server may have removed some, all or none.
    FailureTexts failure = texts_.quitRefused;
    failure.waitsForEnter = false;
    showFailure(failure, &reply);
    session_.reset();
    connection_.reset();
    return false;
}

} // namespace quillbox
