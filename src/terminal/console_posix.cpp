// The console on a POSIX terminal: raw keyboard mode, the model rendered as ECMA-48 in the terminal's
// charset, and the terminal put back on every way out. Falls back to plain text when standard output is
// not a terminal.
#include <langinfo.h>
#include <locale.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/runtime.h"
#include "terminal/ansi_renderer.h"
#include "terminal/terminal_charset.h"
#include "terminal/console.h"
#include "terminal/console_plain.h"
#include "terminal/key_decoder.h"

namespace quillbox {

namespace {

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // the terminal has gone; nothing left to tell it
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// What restoring needs, kept where a signal handler may use it: plain data, no allocation.
struct RestoreState {
    volatile sig_atomic_t active = 0;
    int modeFd = -1;       // the terminal whose mode was changed; -1: none
    termios saved{};
    termios raw{};         // the program's own mode, for coming back after a stop
    int outputFd = -1;     // where the finishing sequence goes; -1: no terminal output
    char finish[2][96]{};  // two slots, so the main thread can update one while a signal may read the other
    volatile sig_atomic_t finishLength[2]{};
    volatile sig_atomic_t current = 0;
};
RestoreState restoreState;

// Set by SIGCONT and SIGWINCH: the terminal may show anything now, the whole model is drawn again.
volatile sig_atomic_t redrawWanted = 0;
// The same news as a byte in a pipe, so that a wait on the keyboard wakes however the signal falls.
int wakePipe[2] = {-1, -1};

void wantRedraw() {
    redrawWanted = 1;
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &byte, 1); // a full pipe has news enough
    }
}

// The actions the restoring handlers replaced, taken again once the terminal is put back.
struct sigaction previousActions[NSIG];

void setFinishSequence(const std::string& text) {
    const sig_atomic_t slot = 1 - restoreState.current;
    const std::size_t n = std::min(text.size(), sizeof restoreState.finish[0]);
    std::memcpy(restoreState.finish[slot], text.data(), n);
    restoreState.finishLength[slot] = static_cast<sig_atomic_t>(n);
    restoreState.current = slot;
}

// Async-signal-safe: tcsetattr and write only.
void restoreTerminal() {
    if (!restoreState.active) return;
    restoreState.active = 0;
    if (restoreState.modeFd >= 0) tcsetattr(restoreState.modeFd, TCSADRAIN, &restoreState.saved);
    if (restoreState.outputFd >= 0) {
        const sig_atomic_t slot = restoreState.current;
        writeAll(restoreState.outputFd, restoreState.finish[slot],
                 static_cast<std::size_t>(restoreState.finishLength[slot]));
    }
}

void onFatalSignal(int sig) {
    const int savedErrno = errno;
    restoreTerminal();
    errno = savedErrno;
    // The action there was before (the default, or a sanitizer's report) gets the signal as soon as this
    // handler returns; a fault that the return repeats meets it too.
    sigaction(sig, &previousActions[sig], nullptr);
    ::raise(sig);
}

// Back from a stop (or never stopped): the program's mode again, and a redraw at the next chance.
void resumeTerminal() {
    if (restoreState.modeFd >= 0) tcsetattr(restoreState.modeFd, TCSADRAIN, &restoreState.raw);
    restoreState.active = 1;
    wantRedraw();
}

void onContinue(int) {
    const int savedErrno = errno;
    if (restoreState.active) resumeTerminal(); // stopped from outside (SIGSTOP): the mode may be changed
    else wantRedraw();
    errno = savedErrno;
}

// Ctrl-Z: the terminal as the shell wants it while the program is stopped; raw again when it goes on.
void onStop(int sig) {
    const int savedErrno = errno;
    const bool wasActive = restoreState.active != 0;
    restoreTerminal();
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig); // stops here; an orphaned process group ignores it and goes straight on
    struct sigaction sa{};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    if (wasActive) resumeTerminal();
    errno = savedErrno;
}

void onResize(int) {
    const int savedErrno = errno;
    wantRedraw();
    errno = savedErrno;
}

// A fatal signal only puts the terminal back: drawing is not for a signal handler.
void installRestoreHandlers() {
    if (!restoreConsoleOnExit(restoreTerminal)) return;
    const auto install = [](int sig, void (*handler)(int)) {
        struct sigaction old{};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) return; // started with it ignored (nohup): keep it so
        previousActions[sig] = old;
        struct sigaction sa{};
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    };
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        install(sig, onFatalSignal);
    if (::pipe(wakePipe) == 0) {
        for (int fd : wakePipe) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    } else {
        wakePipe[0] = wakePipe[1] = -1;
    }
    install(SIGTSTP, onStop);
    install(SIGCONT, onContinue);
    install(SIGWINCH, onResize);
}

