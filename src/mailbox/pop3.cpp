#include "mailbox/pop3.h"

#include <cstring>

#include "mailbox/settings.h"
#include "support/clock.h"
#include "support/log.h"
#include "support/text.h"
#include "terminal/colour.h"
#include "terminal/console.h"
#include "terminal/frame.h"
#include "terminal/prompts.h"

namespace quillbox {

ServerAddress serverAddress;
char replyBuffer[replyBufferSize];
std::int32_t replyLength = 0;
bool linkClosed = false;
TcpLink activeLink = noLink;

namespace {

constexpr int replyStepMs = 1;
constexpr std::uint16_t inetFamily = 2;

// Waits on the socket, a step at a time, until a byte arrives or `timeout` seconds pass in silence.
bool awaitByte(TcpLink link) {
    std::int32_t start = secondsNow();
    while (!waitForData(link, replyStepMs)) {
        if (timeLimitPassed(mailboxSettings().timeout, start)) return false;
    }
    return true;
}

void goTo(const ScreenPlace& place) {
    if (place.col != 0) gotoXY(place.col, place.row);
}

} // namespace

bool readReplyLine(bool& closed, TcpLink link) {
    if (!dataWaiting(link)) return false;
    std::memset(replyBuffer, 0, sizeof replyBuffer);
    replyLength = 0;
    closed = false;
    // Looks at what waits and takes exactly the bytes of this line, as a byte-at-a-time reader would: never
    // a byte behind its LF, and one look and one take instead of a receive per byte.
    char seen[2 * replyLineLimit + 2];
    for (bool first = true;; first = false) {
        // The first byte is known to wait; later ones may still be on their way.
        if (!first && !awaitByte(link)) {
            closed = true;
            break;
        }
        std::int32_t count = peekBytes(link, seen, static_cast<std::int32_t>(sizeof seen));
        if (count <= 0) { // closed by the server, or a receive error
            closed = true;
            break;
        }
        std::int32_t used = 0;
        bool ended = false;
        while (used < count && !ended) {
            char byte = seen[used++];
            if (byte == '\n') {
                ended = true;
            } else {
                if (byte != '\r') replyBuffer[replyLength++] = byte;
                ended = replyLength >= replyLineLimit;
            }
        }
        if (!takeBytes(link, seen, used)) {
            closed = true;
            break;
        }
        if (ended) break;
    }
    return true;
}

ShortText readStatus() {
    linkClosed = false;
    bool took = false;
    if (activeLink != noLink) {
        std::int32_t start = secondsNow();
        while (!(took = readReplyLine(linkClosed, activeLink))) {
            if (timeLimitPassed(mailboxSettings().timeout, start)) break;
            waitForData(activeLink, replyStepMs);
        }
    }
    if (!took || linkClosed) {
        linkClosed = true;
        return ShortText("000");
    }
    return ShortText(std::string_view(replyBuffer, 3));
}

bool replyOk(const ShortText& status) {
    return status == "+OK";
}

ShortText replyText() {
    std::size_t length = 0;
    while (length < ShortText::maxLength && replyBuffer[length] != '\0') ++length;
    return ShortText(std::string_view(replyBuffer, length));
}

ShortText replyCountText() {
    ShortText words = replyText();
    splitToken(words, ' ');
    return splitToken(words, ' ');
}

bool readReplyPiece(LineInfo& info) {
    info = LineInfo{};
    if (receiveLine(activeLink, replyBuffer, replyBufferSize, linkClosed, &info)) return true;
    if (linkClosed) return false;
    if (!dataWaiting(activeLink)) {
        if (!awaitByte(activeLink)) {
            linkClosed = true;
            return false;
        }
        if (receiveLine(activeLink, replyBuffer, replyBufferSize, linkClosed, &info)) return true;
        if (linkClosed) return false;
    }
    // Part of a line waits without its line end. Taking the rest a byte at a time keeps the wait on the
    // socket (the waiting bytes would keep it readable) and sees a close at once, keeping the bytes that came.
    std::int32_t length = 0;
    for (;;) {
        std::uint8_t byte = 0;
        if (!awaitByte(activeLink) || receiveByte(activeLink, byte) != 1) {
            linkClosed = true;
            break;
        }
        if (byte == '\n') {
            if (length > 0 && replyBuffer[length - 1] == '\r') --length;
            break;
        }
        replyBuffer[length++] = static_cast<char>(byte);
        if (length == replyBufferSize - 1) break;
    }
    replyBuffer[length] = '\0';
    info.length = length;
    // The last bytes before a close count as a line of their own, as a whole line does.
    info.wholeLine = length < replyBufferSize - 1;
    return length > 0 || !linkClosed;
}

void showFailure(const FailureTexts& failure) {
    if (failure.logFirst && failure.logMessage[0] != '\0') writeLog(logStamp(), failure.logMessage);
    if (failure.clearFirst) clearScreen();
    for (const char* line : failure.lines) writeColourLine(line);
    if (!failure.logFirst && failure.logMessage[0] != '\0') writeLog(logStamp(), failure.logMessage);
    if (failure.waitsForEnter) waitForEnter();
}

void showFileFailure(ScreenPlace place, const ShortText& words) {
    goTo(place);
    writeColourLine("|12ERROR!  |15" + words);
    writeLog(logStamp(), "ERROR!  " + words);
    waitForEnter();
}

Pop3Dialogue::~Pop3Dialogue() {
    if (activeLink == link_) activeLink = noLink;
    closeLink(link_);
}

bool Pop3Dialogue::logIn() {
    const MailboxSettings& settings = mailboxSettings();
    if (texts_.resolvesHost) {
        netStartup();
        newLine();
        writeColourLine("|12A|04ttempting |12t|04o |12r|04esolve |09pop3 |12h|04ost|07...");
        if (!resolveHost(settings.popserver, serverAddress)) {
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
    link_ = createLink();
    serverAddress.family = inetFamily;
    serverAddress.port = portToNetwork(pop3Port);
    if (link_ == noLink || openLink(link_, serverAddress, settings.timeout) != 0) {
        showFailure(texts_.connectFailed);
        return false;
    }
    activeLink = link_;

    // The greeting is shown but not judged: the login goes on whatever it said.
    bool greeted = replyOk(readStatus());
    if (greeted) goTo(texts_.connected);
    if (greeted || texts_.connectedAfterAnyGreeting) writeColourLine("|15C|07onnected!");

    goTo(texts_.user);
    writeColour("|15S|07ending username|11... ");
    if (!replyOk(command("USER " + settings.popname))) {
        showFailure(texts_.userRefused);
        return false;
    }
    goTo(texts_.userAccepted);
    writeColourLine("|15A|07ccepted!");

    goTo(texts_.password);
    writeColour(texts_.passwordText);
    if (!replyOk(command("PASS " + settings.poppass))) {
        showFailure(texts_.passwordRefused);
        return false;
    }
    goTo(texts_.passwordAccepted);
    writeColourLine("|15A|07ccepted!");
    return true;
}

ShortText Pop3Dialogue::command(const ShortText& text) {
    // A text of 254 or 255 bytes would lose its line end to the length limit; the line end must go out.
    sendText(link_, text.sub(0, ShortText::maxLength - 2) + "\r\n");
    return readStatus();
}

bool Pop3Dialogue::logOff() {
    if (replyOk(command("QUIT"))) return true;
    showFailure(texts_.quitRefused);
    return false;
}

} // namespace quillbox
