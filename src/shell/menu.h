// The main menu: frame, picture and the four-item light bar. 1 View, 2 Delete all, 3 Setup, 4 Quit.
#pragma once

namespace quillbox {

int showMainMenu();
int chooseMenuItem();

} // namespace quillbox
