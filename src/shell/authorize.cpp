#include "shell/authorize.h"

#include <string>

#include "mailbox/settings.h"
#include "oauth/grant.h"
#include "oauth/loopback.h"
#include "oauth/token_store.h"
#include "support/clock.h"
#include "support/log.h"
#include "support/text.h"
#include "terminal/colour.h"
#include "terminal/console.h"
#include "terminal/keys.h"
#include "terminal/prompts.h"

namespace quillbox {

namespace {

// A pasted address is longer than the line editor's 126 characters; this is room for any provider's.
constexpr std::size_t longestAddress = 2048;

oauth::HttpOptions httpOptions() {
    oauth::HttpOptions http;
    http.caFile = oauth::settings().caFile;
    http.timeoutMs = silenceLimitMs(mailboxSettings());
    http.calledOff = [] { return takeEscapeIfWaiting(); };
    return http;
}

// A failure: red on the screen, one line in the log, the Enter prompt.
AuthorizeOutcome failure(const std::string& text) {
    newLine();
    writeColour("|12ERROR! |15");
    consoleWriteGlyphs(text); // may hold a server's or the system's words
    newLine();
    writeLog(logStamp(), "ERROR!  " + text);
    newLine();
    waitForEnter();
    return AuthorizeOutcome::notAuthorized;
}

AuthorizeOutcome calledOff() {
    newLine();
    writeColourLine("|07Authorization called off.  Nothing was changed.");
    newLine();
    waitForEnter();
    return AuthorizeOutcome::notAuthorized;
}

// Words for the user (the log has the server's own since the grant logged them).
AuthorizeOutcome outcomeOf(const oauth::TokenReply& reply) {
    using oauth::TokenStatus;
    switch (reply.status) {
    case TokenStatus::granted: break;
    case TokenStatus::calledOff: return calledOff();
    case TokenStatus::denied: return failure("The sign-in was declined.");
    case TokenStatus::expired: return failure("The code ran out before the sign-in.  Run quillbox --authorize again.");
    case TokenStatus::refused: return failure("The provider refused the authorization: " + reply.error);
    default: return failure("The authorization failed: " + reply.error);
    }
    std::string why;
    if (!oauth::saveTokens(oauth::tokenFileName, reply.tokens, why)) {
        return failure("QUILLBOX.TOK could not be written: " + why);
    }
    newLine();
    writeColourLine("|15Kesh's Quillbox is now authorized.");
    newLine();
    writeColourLine("|07The tokens are kept in QUILLBOX.TOK and renewed by the program.");
    newLine();
    waitForEnter();
    return AuthorizeOutcome::authorized;
}

// Waits ms, polling the keyboard at least every 100 ms; false when Escape came. Other keys are dropped.
bool waitUnlessEscape(int ms) {
    const std::int64_t end = millisNow() + ms;
    for (;;) {
        const std::int64_t left = end - millisNow();
        if (left <= 0) return true;
        if (waitForKeyMs(static_cast<std::uint16_t>(left < 100 ? left : 100))) {
            if (readKey() == keys::escape) return false;
        }
    }
}

AuthorizeOutcome deviceGrant(const oauth::Endpoints& endpoints) {
    const oauth::HttpOptions http = httpOptions();
    writeColourLine("|07Asking the provider for a code...");
    flushConsole();
    const oauth::DeviceStart start = oauth::startDeviceGrant(oauth::settings(), endpoints, http);
    if (start.status == oauth::TokenStatus::calledOff) return calledOff();
    if (start.status != oauth::TokenStatus::granted) {
        return failure("The provider gave no code: " + start.error);
    }
    newLine();
    writeColourLine("|07On any machine with a browser, sign in as the mailbox's user:");
    newLine();
    writeColour("|07  Open     |11");
    consoleWriteGlyphs(start.code.verificationUri);
    newLine();
    writeColour("|07  Enter    |14");
    consoleWriteGlyphs(start.code.userCode);
    newLine();
    newLine();
    writeColourLine("|07Waiting for the sign-in...  |08(Escape calls it off)|07");
    return outcomeOf(oauth::awaitDeviceGrant(oauth::settings(), endpoints, start.code, http, waitUnlessEscape));
}

// What came in while the user was pasting: a line, the browser's redirect, or Escape.
struct CodeInput {
    enum class Kind { line, redirect, escape } kind = Kind::escape;
    std::string text;
};

// The line editor of the pasted address, with the listener polled between keys.
CodeInput readAddressOrRedirect(oauth::LoopbackListener& listener) {
    writeColour("|14->|07 ");
    std::string typed;
    for (;;) {
        if (const auto target = listener.next(0)) return {CodeInput::Kind::redirect, *target};
        if (!waitForKeyMs(50)) continue;
        const std::uint8_t key = readKey();
        if (key == keys::extended) {
            (void)readKey(); // a key without a character does nothing here
        } else if (key == keys::enter) {
            newLine();
            return {CodeInput::Kind::line, typed};
        } else if (key == keys::escape) {
            if (typed.empty()) {
                newLine();
                return {CodeInput::Kind::escape, {}};
            }
            while (!typed.empty()) { // as the line editor: Escape erases what was typed
                typed.pop_back();
                consoleWrite("\b \b");
            }
        } else if (key == keys::backspace) {
            if (!typed.empty()) {
                typed.pop_back();
                consoleWrite("\b \b");
            }
        } else if (key >= 32 && typed.size() < longestAddress) {
            typed += static_cast<char>(key);
            consoleWriteGlyphs(std::string(1, static_cast<char>(key)));
        }
    }
}

AuthorizeOutcome codeGrant(const oauth::Endpoints& endpoints) {
    oauth::LoopbackListener listener;
    if (!listener.open()) return failure("No port on 127.0.0.1 could be opened for the browser's answer.");
    const oauth::CodeGrant grant = oauth::prepareCodeGrant(oauth::settings(), endpoints, listener.redirectUri());
    if (grant.authorizeUrl.empty()) return failure("The system gave no random numbers for the request.");
    writeColourLine("|07Open this address in a browser and sign in as the mailbox's user:");
    newLine();
    setTextColour(11);
    consoleWriteGlyphs(grant.authorizeUrl);
    newLine();
    newLine();
    writeColourLine("|07A browser on this machine comes back here by itself.  From another machine,");
    writeColourLine("|07paste the address the browser ended on (http://127.0.0.1...) and press Enter.");
    writeColourLine("|08Escape on an empty line calls it off.|07");
    for (;;) {
        const CodeInput input = readAddressOrRedirect(listener);
        if (input.kind == CodeInput::Kind::escape) return calledOff();
        if (input.kind == CodeInput::Kind::line && trimText(ShortText(input.text)).empty()) continue;
        const oauth::RedirectReading reading = oauth::readRedirect(input.text, grant.state);
        const bool fromBrowser = input.kind == CodeInput::Kind::redirect;
        if (reading.status == oauth::RedirectStatus::noCode || reading.status == oauth::RedirectStatus::stateMismatch) {
            if (fromBrowser) {
                listener.answer("This is not the answer Quillbox waits for.");
                continue;
            }
            writeColourLine(reading.status == oauth::RedirectStatus::noCode
                                ? "|12That address holds no code.  |07Paste the whole address, please."
                                : "|12That address answers another request.  |07Paste the latest one, please.");
            continue;
        }
        if (reading.status == oauth::RedirectStatus::error) {
            if (fromBrowser) listener.answer("The sign-in was not completed. You can close this window.");
            writeLog(logStamp(), "ERROR!  OAuth2 code grant: " + reading.error);
            oauth::TokenReply declined;
            declined.status =
                reading.error == "access_denied" ? oauth::TokenStatus::denied : oauth::TokenStatus::failed;
            declined.error = reading.error;
            declined.description = reading.description;
            return outcomeOf(declined);
        }
        writeColourLine("|07Fetching the tokens...");
        flushConsole();
        const oauth::TokenReply reply =
            oauth::exchangeCode(oauth::settings(), endpoints, grant, reading.code, httpOptions());
        if (fromBrowser) {
            listener.answer(reply.status == oauth::TokenStatus::granted
                                ? "Quillbox is authorized. You can close this window."
                                : "Quillbox could not finish the sign-in; see its screen.");
        }
        return outcomeOf(reply);
    }
}

} // namespace

AuthorizeOutcome runAuthorization() {
    clearScreen();
    writeColourLine(centreText("|12Authorize Kesh's Quillbox"));
    newLine();
    const std::string missing = oauth::missingSetting(oauth::settings());
    if (!missing.empty()) return failure(missing);
    const oauth::Endpoints endpoints = oauth::endpointsOf(oauth::settings());
    return endpoints.device.empty() ? codeGrant(endpoints) : deviceGrant(endpoints);
}

} // namespace quillbox
