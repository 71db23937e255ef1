// The fixed screens: start screen, menu picture and closing text (the frame is terminal/frame.h).
#pragma once

namespace quillbox {

void drawStartScreen();
void drawMenuArt();
void drawClosingScreen();

} // namespace quillbox
