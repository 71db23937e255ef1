#include "shell/screens.h"

#include <string>

#include "terminal/colour.h"
#include "terminal/console.h"

namespace quillbox {

namespace {

// Code page 437 blocks and shades.
constexpr char lightShade = '\xB0';
constexpr char mediumShade = '\xB1';
constexpr char darkShade = '\xB2';
constexpr char fullBlock = '\xDB';
constexpr char upperHalf = '\xDF';

std::string run(char c, int count) { return std::string(static_cast<std::size_t>(count), c); }

constexpr ScreenCredits credits = {QUILLBOX_AUTHOR, QUILLBOX_NICK, QUILLBOX_WEB, QUILLBOX_PLATFORM_WORD};
constexpr const char* author = credits.author;
constexpr const char* nickname = credits.nickname; // shown between single quotes after the author
constexpr const char* webAddress = credits.webAddress;

// Spaces that bring a value ending after column lastCol up to column 55, so the next label starts in 56
// (at least one space, so a long value never runs into it).
std::string padToColumn56(int lastCol) { return run(' ', lastCol < 55 ? 55 - lastCol : 1); }

// One stroke of the large lettering: a "/" shadow and count blocks, its "/" at screen column col.
struct Stroke {
    int row;
    int col;
    int count;
    char block = upperHalf;
};

// KESH'S, leaning slightly left towards the bottom, over rows 2 to 6.
// clang-format off
constexpr Stroke lettering[] = {
    // K
    {2, 16, 2}, {2, 20, 2},
    {3, 15, 2}, {3, 19, 2},
    {4, 15, 4},
    {5, 14, 2}, {5, 18, 2},
    {6, 14, 2}, {6, 19, 2},
    // E
    {2, 25, 6},
    {3, 24, 2},
    {4, 24, 5},
    {5, 23, 2},
    {6, 23, 6},
    // S
    {2, 33, 5},
    {3, 31, 2},
    {4, 32, 5},
    {5, 36, 2},
    {6, 31, 6},
    // H
    {2, 42, 2}, {2, 46, 2},
    {3, 41, 2}, {3, 45, 2},
    {4, 41, 6},
    {5, 40, 2}, {5, 44, 2},
    {6, 40, 2}, {6, 44, 2},
    // apostrophe
    {2, 50, 2, fullBlock},
    {3, 50, 1},
    // S
    {2, 55, 5},
    {3, 53, 2},
    {4, 54, 5},
    {5, 58, 2},
    {6, 53, 6},
};
// clang-format on

// The lettering's row as written from column 2: the first row starts with 10 spaces and its colour
// codes, the others with 12 spaces; the strokes stand at their columns, spaces between them.
std::string letteringRow(int row) {
    const int firstCol = row == 2 ? 12 : 14;
    std::string cells;
    for (const Stroke& s : lettering) {
        if (s.row != row) continue;
        const std::size_t at = static_cast<std::size_t>(s.col - firstCol);
        const std::size_t end = at + 1 + static_cast<std::size_t>(s.count);
        if (cells.size() < end) cells.resize(end, ' ');
        cells[at] = '/';
        for (int i = 0; i < s.count; ++i) cells[at + 1 + static_cast<std::size_t>(i)] = s.block;
    }
    return row == 2 ? run(' ', 10) + "|14|16" + cells : run(' ', 12) + cells;
}

// The web address in colour 11 with its punctuation in colour 15.
std::string highlightedAddress() {
    std::string text = "|11";
    for (const char* p = webAddress; *p; ++p) {
        if (*p == ':' || *p == '/' || *p == '.') {
            text += "|15";
            text += *p;
            text += "|11";
        } else {
            text += *p;
        }
    }
    return text;
}

int textLength(const char* text) { return static_cast<int>(std::char_traits<char>::length(text)); }

} // namespace

const ScreenCredits& screenCredits() { return credits; }

void drawStartScreen() {
    setTextColour(14);
    for (int row = 2; row <= 6; ++row) {
        gotoXY(2, static_cast<std::uint8_t>(row));
        writeColour(letteringRow(row));
    }

    gotoXY(2, 7);
    writeColour(run(' ', 24) + "|15Quillbox For |09" + credits.platformWord);

    // Labels start in column 9, values in column 21.
    gotoXY(2, 11);
    writeColour(run(' ', 7) + "|07Written By: ");
    writeColour(std::string("|11") + author + " |15'|11" + nickname + "|15'");
    const int creditEnd = 20 + textLength(author) + 2 + textLength(nickname) + 1;
    writeColour(padToColumn56(creditEnd) + "|07Version: |111.00");

    gotoXY(2, 12);
    writeColour(run(' ', 7) + "|07Support" + run(' ', 3) + ": ");
    writeColour(highlightedAddress());
    writeColour(padToColumn56(20 + textLength(webAddress)) + "|07Date" + run(' ', 3) + ": |11Oct 14 1998");
}

void drawMenuArt() {
    const std::string body = run(' ', 3) + darkShade;
    const std::string bodyRow = body + run(mediumShade, 20) + "|04" + mediumShade + "|07" +
                                run(mediumShade, 5) + lightShade;
    const std::string post = run(' ', 10) + darkShade + run(mediumShade, 3) + lightShade;
    const std::string picture[17] = {
        "|16" + run(' ', 20) + "|04" + run(mediumShade, 5),
        run(' ', 4) + "|07" + run(darkShade, 16) + "|04" + run(mediumShade, 5) + "|07" + run(darkShade, 6),
        bodyRow,
        bodyRow,
        body + run(mediumShade, 26) + lightShade,
        body + run(lightShade, 27),
        run(' ', 10) + "|06" + run(lightShade, 5) + run(' ', 4) + darkShade + run(mediumShade, 2) + lightShade,
        run(' ', 10) + run(lightShade, 2) + run(mediumShade, 2) + lightShade + "  " + darkShade +
            run(mediumShade, 2) + lightShade,
        run(' ', 10) + lightShade + run(mediumShade, 4) + darkShade + run(mediumShade, 2) + lightShade +
            run(' ', 11) + "|07",
        run(' ', 10) + "|06" + darkShade + run(mediumShade, 5) + lightShade,
        post, post, post, post, post, post, post,
    };
    for (int k = 1; k <= 17; ++k) {
        gotoXY(2, static_cast<std::uint8_t>(k + 3));
        writeColour(picture[k - 1]);
    }

    gotoXY(29, 19);
    writeColour("|12C|04o|12r|04v|12a|04n|12e|04.|12V|04e|12r 1.00");

    gotoXY(29, 20);
    writeColour(std::string("|07Written By: |12") + author + " |07'|04" + nickname + "|07'  |07Oct 14 1998");
}

void drawClosingScreen() {
    writeColourLine("|15Internet service providers can contact me for a personalized");
    consoleWrite(std::string_view("version of this program for your users.  Hard code the POP3"));
    newLine();
    consoleWrite(std::string_view("server, and other options!"));
    newLine();
    newLine();
    writeColourLine("|11Please see the docs for contact information, or my web site at:");
    writeColourLine(std::string("|14") + webAddress + " |07");
    newLine();
}

} // namespace quillbox
