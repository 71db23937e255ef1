// Delete all: after a warning and a Yes/No question, DELE 1 to the count, then QUIT.
#pragma once

namespace quillbox {

// Warning and Yes/No question (No: no connection). Then popserver is looked up again
// (silently; a failed look-up is told as a connection that is down), login,
// STAT, DELE 1 to the count, QUIT; the total is shown and logged, and the Enter prompt follows, as it does
// after an empty mailbox. A failed step or a refused DELE is logged and shown and ends it without QUIT.
void deleteAllMessages();

} // namespace quillbox
