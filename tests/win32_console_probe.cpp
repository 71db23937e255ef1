// A helper program for the Win32 console test (tests/win32_console_test.py): it draws through the console
// layer, reads back what the Win32 console holds, and writes its findings to a report file, so a driver
// outside Wine can judge them. Usage: win32_console_probe <report file> screen|keys|line|ctrlc
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shell/screens.h"
#include "terminal/console.h"
#include "support/cp437.h"
#include "terminal/frame.h"

namespace {

std::FILE* report = nullptr;

void say(const std::string& line) {
    std::fputs(line.c_str(), report);
    std::fputc('\n', report);
    std::fflush(report);
}

std::string hexByte(unsigned value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", value & 0xFF);
    return text;
}

// Every cell of the top 80 by 25 as the console holds it: "cell col row byte attribute" for cells that
// differ from the model, then each row's bytes and attributes in hex.
void reportScreen() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const quillbox::Screen& model = quillbox::consoleScreen();
    std::vector<CHAR_INFO> cells(80 * 25);
    SMALL_RECT area{0, 0, 79, 24};
    if (!ReadConsoleOutputW(out, cells.data(), COORD{80, 25}, COORD{0, 0}, &area)) {
        say("error ReadConsoleOutputW failed");
        return;
    }
    int differing = 0;
    for (int row = 1; row <= 25; ++row) {
        std::string bytes, attributes;
        for (int col = 1; col <= 80; ++col) {
            const CHAR_INFO& cell = cells[(row - 1) * 80 + (col - 1)];
            int byte = quillbox::unicodeToCp437(cell.Char.UnicodeChar);
            if (byte < 0) byte = '?';
            const unsigned attribute = cell.Attributes & 0xFF;
            bytes += hexByte(static_cast<unsigned>(byte));
            attributes += hexByte(attribute);
            const quillbox::Cell& want = model.at(col, row);
            const unsigned wantAttribute = static_cast<unsigned>(want.fg | (want.bg << 4));
            if (static_cast<unsigned>(byte) != want.ch || attribute != wantAttribute) {
                if (++differing <= 20) {
                    say("cell " + std::to_string(col) + " " + std::to_string(row) + " " + hexByte(byte) + " " +
                        hexByte(attribute) + " model " + hexByte(want.ch) + " " + hexByte(wantAttribute));
                }
            }
        }
        say("text " + std::to_string(row) + " " + bytes);
        say("attr " + std::to_string(row) + " " + attributes);
    }
    say("differing " + std::to_string(differing));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(out, &info);
    say("cursor " + std::to_string(info.dwCursorPosition.X + 1) + " " + std::to_string(info.dwCursorPosition.Y + 1) +
        " model " + std::to_string(model.cursorCol()) + " " + std::to_string(model.cursorRow()));
}

// Line input throws keys typed ahead away with FlushConsoleInputBuffer before each key. The probe routes
// the program's calls to it (its import slot) through a function that reports each one once done, so the
// driver types each key only when line input is past throwing away and waits for it.
using FlushInput = BOOL(WINAPI*)(HANDLE);
extern "C" FlushInput __imp_FlushConsoleInputBuffer;
FlushInput systemFlush = nullptr;
int flushes = 0;

BOOL WINAPI reportingFlush(HANDLE input) {
    const BOOL done = systemFlush(input);
    say("discarded " + std::to_string(++flushes));
    return done;
}

bool reportFlushes() {
    DWORD old = 0;
    if (!VirtualProtect(&__imp_FlushConsoleInputBuffer, sizeof(FlushInput), PAGE_READWRITE, &old)) return false;
    systemFlush = __imp_FlushConsoleInputBuffer;
    __imp_FlushConsoleInputBuffer = reportingFlush;
    VirtualProtect(&__imp_FlushConsoleInputBuffer, sizeof(FlushInput), old, &old);
    return true;
}

// Waits until the console input holds at least count events (at most 30 s); gives how many it holds.
DWORD waitForInputEvents(DWORD count) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const ULONGLONG start = GetTickCount64();
    DWORD waiting = 0;
    while (GetNumberOfConsoleInputEvents(input, &waiting) && waiting < count && GetTickCount64() - start < 30000) {
        Sleep(10);
    }
    return waiting;
}

void reportCursorShape(const char* label) {
    CONSOLE_CURSOR_INFO shape{};
    GetConsoleCursorInfo(GetStdHandle(STD_OUTPUT_HANDLE), &shape);
    say(std::string(label) + " " + std::to_string(shape.dwSize) + " " + std::to_string(shape.bVisible ? 1 : 0));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    report = std::fopen(argv[1], "w");
    if (report == nullptr) return 2;
    const std::string mode = argv[2];
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);

    if (mode == "screen") {
        // Start colours come from the cell under the cursor: give it yellow on blue first.
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(out, &info);
        DWORD done = 0;
        FillConsoleOutputAttribute(out, 0x1E, 1, info.dwCursorPosition, &done);
        quillbox::openConsole();
        const quillbox::Screen& model = quillbox::consoleScreen();
        say("size " + std::to_string(model.width()) + " " + std::to_string(model.height()));
        say("start " + std::to_string(model.foreground()) + " " + std::to_string(model.background()));
        quillbox::setTextColour(7);
        quillbox::setTextBackground(0);
        quillbox::clearScreen();
        quillbox::drawFrame();
        quillbox::drawStartScreen();
        // The console holds what was drawn once it is flushed (as at every wait of the program).
        quillbox::flushConsole();
        reportCursorShape("shape");
        quillbox::hideCursor();
        quillbox::flushConsole();
        reportCursorShape("hidden");
        quillbox::showCursor();
        quillbox::flushConsole();
        reportCursorShape("shown");
        reportScreen();
    } else if (mode == "keys") {
        quillbox::openConsole();
        say("ready");
        const int first = quillbox::readKey();
        const int held = quillbox::waitForKeyMs(0) ? 1 : 0;
        const int second = quillbox::readKey();
        const int third = quillbox::readKey();
        const int fourth = quillbox::readKey();
        const int fifth = quillbox::readKey();
        say("keys " + std::to_string(first) + " " + std::to_string(held) + " " + std::to_string(second) + " " +
            std::to_string(third) + " " + std::to_string(fourth) + " " + std::to_string(fifth));
    } else if (mode == "altkeys") {
        quillbox::openConsole();
        say("ready");
        std::string codes;
        for (int i = 0; i < 5; ++i) codes += " " + std::to_string(quillbox::readKey());
        say("altkeys" + codes);
    } else if (mode == "line") {
        if (!reportFlushes()) say("error no flush report");
        quillbox::openConsole();
        say("ready");
        // Three keys typed now, before line input starts, are six events (down, up) waiting in the console:
        // the line input must throw them away. Looking does not take them.
        say("typed " + std::to_string(waitForInputEvents(6)));
        say("reading");
        const quillbox::ShortText line = quillbox::readLine();
        say("line [" + line.str() + "]");
    } else if (mode == "ctrlc") {
        quillbox::openConsole();
        quillbox::hideCursor();
        say("ready");
        quillbox::readKey();
        say("not ended");
    }
    say("done");
    std::fclose(report);
    return 0;
}
