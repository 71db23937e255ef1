// The fixed screens: start screen, menu picture and closing text (the frame is terminal/frame.h).
#pragma once

namespace quillbox {

// Start screen over the frame: the large lettering, the product and platform line, credit, version,
// support and date lines. Leaves the text colour at 11.
void drawStartScreen();
// Menu screen over the frame: the mailbox picture, the product label and the credit line. Leaves light
// grey on black.
void drawMenuArt();
// The closing text from where the cursor stands (callers clear the screen first). Leaves light grey.
void drawClosingScreen();

// The texts this build was given for the screens: the author's name and nickname on the credit lines,
// the maker's web address, and the platform word of the start screen.
struct ScreenCredits {
    const char* author;
    const char* nickname;
    const char* webAddress;
    const char* platformWord;
};
const ScreenCredits& screenCredits();

} // namespace quillbox
