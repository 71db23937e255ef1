// The header scan of a captured message: the eight fields its screen shows, as the header block's lines
// name them. Pure; the values stay as the server sent them (decodeHeaderText turns them into screen text).
#pragma once

#include "support/short_text.h"

namespace quillbox {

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
