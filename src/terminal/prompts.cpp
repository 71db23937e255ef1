#include "terminal/prompts.h"

#include <string>

#include "support/text.h"
#include "terminal/colour.h"
#include "terminal/console.h"

namespace quillbox {

namespace {
const char* const continuePrompt = "|12H|04it |15[|11ENTER|15] |12t|04o |12c|04ontinue.|07";
constexpr char spinner[4] = {'\xB3', '/', '\xC4', '\\'};
} // namespace

void waitForEnter() {
    setTextBackground(0);
    setWindow(1, 1, 80, 25);
    gotoXY(30, 23);
    writeColour(continuePrompt);
    while (spinWait(40) != keys::enter) {
    }
    gotoXY(1, 23);
    clearToLineEnd();
}

std::uint8_t spinWait(std::uint8_t stepMs) {
    const std::uint8_t x = whereX();
    const std::uint8_t y = whereY();
    for (int i = 0;; i = (i + 1) % 4) {
        consoleWriteChar(spinner[i]);
        gotoXY(x, y);
        // The step is spent waiting on the input, so a key ends it at once and waiting costs nothing.
        const bool ready = waitForKeyMs(stepMs);
        gotoXY(x, y);
        if (ready) break;
    }
    return readKey();
}

bool askYesNo(const ShortText& question, const ShortText& yesBar, const ShortText& noBar, bool freshKeysOnly) {
    bool yes = true;
    const std::string back(visibleLength(yesBar), '\b');
    writeColour(ShortText("|09") + question + " " + yesBar);
    if (freshKeysOnly) discardTypedAheadKeys();
    for (;;) {
        std::uint8_t key = readKey();
        if (key >= 'a' && key <= 'z') key = static_cast<std::uint8_t>(key - 'a' + 'A');
        switch (key) {
        case ' ':
            yes = !yes;
            break;
        case 'Y': case 'K': case 'D': case '4':
            yes = true;
            break;
        case 'N': case 'M': case 'C': case '6':
            yes = false;
            break;
        default:
            break;
        }
        consoleWrite(std::string_view(back));
        writeColour(yes ? yesBar : noBar);
        if (key == keys::enter) break;
    }
    newLine();
    return yes;
}

} // namespace quillbox
