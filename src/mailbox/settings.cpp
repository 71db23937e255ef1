#include "mailbox/settings.h"

namespace quillbox {

MailboxSettings& mailboxSettings() {
    static MailboxSettings settings;
    return settings;
}

} // namespace quillbox
