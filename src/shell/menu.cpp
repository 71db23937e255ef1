#include "shell/menu.h"

#include <cstdint>
#include <string_view>

#include "shell/screens.h"
#include "terminal/console.h"
#include "terminal/frame.h"

namespace quillbox {

namespace {

constexpr std::string_view menuItems[4] = {
    " (V)iew messages on server  ",
    " (D)elete all messages      ",
    " (S)etup program            ",
    " (Q)uit                     ",
};

std::uint8_t capital(std::uint8_t key) { return key >= 'a' && key <= 'z' ? key - ('a' - 'A') : key; }

void drawItem(std::uint8_t col, std::uint8_t row, int item, bool selected) {
    gotoXY(col, static_cast<std::uint8_t>(row + item - 1));
    setTextColour(selected ? 12 : 15);
    setTextBackground(selected ? 4 : 0);
    consoleWrite(menuItems[item - 1]);
}

bool endsMenu(std::uint8_t key) {
    return key == keys::enter || key == keys::escape || key == 'D' || key == 'Q' || key == 'S' || key == 'V';
}

} // namespace

int chooseMenuItem() {
    const std::uint8_t col = whereX();
    const std::uint8_t row = whereY();
    int selected = 1;
    for (int item = 1; item <= 4; ++item) drawItem(col, row, item, item == selected);

    std::uint8_t key = 0;
    do {
        key = capital(readKey());
        // "[" and 0 open a two-key sequence (a terminal's cursor keys, the console's special keys); the
        // second key, as read, then stands for the whole sequence.
        if (key == '[' || key == keys::extended) {
            const std::uint8_t second = readKey();
            const std::uint8_t code = capital(second);
            int step = 0;
            if (code == scan::up || code == scan::left) step = -1;
            if (code == scan::down || code == scan::right) step = 1;
            if (step != 0) {
                drawItem(col, row, selected, false);
                if ((step < 0 && selected > 1) || (step > 0 && selected < 4)) selected += step;
                drawItem(col, row, selected, true);
            }
            key = second;
        }
    } while (!endsMenu(key));

    int choice = selected;
    switch (key) {
    case 'Q':
    case keys::escape: choice = 4; break;
    case 'V': choice = 1; break;
    case 'D': choice = 2; break;
    case 'S': choice = 3; break;
    default: break; // Enter: the item selected
    }
    setTextColour(15);
    setTextBackground(0);
    return choice;
}

int showMainMenu() {
    clearScreen();
    drawFrame();
    drawMenuArt();
    hideCursor();
    gotoXY(36, 9);
    const int choice = chooseMenuItem();
    showCursor();
    return choice;
}

} // namespace quillbox
