// View: fetch header and first lines of every message, log off, then show each and ask.
#pragma once

#include <cstdint>

#include "support/short_text.h"

namespace quillbox {

// The View choice: fetchMessageCopies, then one screen per message (1 to the count) with the
// delete-or-next prompt, each capture file erased after its screen. Every failure is shown and ends it.
void viewMessages();
// The connected phase of a View: login, STAT, and for each message the size file "n.siz" (LIST) and the
// capture file "n.tmp" (TOP n 7) in the current directory, then QUIT. Gives true, with count above 0, when
// every message was captured and the logoff succeeded; false after an empty mailbox or a failure, which
// has been shown (and logged where it is logged) by then.
bool fetchMessageCopies(std::int32_t& count);
// The delete-or-next prompt (written, unless it stands already): "D" marks n for deletion; Enter or "N"
// goes on.
void askDeleteOrNext(std::int32_t n, bool writePrompt = true);

// The summary of one message as the header scan of its capture file finds it.
struct MessageSummary {
    ShortText from, subject, date, received, returnPath, mailer, messageId, status;
};

// The header scan, one line at a time. A line is cut at 255 characters, tabs become spaces, and spaces
// are trimmed at both ends. A line that begins with a space or a tab continues the field before it; any
// other line names its field up to and including its first colon (or, without a colon in its first word,
// by its first word), ignoring case, and the rest is the value; the last occurrence of a field wins.
class HeaderScanner {
public:
    // Takes the next line; false when the line ended the header block (an empty line).
    bool take(const ShortText& line);
    const MessageSummary& summary() const { return summary_; }

private:
    MessageSummary summary_;
    ShortText MessageSummary::*last_ = nullptr; // the field a continuation line extends
};

} // namespace quillbox
