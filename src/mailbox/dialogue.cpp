#include "mailbox/dialogue.h"

#include <algorithm>
#include <optional>

#include "mailbox/settings.h"
#include "mailbox/tls_servers.h"
#include "net/socket.h"
#include "oauth/settings.h"
#include "oauth/token_store.h"
#include "support/base64.h"
#include "support/clock.h"
#include "support/log.h"
#include "support/pass_command.h"
#include "support/text.h"
#include "terminal/colour.h"
#include "terminal/console.h"
#include "terminal/frame.h"
#include "terminal/prompts.h"

namespace quillbox {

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
    case SecureProblem::downgrade: return "The server no longer offers STLS: this may be an attack.";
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

// The last secret poppasscmd gave: masked in the log like poppass for as long as the run lasts.
std::string& commandSecret() {
    static std::string secret;
    return secret;
}

// The last SASL response as it went on the wire (base64 of the name and the secret): masked as well.
std::string& encodedResponse() {
    static std::string encoded;
    return encoded;
}

// The words of a poppasscmd that gave no secret, for the screen and the log.
std::string passCommandWords(const PassCommandResult& result) {
    std::string words = std::string("poppasscmd ") + passCommandProblem(result);
    if (result.status == PassCommandStatus::failed && result.exitCode >= 0) {
        words += " (exit status " + std::to_string(result.exitCode) + ")";
    }
    return words + ".";
}

// The server's reply line as it may be shown or logged: the password masked, control bytes as '?'.
std::string serverWords(const Reply& reply) {
    std::string said = reply.line;
    maskSecret(said, mailboxSettings().poppass.view());
    maskSecret(said, commandSecret());
    maskSecret(said, encodedResponse());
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
    if (problem == SecureProblem::downgrade) {
        failure.lines.emplace_back(std::string(texts.framed ? "|07" : "|15") + "It spoke TLS before (" +
                                   tlsServersFileName + "): nothing is sent in plain text.");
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

FailureTexts loginFailureTexts(const DialogueTexts& texts, const std::string& heading, const std::string& words) {
    FailureTexts failure;
    if (texts.quiet) {
        failure.waitsForEnter = false;
        return failure;
    }
    failure.logMessage = "ERROR!  " + words;
    if (texts.framed) {
        failure.clearFirst = true;
        failure.lines = {heading, "", "|07" + words};
    } else {
        failure.logFirst = true;
        failure.lines = {"|12ERROR!  |15" + words};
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

Pop3Dialogue::Pop3Dialogue(const DialogueTexts& texts, const MailboxSettings& settings)
    : texts_(texts), settings_(settings) {}

Pop3Dialogue::~Pop3Dialogue() = default;

bool Pop3Dialogue::logIn() {
    const MailboxSettings& settings = settings_;
    if (settings.pinMalformed) {
        // Checking the certificate without the pin the user meant would trust what the pin was to refuse.
        showFailure(secureFailureTexts(texts_, SecureProblem::badPin, TlsOutcome{}));
        return false;
    }
    if (texts_.resolvesHost) {
        netStartup();
        newLine();
        writeColourLine("|12A|04ttempting |12t|04o |12r|04esolve |09pop3 |12h|04ost|07...");
        const LookUp found = resolveHost(settings.popserver, address_, watchServerWait);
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
        const LookUp found = resolveHost(settings.popserver, address_, watchServerWait);
        if (found == LookUp::calledOff) {
            callOff();
            return false;
        }
        if (found == LookUp::notFound) {
            showFailure(texts_.connectFailed);
            return false;
        }
    }
    if (!fetchSecret()) return false;
    address_.port = portToNetwork(serverPort(settings));
    // The TLS set-up is made while the connect goes on, ready for the handshake.
    if (settings.popsecurity != PopSecurity::none) preparedTls_ = prepareTls(settings.popcafile.str());
    const int silence = silenceLimitMs(settings);
    std::unique_ptr<ByteStream> stream;
    const ConnectOutcome connected = connectStream(address_, millisNow() + silence, stream, watchServerWait);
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
    if (!guardPlainText()) return false;

    const std::optional<AuthMethod> method =
        chooseAuthMethod(settings.popauth, session_->capabilities(), token_);
    if (!method) {
        showFailure(loginFailureTexts(texts_, "|15Can |12NOT |15log in.",
                                      "The server offers no OAuth2 login (SASL XOAUTH2 or OAUTHBEARER)."));
        return false;
    }
    if (*method != AuthMethod::userPass) return authenticateSasl(*method);

    UserPassLogin login(*session_, pipelining(), settings.popname.view(), secret_);
    goTo(texts_.user);
    writeColour("|15S|07ending username|11... ");
    Reply reply = login.userReply();
    if (linkLost(reply)) return false;
    if (!reply.ok()) {
        showFailure(texts_.userRefused, &reply);
        return false;
    }
    goTo(texts_.userAccepted);
    writeColourLine("|15A|07ccepted!");

    goTo(texts_.password);
    writeColour(texts_.passwordText);
    reply = login.passwordReply();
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

bool Pop3Dialogue::fetchSecret() {
    const MailboxSettings& settings = settings_;
    token_ = settings.poptoken;
    if (settings.poppasscmd.empty() && oauth::settings().provider != oauth::Provider::none) return fetchAccessToken();
    if (settings.poppasscmd.empty()) {
        secret_ = settings.poppass.str();
        return true;
    }
    // Run for every login: a token helper hands out a fresh token each time. Bounded like a wait on the
    // server; Escape calls it off.
    const PassCommandResult result =
        runPassCommand(settings.poppasscmd.str(), std::string(), millisNow() + silenceLimitMs(settings), [] {
            flushConsoleWaiting();
            return takeEscapeIfWaiting();
        });
    if (result.status == PassCommandStatus::ok) {
        secret_ = result.secret;
        commandSecret() = result.secret;
        return true;
    }
    if (result.status == PassCommandStatus::calledOff) {
        callOff();
        return false;
    }
    const char* heading = token_ ? "|15Can |12NOT |15get the access token." : "|15Can |12NOT |15get the password.";
    showFailure(loginFailureTexts(texts_, heading, passCommandWords(result)));
    return false;
}

bool Pop3Dialogue::fetchAccessToken() {
    // The tokens --authorize stored: the access token, renewed first when it ends within a minute.
    oauth::HttpOptions http;
    http.caFile = oauth::settings().caFile;
    http.timeoutMs = silenceLimitMs(settings_);
    http.calledOff = [] {
        flushConsoleWaiting();
        return takeEscapeIfWaiting();
    };
    const oauth::AccessToken access =
        oauth::validAccessToken(oauth::settings(), oauth::tokenFileName, http, oauth::unixNow());
    std::string why;
    switch (access.status) {
    case oauth::AccessStatus::ready:
        secret_ = access.token;
        commandSecret() = access.token;
        token_ = true;
        return true;
    case oauth::AccessStatus::calledOff: callOff(); return false;
    case oauth::AccessStatus::notAuthorized:
        why = "No OAuth2 tokens are stored: run quillbox --authorize first.";
        break;
    case oauth::AccessStatus::refused:
        why = "The provider refused the stored authorization: run quillbox --authorize again.";
        break;
    case oauth::AccessStatus::failed: why = "The access token could not be renewed; try again later."; break;
    }
    FailureTexts failure = loginFailureTexts(texts_, "|15Can |12NOT |15get the access token.", why);
    if (!access.error.empty() && !failure.logMessage.empty()) failure.logMessage += "  (" + access.error + ")";
    showFailure(failure);
    return false;
}

bool Pop3Dialogue::guardPlainText() {
    const MailboxSettings& settings = settings_;
    if (settings.popsecurity == PopSecurity::none) return true; // the plain dialogue of old: no state
    const std::string path = tlsServersFileName;                // beside quillbox.cfg, in the current folder
    const std::uint16_t port = serverPort(settings);
    if (secured_ || settings.popsecurity == PopSecurity::tls) {
        std::string why;
        if (!rememberSpeaksTls(path, settings.popserver.view(), port, why) && !texts_.quiet) {
            writeLog(logStamp(), ShortText("ERROR!  " + path + " could not be written: " + why));
        }
        return true;
    }
    // Only auto gets here in plain text: starttls without STLS has ended before.
    if (knownToSpeakTls(path, settings.popserver.view(), port)) {
        FailureTexts failure = secureFailureTexts(texts_, SecureProblem::downgrade, TlsOutcome{});
        if (texts_.quiet) failure = FailureTexts{.waitsForEnter = false};
        showFailure(failure);
        return false;
    }
    writeLog(logStamp(), token_
                             ? "Warning!  Logging in without TLS: the server offers no STLS, so the access token "
                               "goes in plain text."
                             : "Warning!  Logging in without TLS: the server offers no STLS, so the password goes "
                               "in plain text.");
    return true;
}

bool Pop3Dialogue::authenticateSasl(AuthMethod method) {
    const MailboxSettings& settings = settings_;
    // The name goes inside the AUTH exchange and is not judged on its own: its step is shown as taken, and
    // the exchange's final reply stands for the password's step.
    goTo(texts_.user);
    writeColour("|15S|07ending username|11... ");
    goTo(texts_.userAccepted);
    writeColourLine("|15A|07ccepted!");
    goTo(texts_.password);
    writeColour(texts_.passwordText);

    const std::string_view user = settings.popname.view();
    std::string response;
    switch (method) {
    case AuthMethod::plain: response = plainResponse(user, secret_); break;
    case AuthMethod::xoauth2: response = xoauth2Response(user, secret_); break;
    case AuthMethod::oauthbearer:
        response = oauthbearerResponse(user, settings.popserver.view(), serverPort(settings), secret_);
        break;
    case AuthMethod::userPass: break;
    }
    encodedResponse() = encodeBase64(response);
    // XOAUTH2 goes in two lines, as Exchange Online takes it; the others in one when it fits.
    SaslOutcome outcome = authenticate(*session_, method, response, method != AuthMethod::xoauth2);
    if (linkLost(outcome.reply)) return false;
    if (!outcome.reply.ok()) {
        Reply said = outcome.reply;
        if (!outcome.serverError.empty()) said.line += "  Error: " + outcome.serverError;
        showFailure(texts_.passwordRefused, &said);
        return false;
    }
    goTo(texts_.passwordAccepted);
    writeColourLine("|15A|07ccepted!");
    return true;
}

bool Pop3Dialogue::secure() {
    const MailboxSettings& settings = settings_;
    TlsPolicy policy{settings.popserver.str(), settings.popcafile.str(), settings.poptlsfingerprint, preparedTls_};
    TlsOutcome outcome;
    if (settings.popsecurity == PopSecurity::tls) {
        if (connection_->startTls(policy, outcome)) return true;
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

FailureTexts Pop3Dialogue::withNothingDeleted(FailureTexts failure, bool deleted) const {
    // Without the logoff the server deletes nothing, whatever "Deleted." said before.
    if (deleted) failure.lines.emplace_back(texts_.nothingDeleted);
    return failure;
}

MailCount Pop3Dialogue::checkForMail() {
    MailCount found;
    goTo(texts_.checking);
    writeColour("|15C|07hecking for mail|11... ");
    const Reply stat = command("STAT");
    if (linkLost(stat)) return found;
    // Only a positive answer carries a count; a refusal is read as no mail, never as its words.
    found.text = stat.ok() ? stat.secondWord() : ShortText();
    if (!parseWholeNumber(found.text, found.count) && looksWhole(found.text.view())) {
        FailureTexts failure = texts_.countOutOfRange;
        failure.logMessage += " (" + found.text.str() + ")";
        showFailure(failure);
        found.count = 0;
        return found;
    }
    goTo(texts_.checked);
    if (found.count <= 0) {
        found.count = 0;
        found.check = MailCheck::none;
        writeColourLine(texts_.noMail);
        if (*texts_.noMailLog != '\0') writeLog(logStamp(), texts_.noMailLog);
        waitForEnter();
        return found;
    }
    const ShortText line = "|14" + found.text + " |15N|07ew messages!";
    if (texts_.countEndsLine) writeColourLine(line);
    else writeColour(line);
    found.check = MailCheck::mail;
    return found;
}

DeleteOutcome Pop3Dialogue::deleteEach(std::size_t count, const std::function<Deletion(std::size_t)>& messageAt) {
    CommandRun run(*session_, pipelining(), count,
                   [&messageAt](std::size_t i) { return "DELE " + numberText(messageAt(i).now).str(); });
    for (std::size_t i = 0; i < count; ++i) {
        if (deletionCalledOff()) return DeleteOutcome::ended;
        goTo(texts_.deleting);
        writeColour(ShortText(texts_.deletingPrefix) + numberText(messageAt(i).shown) + texts_.deletingSuffix);
        const Reply reply = run.reply(i);
        if (linkLost(reply, i > 0)) return DeleteOutcome::ended;
        if (!reply.ok()) {
            showFailure(withNothingDeleted(texts_.deleRefused, i > 0), &reply);
            return DeleteOutcome::ended;
        }
        goTo(texts_.deleted);
        writeColour("|15D|07eleted.");
    }
    return DeleteOutcome::accepted;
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
