// The configuration file "quillbox.cfg" (current directory) and the setup dialogue that writes it.
#pragma once

#include "support/short_text.h"

namespace quillbox {

constexpr const char* configFileName = "quillbox.cfg";

enum class LoadOutcome {
    loaded,  // read into mailboxSettings(); what is wrong in it was reported on the console
    missing, // it cannot be opened: reported on the console; the run ends there
};
// Reads the file into mailboxSettings(). Reports on the console, one plain line each: a value that
// cannot be used (a NUL byte in any value, a bad optional value), the first undefined field, and a
// password in a file that others may read or change.
LoadOutcome loadSettings(const ShortText& fileName);

enum class SetupOutcome {
    unchanged,  // declined or abandoned: nothing written, the running settings as they were
    configured, // the file was written: the closing lines were shown and Enter pressed; the run ends there
    notWritten, // the file could not be written: the error was shown and logged, the old file stays; the
                // run ends there
};
// The setup dialogue. Writes the file (0600, replaced atomically) when completed; never changes the
// running settings.
SetupOutcome runSetup();

} // namespace quillbox
