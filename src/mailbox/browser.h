// View: fetch header and first lines of every message, log off, then show each and ask.
#pragma once

#include <cstdint>

#include "mailbox/deletion.h"
#include "mailtext/header_scan.h"
#include "support/short_text.h"

namespace quillbox {

// The View choice: fetchMessageCopies, then one screen per message (1 to the count) with the
// delete-or-next prompt, each capture file erased after its screen; marks are made in marks. Every
// failure is shown and ends it.
void viewMessages(Marks& marks);
// The connected phase of a View: login, STAT, and for each message the size file "n.siz" (LIST) and the
// capture file "n.tmp" (TOP n 7) in the current directory, then QUIT. Gives true, with count above 0, when
// every message was captured and the logoff succeeded; false after an empty mailbox or a failure, which
// has been shown (and logged where it is logged) by then. The messages' identities go into marks.
bool fetchMessageCopies(Marks& marks, std::int32_t& count);
// The answer to the delete-or-next prompt that the message screen has written: "D" marks n for deletion;
// Enter or "N" goes on.
void askDeleteOrNext(Marks& marks, std::int32_t n);


} // namespace quillbox
