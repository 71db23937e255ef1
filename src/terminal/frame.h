// The decorated frame of shaded blocks over rows 1-22, shared by the menu, the start screen and the
// mailbox screens.
#pragma once

namespace quillbox {

// Writes the 22 frame rows from where the cursor stands; callers clear the screen first. Leaves light red
// on black and the cursor at the start of row 23.
void drawFrame();

} // namespace quillbox
