// The four settings of the configuration file, one instance for the run.
#pragma once

#include <cstdint>

#include "support/short_text.h"

namespace quillbox {

struct MailboxSettings {
    ShortText popserver;
    ShortText popname;
    ShortText poppass;
    std::int32_t timeout = 0; // seconds
};

// The program-wide instance, filled by loadSettings and the setup, read by every mailbox operation.
MailboxSettings& mailboxSettings();

} // namespace quillbox