// Raw keyboard: every key at once, no echo; Ctrl-C, Ctrl-\ and Ctrl-Z still signal (a stop puts the
// terminal back for the shell until the program goes on). Output processing is left as it is.
bool enterRawMode(int fd) {
    termios mode{};
    if (tcgetattr(fd, &mode) != 0) return false;
    restoreState.saved = mode;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    mode.c_lflag |= ISIG;
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSADRAIN, &mode) != 0) return false;
    restoreState.raw = mode;
    restoreState.modeFd = fd;
    return true;
}

class FdKeySource : public KeySource {
public:
    explicit FdKeySource(int fd) : fd_(fd) {}
    // Runs when a resize or the program going on after a stop cut a wait short.
    std::function<void()> interrupted;

    Read read(std::string& out, int timeoutMs) override {
        pollfd p[2] = {{fd_, POLLIN, 0}, {interrupted ? wakePipe[0] : -1, POLLIN, 0}};
        int r = ::poll(p, 2, timeoutMs);
        if (r < 0) return errno == EINTR ? Read::Timeout : Read::End;
        if (r == 0) return Read::Timeout;
        if (p[1].revents != 0) {
            char drain[64];
            while (::read(wakePipe[0], drain, sizeof drain) > 0) {
            }
            interrupted();
            if (p[0].revents == 0) return Read::Timeout;
        }
        char buf[256];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Read::Timeout;
        if (n <= 0) return Read::End;
        out.append(buf, static_cast<std::size_t>(n));
        return Read::Data;
    }

private:
    int fd_;
};

void sleepMs(int ms, const std::function<void()>& interrupted = {}) {
    if (ms <= 0) return;
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        if (interrupted) interrupted();
    }
}

// The terminal's size now; false when it cannot be told.
bool terminalSize(int& cols, int& rows) {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    cols = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

// The charset the terminal takes, from QUILLBOX_CHARSET, TERM or the locale of the environment. A bad
// value of the variable ends the program here, before anything has been done to the terminal.
TerminalChoice terminalCharset() {
    const char* localeName = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            localeName = value;
            break;
        }
    }
    // A locale object of its own rather than setlocale(): the program's own locale, which the C library's
    // byte functions follow, stays "C".
    std::string codeset;
    bool loaded = false; // false: the locale is not installed, and its name is all there is
    if (const locale_t locale = newlocale(LC_CTYPE_MASK, "", nullptr); locale != nullptr) {
        codeset = nl_langinfo_l(CODESET, locale);
        loaded = true;
        freelocale(locale);
    }
    std::string error;
    const std::optional<TerminalChoice> charset = chooseCharset(
        std::getenv(charsetVariable), loaded ? codeset.c_str() : nullptr, localeName, std::getenv("TERM"), error);
    if (!charset) {
        writeAll(STDERR_FILENO, error.data(), error.size());
        endProgram(2);
    }
    return *charset;
}

[[noreturn]] void noKeyboard(bool stdinIsTerminal) {
    restoreTerminal();
    const char* text = stdinIsTerminal ? "quillbox: no keyboard: the terminal has closed\n"
                                       : noKeyboardMessage.data();
    writeAll(2, text, std::strlen(text));
    endProgram(1);
}

// The screen model is always 80 by 25, drawn at the terminal's top left; a smaller terminal shows only
// this line until it has grown.
constexpr int modelWidth = 80, modelHeight = 25;
constexpr std::string_view tooSmallNotice = "Please make the terminal at least 80x25 to use Quillbox.";

class TerminalConsole : public ConsoleBackend {
public:
    TerminalConsole(bool stdinIsTerminal, const TerminalChoice& choice)
        : stdinIsTerminal_(stdinIsTerminal), renderer_(encodingFor(choice)), reader_(keys_, encodingFor(choice)),
          fontMap_(choice.charset == Charset::Cp437 && choice.linuxConsole) {
        fits_ = terminalFits();
        keys_.interrupted = [this] { redrawIfWanted(); };
    }

    int width() const override { return modelWidth; }
    int height() const override { return modelHeight; }

