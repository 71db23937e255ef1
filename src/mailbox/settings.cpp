#include "mailbox/settings.h"

#include <algorithm>

namespace quillbox {

MailboxSettings& mailboxSettings() {
    static MailboxSettings settings;
    return settings;
}

std::uint16_t serverPort(const MailboxSettings& settings) {
    if (settings.popport != 0) return settings.popport;
    return settings.popsecurity == PopSecurity::tls ? 995 : 110;
}

int silenceLimitMs(const MailboxSettings& settings) {
    // Anything from a second to a million seconds is kept as it is.
    return static_cast<int>(std::clamp<std::int64_t>(settings.timeout, 1, 1000000) * 1000);
}

} // namespace quillbox
