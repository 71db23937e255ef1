// The configuration file "quillbox.cfg" (current directory) and the setup dialogue that writes it.
#pragma once

#include "support/short_text.h"

namespace quillbox {

constexpr const char* configFileName = "quillbox.cfg";

enum class LoadOutcome {
    loaded,  // read into mailboxSettings(); what is wrong in it was reported on the console
    missing, // it cannot be opened: reported on the console; the run ends there
};
// Reads the file into mailboxSettings() and reports the first undefined field on the console.
LoadOutcome loadSettings(const ShortText& fileName);

enum class SetupOutcome {
    unchanged,  // declined or abandoned
    configured, // completed: the closing lines were shown and Enter pressed; the run ends there
};
// The setup dialogue. A completed setup writes the file (0600, replaced atomically).
SetupOutcome runSetup();

} // namespace quillbox