    void present(const Screen& screen) override {
        std::string out;
        if (!started_) {
            out = startSequence();
            started_ = true;
        }
        if (redrawWanted) {
            // Resized, or back from a stop: what the terminal shows is not known.
            redrawWanted = 0;
            out += startSequence();
            out += "\x1b[2J";
            renderer_.invalidate();
            noticeShown_ = false;
            fits_ = terminalFits();
        }
        if (fits_) {
            out += renderer_.render(screen);
        } else if (!noticeShown_) {
            int cols = modelWidth, rows = modelHeight;
            terminalSize(cols, rows);
            out += "\x1b[0m\x1b[2J\x1b[H";
            out += tooSmallNotice.substr(0, static_cast<std::size_t>(cols));
            noticeShown_ = true;
        }
        out += bells_;
        bells_.clear();
        if (!out.empty()) writeAll(STDOUT_FILENO, out.data(), out.size());
        if (fits_) setFinishSequence(renderer_.finishSequence() + finishFontMap());
    }

    void beep() override { bells_ += '\a'; }

    bool waitForKey(int timeoutMs) override {
        if (reader_.waitForKey(timeoutMs)) return true;
        if (reader_.ended()) noKeyboard(stdinIsTerminal_);
        return false;
    }

    int nextKey() override {
        int key = reader_.nextKey();
        if (key < 0) noKeyboard(stdinIsTerminal_);
        return key;
    }

    void pause(int ms) override {
        sleepMs(ms, [this] { redrawIfWanted(); });
    }
    void discardPendingKeys() override { reader_.discardPending(); }
    bool takeKeyIfWaiting(int key) override { return reader_.takeIfReady(key); }
    void restore() override { restoreTerminal(); }

    // The Linux console shows CP437 bytes from its font only through its straight-to-font map; its
    // default map (ESC ( B) is put back at the end.
    std::string finishFontMap() const { return fontMap_ ? "\x1b(B" : ""; }

private:
    std::string startSequence() const { return AnsiRenderer::startSequence() + (fontMap_ ? "\x1b(U" : ""); }

    static bool terminalFits() {
        int cols = modelWidth, rows = modelHeight;
        return !terminalSize(cols, rows) || (cols >= modelWidth && rows >= modelHeight);
    }

    // A signal asked for the whole screen again while the program waits: drawn now, not at the next output.
    void redrawIfWanted() {
        if (redrawWanted && started_) present(consoleScreen());
    }

    bool stdinIsTerminal_;
    bool started_ = false;
    bool fits_ = true;
    bool noticeShown_ = false;
    std::string bells_; // BELs for the next present, behind its cells
    AnsiRenderer renderer_;
    FdKeySource keys_{STDIN_FILENO};
    KeyReader reader_;
    bool fontMap_;
};

class PosixPlainConsole : public PlainConsole {
public:
    using PlainConsole::PlainConsole;
    void restore() override { restoreTerminal(); }
};

} // namespace

// Standard output decides the backend: a terminal gets the rendered screen, anything else plain text.
// Keys always come from standard input; when that is a terminal it is put into raw mode, else its bytes
// are read as they come and its end ends the program at the next key wanted. The charset applies to the
// terminal only; plain text stays UTF-8.
void openConsole() {
    const TerminalChoice charset = terminalCharset();
    const bool outTerminal = isatty(STDOUT_FILENO) == 1;
    const bool inTerminal = isatty(STDIN_FILENO) == 1;
    std::unique_ptr<ConsoleBackend> backend;
    if (outTerminal) {
        enterRawMode(STDOUT_FILENO); // the same terminal as standard input, when that is one
        restoreState.outputFd = STDOUT_FILENO;
        auto console = std::make_unique<TerminalConsole>(inTerminal, charset);
        setFinishSequence("\x1b[0m\x1b[?25h\x1b[?7h" + console->finishFontMap());
        backend = std::move(console);
    } else {
        if (inTerminal) enterRawMode(STDIN_FILENO);
        auto plain = std::make_unique<PosixPlainConsole>(
            [](std::string_view text) { writeAll(STDOUT_FILENO, text.data(), text.size()); },
            std::make_unique<FdKeySource>(STDIN_FILENO));
        if (inTerminal) plain->onNoKeys = [] { noKeyboard(true); };
        backend = std::move(plain);
    }
    restoreState.active = 1;
    installRestoreHandlers();
    openConsoleWith(std::move(backend));
}

} // namespace quillbox
